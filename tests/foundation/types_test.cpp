// The option globals as published snapshots, and the product's folders.

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Types.h"
#include "support/ScratchHome.h"

namespace reelwink {
namespace {

using test::ScratchHome;

// True only when stat succeeds and the path is a directory. A missing path or a regular file gives
// false.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(OptionGlobals, DefaultSettingsGivesTheStartValues) {
    // Changes fields away from their start values first, so the checks below prove that
    // DefaultSettings reset them.
    ChangeOptions([](TOptionGlobals& o) {
        o.OutputDir = "/x";
        o.InetAccess = 2;
        o.ProxyPassword = "p";
        o.MaxDownloadersThreads = 9;
        o.YouTubeHQ = false;
        o.AutoShutdown = true;
        o.ProductName = "P";
    });
    DefaultSettings();
    auto o = Options();
    EXPECT_EQ(o->OutputDir, "");
    EXPECT_EQ(o->TempFolder, "");
    EXPECT_EQ(o->InetAccess, 0);
    EXPECT_EQ(o->ProxyHost, "");
    EXPECT_EQ(o->ProxyPort, 0);
    EXPECT_EQ(o->ProxyUsername, "");
    EXPECT_EQ(o->ProxyPassword, "");
    EXPECT_EQ(o->ConverterPriority, 0);
    EXPECT_EQ(o->MaxDownloadersThreads, 3);
    EXPECT_EQ(o->MaxConvertersThreads, 1);
    EXPECT_TRUE(o->YouTubeHQ);
    EXPECT_FALSE(o->AutoRemoveDownloaded);
    EXPECT_FALSE(o->AutoDownload);
    EXPECT_FALSE(o->AutoShutdown);
    EXPECT_EQ(o->CompanyName, "");
    EXPECT_EQ(o->ProductName, "");
    EXPECT_EQ(o->ServicesFilePath, "");
}

TEST(OptionGlobals, ASnapshotNeverChangesUnderItsReader) {
    DefaultSettings();
    // Keeps the snapshot from before the change. ChangeOptions publishes a new one, so this one
    // still has an empty ProxyHost.
    auto before = Options();
    ChangeOptions([](TOptionGlobals& o) { o.ProxyHost = "proxy.local"; });
    EXPECT_EQ(before->ProxyHost, "");
    EXPECT_EQ(Options()->ProxyHost, "proxy.local");
    ChangeOptions([](TOptionGlobals& o) { o.ProxyPort = 3128; });
    // Checks that a later change to ProxyPort alone carries over the ProxyHost that was set before
    // it.
    EXPECT_EQ(Options()->ProxyHost, "proxy.local") << "a change keeps the other values";
}

TEST(OptionGlobals, ReadersOnOtherThreadsSeeWholeSnapshots) {
    DefaultSettings();
    // Starts with a matching triple: port 0, "host-0" and "/out/0". That way the readers' first
    // snapshot already passes their check.
    ChangeOptions([](TOptionGlobals& o) {
        o.ProxyHost = "host-0";
        o.OutputDir = "/out/0";
    });
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    // Each of the four readers checks that host and folder match the port in one snapshot. For
    // example, port 7 must come with "host-7" and "/out/7". Any mix of two writes counts as torn.
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            while (!done) {
                auto o = Options();
                const std::string n = std::to_string(o->ProxyPort);
                if (o->ProxyHost != "host-" + n || o->OutputDir != "/out/" + n) ++torn;
            }
        });
    for (int i = 1; i <= 2000; ++i)
        ChangeOptions([i](TOptionGlobals& o) {
            o.ProxyPort = i;
            o.ProxyHost = "host-" + std::to_string(i);
            o.OutputDir = "/out/" + std::to_string(i);
        });
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn, 0);
    // The last write, 2000, is the one that stays published.
    EXPECT_EQ(Options()->ProxyPort, 2000);
}

TEST(ProductFolders, BuiltFromTheProductNamesAndCreated) {
    ScratchHome home;
    DefaultSettings();
    ChangeOptions([](TOptionGlobals& o) {
        o.CompanyName = "Reelwink Project";
        o.ProductName = "Reelwink";
    });
    // The product folder ends in "/", so "Save/" and "Default.xml" are appended without another
    // separator.
    const std::string product = home.Path(".local/share/Reelwink Project/Reelwink/");
    EXPECT_EQ(GetProductAppSupportDir(), product);
    EXPECT_TRUE(IsFolder(product));
    EXPECT_EQ(GetBatchFilesDir(), product + "Save/");
    EXPECT_TRUE(IsFolder(product + "Save"));
    EXPECT_EQ(GetDefaultBatchFile(), product + "Save/Default.xml");
    EXPECT_EQ(GetDefaultOutputFolder(), home.Path("Downloads/Reelwink"));
    EXPECT_TRUE(IsFolder(home.Path("Downloads")));
    // Getting the output folder creates Downloads but not the product's subfolder in it.
    EXPECT_FALSE(IsFolder(home.Path("Downloads/Reelwink"))) << "only the download folder is created";

    // Without a company the product folder lies one level higher; without both, it is the
    // data folder itself.
    ChangeOptions([](TOptionGlobals& o) { o.CompanyName = ""; });
    EXPECT_EQ(GetProductAppSupportDir(), home.Path(".local/share/Reelwink/"));
    ChangeOptions([](TOptionGlobals& o) { o.ProductName = ""; });
    EXPECT_EQ(GetProductAppSupportDir(), home.Path(".local/share/"));
    // With an empty product name, the output folder is Downloads itself, with a trailing "/".
    EXPECT_EQ(GetDefaultOutputFolder(), home.Path("Downloads/"));
    // Restores the start values so that later tests do not see the emptied names.
    DefaultSettings();
}

}  // namespace
}  // namespace reelwink
