// Product information from envelopes made by the envelope tool, and the start-up work.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "foundation/Debug.h"
#include "foundation/FileUtils.h"
#include "foundation/OEM.h"
#include "foundation/Types.h"
#include "support/ScratchHome.h"

// environ is passed to posix_spawn so the envelope tool gets the test's environment.
extern char** environ;

namespace reelwink {
namespace {

using test::ScratchHome;
using test::WriteTextFile;

class ProductInfo : public ::testing::Test {
protected:
    // Packs text with the envelope tool into a new file and returns its path.
    std::string Pack(const std::string& text) {
        // Each call numbers its pair of files, so the first call writes in1.xml and reg1.enc, and
        // later packs in the same test do not overwrite earlier ones.
        const std::string in = home.Path("in" + std::to_string(++count_) + ".xml");
        const std::string out = home.Path("reg" + std::to_string(count_) + ".enc");
        EXPECT_TRUE(WriteTextFile(in, text));
        std::string tool = RW_BINARY_DIR "/bin/envelope";
        // posix_spawn takes an array of non-const char pointers, which is why the string literals
        // and c_str() results are cast.
        char* argv[] = {tool.data(), const_cast<char*>("pack"), const_cast<char*>(in.c_str()),
                        const_cast<char*>(out.c_str()), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ), 0);
        int status = -1;
        // The test waits for the tool to exit before its output file is returned and read.
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "envelope pack failed";
        return out;
    }

    ScratchHome home;

private:
    int count_ = 0;
};

TEST_F(ProductInfo, ReadsTheRootAttributesWhateverTheRootsName) {
    // The root is named "anything" and still works, and the escaped "&amp;" is read back as "&".
    TOEMInfo info = GetOEMInfo(Pack(
        "<?xml version=\"1.0\"?><anything Name=\"N\" Company=\"C &amp; Co\" ShortCompanyName=\"S\" Product=\"P\" "
        "HomepageLink=\"https://h/\" SupportLink=\"https://s/\" PrivacyLink=\"https://p/\"><child/></anything>"));
    EXPECT_EQ(info.OEMname, "N");
    EXPECT_EQ(info.CompanyName, "C & Co");
    EXPECT_EQ(info.ShortCompanyName, "S");
    EXPECT_EQ(info.ProductName, "P");
    EXPECT_EQ(info.HomepageLink, "https://h/");
    EXPECT_EQ(info.SupportLink, "https://s/");
    EXPECT_EQ(info.PrivacyLink, "https://p/");
}

TEST_F(ProductInfo, MissingOrMiscasedAttributesAndNonXmlGiveEmptyNames) {
    TOEMInfo info = GetOEMInfo(Pack("<r company=\"lower case\" Product=\"P\"/>"));
    EXPECT_EQ(info.CompanyName, "") << "attribute names match with exact case";
    EXPECT_EQ(info.ProductName, "P");

    // These texts are not XML, have a root that is never closed, or have two roots. Each gives
    // empty names rather than an error.
    for (const std::string text : {"this is no XML at all", "<r Company=\"C\" Product=\"P\">", "<a/><b/>"}) {
        TOEMInfo empty = GetOEMInfo(Pack(text));
        EXPECT_EQ(empty.CompanyName, "") << text;
        EXPECT_EQ(empty.ProductName, "") << text;
        EXPECT_EQ(empty.OEMname, "") << text;
    }
}

TEST_F(ProductInfo, MissingOrBrokenEnvelopeRaises) {
    // A missing file throws, unlike bad XML inside a good envelope, which gives empty names.
    EXPECT_ANY_THROW(GetOEMInfo(home.Path("missing.enc")));
    // The header of an envelope with flag bits no writer sets.
    const std::string broken = home.Path("broken.enc");
    // The length is given explicitly, because the literal holds zero bytes that would otherwise
    // end the string early.
    ASSERT_TRUE(WriteTextFile(broken, std::string("BINARYSTREAM\x08\x00\x00\x00rest", 20)));
    EXPECT_ANY_THROW(GetOEMInfo(broken));
    // A good envelope cut off inside its header.
    std::string good = *test::ReadTextFile(Pack("<r Company=\"C\" Product=\"P\"/>"));
    const std::string cut = home.Path("cut.enc");
    // The first 14 bytes of a good envelope keep the start of its header and lose the rest.
    ASSERT_TRUE(WriteTextFile(cut, good.substr(0, 14)));
    EXPECT_ANY_THROW(GetOEMInfo(cut));
}

TEST_F(ProductInfo, StartUpFillsTheNamesAndTheCatalogueOfTheProductFolder) {
    // DebugMode and TempFolder are set beforehand so the test can show that start-up resets both.
    DebugMode = true;
    ChangeOptions([](TOptionGlobals& o) { o.TempFolder = "/somewhere"; });
    InitializeTypes(Pack("<r Company=\"Maker\" Product=\"Tool\"/>"));
    EXPECT_FALSE(DebugMode);
    auto o = Options();
    EXPECT_EQ(o->TempFolder, "");
    EXPECT_EQ(o->CompanyName, "Maker");
    EXPECT_EQ(o->ProductName, "Tool");
    // The path is built from home, .local/share, the company, then the product. The next check
    // shows the folder is created.
    EXPECT_EQ(o->ServicesFilePath, home.Path(".local/share/Maker/Tool/Services.zip.enc"));
    struct stat st {};
    EXPECT_EQ(stat(home.Path(".local/share/Maker/Tool").c_str(), &st), 0);

    // When the company name is missing, its folder level is dropped. When the text is not XML,
    // both levels are dropped.
    InitializeTypes(Pack("<r Product=\"Tool\"/>"));
    EXPECT_EQ(Options()->ServicesFilePath, home.Path(".local/share/Tool/Services.zip.enc"));
    InitializeTypes(Pack("not xml"));
    EXPECT_EQ(Options()->ServicesFilePath, home.Path(".local/share/Services.zip.enc"));
}

TEST_F(ProductInfo, StartUpStopsOnAnUnreadableFileOrAClimbingName) {
    const std::string missing = home.Path("missing.enc");
    // try/catch is used here instead of EXPECT_THROW so the message can be checked for the missing
    // path.
    try {
        InitializeTypes(missing);
        FAIL() << "a missing product information file must stop the start-up";
    } catch (const EStartupError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    // Each name is a parent reference, climbs upward, or holds a slash, which would move the
    // folder out of or deeper than its place under .local/share. Start-up refuses every one.
    for (const std::string xml : {"<r Company=\"..\" Product=\"P\"/>", "<r Company=\"C\" Product=\"../../x\"/>",
                                  "<r Company=\"a/b\" Product=\"P\"/>"})
        EXPECT_THROW(InitializeTypes(Pack(xml)), EStartupError) << xml;
}

TEST_F(ProductInfo, ShippedProductInformation) {
    TOEMInfo info = GetOEMInfo(GetConfPath() + "reg.enc");
    EXPECT_EQ(info.CompanyName, "Reelwink Project");
    EXPECT_EQ(info.ProductName, "Reelwink");
    EXPECT_EQ(info.HomepageLink.rfind("https://", 0), 0u);
    // With no argument, start-up gives the same folder that the shipped file's names produce,
    // keeping the space in the company name.
    InitializeTypes();
    EXPECT_EQ(Options()->ServicesFilePath, home.Path(".local/share/Reelwink Project/Reelwink/Services.zip.enc"));
}

}  // namespace
}  // namespace reelwink
