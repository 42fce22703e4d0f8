// The envelope maintainer tool, run as the build uses it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

class EnvelopeTool : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "rw-envelope-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool; returns its exit code and leaves stderr in err.
    int Run(const std::string& args) {
        const std::string errFile = (dir / "stderr.txt").string();
        const std::string cmd = std::string(RW_BINARY_DIR) + "/bin/envelope " + args + " 2>" + errFile;
        const int status = std::system(cmd.c_str());
        err = Read(errFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static void Write(const fs::path& p, const std::string& data) {
        std::ofstream(p, std::ios::binary) << data;
    }
    std::string P(const std::string& name) const { return "'" + (dir / name).string() + "'"; }

    fs::path dir;
    std::string err;
};

TEST_F(EnvelopeTool, PackAndUnpack) {
    std::string xml = "<?xml version=\"1.0\"?>\n<root Name=\"x\">";
    for (int i = 0; i < 500; ++i) xml += "<item n=\"" + std::to_string(i) + "\"/>";
    xml += "</root>\n";
    Write(dir / "in.xml", xml);
    ASSERT_EQ(Run("pack " + P("in.xml") + " " + P("out.enc")), 0) << err;
    const std::string packed = Read(dir / "out.enc");
    EXPECT_EQ(packed.substr(0, 12), "BINARYSTREAM");
    EXPECT_EQ(packed.substr(12, 8), std::string("\3\0\0\0\3\0\0\0", 8));
    EXPECT_EQ(packed.find("<item"), std::string::npos);

    ASSERT_EQ(Run("unpack " + P("out.enc") + " " + P("back.xml")), 0) << err;
    EXPECT_EQ(Read(dir / "back.xml"), xml);
}

TEST_F(EnvelopeTool, BadInputFailsWithoutTouchingTheOutput) {
    Write(dir / "bad.enc", std::string("BINARYSTREAM\4\0\0\0", 16));
    Write(dir / "out.xml", "previous");
    EXPECT_EQ(Run("unpack " + P("bad.enc") + " " + P("out.xml")), 1);
    EXPECT_EQ(err, "envelope: Invalid response type: Newer Brazil DataSnap Server?\n");
    EXPECT_EQ(Read(dir / "out.xml"), "previous");

    EXPECT_EQ(Run("pack " + P("missing.xml") + " " + P("new.enc")), 1);
    EXPECT_NE(err.find("Cannot open file"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "new.enc"));

    EXPECT_EQ(Run("pack " + P("bad.enc") + " " + P("no/such/dir/x.enc")), 1);
    EXPECT_NE(err.find("Cannot create file"), std::string::npos);

    EXPECT_EQ(Run("seal " + P("bad.enc") + " " + P("x")), 2);
    EXPECT_EQ(Run(""), 2);
    // Only the two files written above and the captured stderr remain: no temporaries.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    EXPECT_EQ(n, 3u);
}

}  // namespace
