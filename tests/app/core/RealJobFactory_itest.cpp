// The core with the real jobs: two page addresses on the loopback server are resolved with
// the test catalogue, downloaded and converted with a shipped format, while the catalogue is
// replaced under the running jobs.
#include <gtest/gtest.h>

#include <chrono>

#include "app/core/CoreText.h"
#include "app/core/RealJobFactory.h"
#include "app/core/support/CoreFakes.h"
#include "engine/ServicesDeserializer.h"
#include "foundation/FileUtils.h"
#include "foundation/KXStrings.h"
#include "foundation/Types.h"
#include "engine/support/FFmpegMedia.h"
#include "platform/threads/MainDispatcher.h"
#include "support/TestHttpServer.h"

namespace reelwink::test {
namespace {

using namespace std::chrono_literals;

TEST(RealJobFactory, DownloadsAndConvertsTwoAddresses)
{
    ScratchHome home;
    MainDispatcher::instance().bindMainThread();
    DefaultSettings();
    const std::string catalogueXML =
        ReadWholeFile(std::string(RW_SOURCE_DIR) + "/tests/engine/fixtures/catalogue/Services.xml");
    SetRWWebsites(LoadRWWebsitesFromXML(catalogueXML));

    TestHttpServer server;
    const std::string clip = ReadWholeFile(SharedClip("mp4"));
    for (const std::string id : {"one", "two"}) {
        server.serve("/plain.test/page/" + id, "<html><title>Clip " + id + "</title><a href=" + id + ".mp4>x</a></html>");
        server.serve("/media/" + id + ".mp4", clip, "video/mp4");
    }

    FakeView view;
    FakeDialogs dialogs;
    TRealJobFactory jobs;
    FakeCatalogue catalogue;
    MemorySettings settings;
    FakeOpener opener;
    TMemoryClipboard clipboard;
    const std::string out = home.Path("out");
    settings.Values = {{"Language", std::string("English")}, {"Output dir", out}, {"MaxConvertersThreads", int64_t{2}}};
    TCoreServices s{&view, &dialogs, &jobs, &catalogue, &settings, &opener, &clipboard, {}};
    TReelwinkMainFormCore core(s);
    core.FormCreate();
    int avi = -1;
    for (int i = 0; i < core.VideoSettings()->GetCount(); ++i)
        if (core.VideoSettings()->GetFormat(i)->Extension() == ".avi") avi = i;
    ASSERT_GE(avi, 0);
    core.cbOutputFormatChange(avi);
    ForceCreateDir(out);

    for (const std::string id : {"one", "two"}) {
        TTreeViewRecord item;
        item.URL = server.url("/plain.test/watch?v=" + id + "&");
        item.Name = GetLangStr("cSUnknown");
        core.AddItemToTreeList(item);
    }
    core.DownloadAll();
    // A newer catalogue arrives while the jobs run: they keep resolving with theirs.
    SetRWWebsites(LoadRWWebsitesFromXML(catalogueXML));
    ASSERT_TRUE(MainDispatcher::instance().pumpUntil([&] { return core.FinishedEverythingExecuted(); }, 120s));

    EXPECT_EQ(dialogs.MessageKeys(), std::vector<std::string>{"cSDownloadSuccess"});
    for (int r = 0; r < 2; ++r) {
        const TQueueRecord& item = core.Item(r);
        EXPECT_EQ(item.Status, "OK") << item.Error;
        const std::string expected = out + "/Clip " + (r == 0 ? "one" : "two") + ".avi";
        EXPECT_EQ(item.Filename, expected);
        EXPECT_TRUE(DecodesCleanly(expected)) << expected;
        EXPECT_TRUE(item.IsDownloaded && item.IsConverted);
    }
    EXPECT_GT(core.BytesDownloaded(), 0);
    SetRWWebsites(nullptr);
}

}  // namespace
}  // namespace reelwink::test
