// The multi-video page walk with a stand-in source and scripted answers: messages and their
// numbers over several pages, the stop rules, the page cap, cancel, and the work off the main
// thread.
#include "app/core/VirtualPageWalker.h"

#include "engine/ServicesDeserializer.h"
#include "foundation/KXStrings.h"
#include "support/TestHttpServer.h"
#include "support/UpdaterFakes.h"
#include "support/VirtualSite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace reelwink {
namespace {

using Page = IVirtualPageSource::TPage;

Page MakePage(int Videos, const std::string& Next, const std::string& Tag)
{
    Page p;
    for (int i = 0; i < Videos; ++i)
        p.Videos.push_back({"http://example.org/" + Tag + "/" + std::to_string(i), Tag + " " + std::to_string(i)});
    p.HasNext = !Next.empty();
    p.NextPage = Next;
    return p;
}

// Hands out scripted pages, one per read, on whatever thread reads.
class ScriptedSource : public IVirtualPageSource
{
public:
    explicit ScriptedSource(std::vector<Page> Pages) : pages_(std::move(Pages)) {}
    // Receives the zero-based count of earlier reads. With an empty script the first call gets n =
    // 0.
    std::function<Page(int)> Generate;  // used past the scripted pages

    std::string FirstPage() const override { return "http://example.org/list"; }
    // The reading thread is recorded under the lock so tests can check that reads happen off the
    // main thread. Each concurrent reader gets its own index from reads_. Past the script with no
    // Generate, the result is an empty Page: no videos and no next page.
    Page ReadPage() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        readers_.push_back(std::this_thread::get_id());
        const int n = reads_++;
        if (n < static_cast<int>(pages_.size()))
            return pages_[static_cast<size_t>(n)];
        return Generate ? Generate(n) : Page{};
    }
    // Counted outside the mutex, which is why terminated_ is atomic.
    void Terminate() override { ++terminated_; }

    // Locked because the walker's worker thread may still be reading while the test asks.
    int Reads() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    // Returns a copy taken under the lock, so the caller can iterate while reads continue.
    std::vector<std::thread::id> Readers() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return readers_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Page> pages_;
    int reads_ = 0;
    std::vector<std::thread::id> readers_;
    std::atomic<int> terminated_{0};
};

// Answers questions from a script and records every message.
class ScriptedDialogs : public IDialogs
{
public:
    std::vector<TMsgAnswer> Answers;
    std::vector<TMessage> Shown;
    std::function<void()> DuringQuestion;

    // Every message is recorded. OK-only messages return at once without running DuringQuestion or
    // using a scripted answer, so only questions take from the script. An empty script answers
    // Yes, so a walk goes on by default.
    TMsgAnswer MessageDlg(const TMessage& m) override
    {
        Shown.push_back(m);
        if (m.Buttons == TMsgButtons::OK)
            return TMsgAnswer::OK;
        // Runs before the answer is chosen, letting a test cancel the walk while the question is
        // still open.
        if (DuringQuestion)
            DuringQuestion();
        if (Answers.empty())
            return TMsgAnswer::Yes;
        TMsgAnswer a = Answers.front();
        Answers.erase(Answers.begin());
        return a;
    }
    TLoginAnswer AskLogin(const std::string&, bool) override { return {}; }
    bool SelectDirectory(const std::string&, std::string&) override { return false; }
    bool OpenBatchDlg(const std::string&, std::string&, std::string&) override { return false; }
    bool SaveBatchDlg(const std::string&, std::string&, std::string&) override { return false; }
    void ShowErrorSheet(const TErrorSheetInfo&) override {}
    void ShowShutdownSheet() override {}
    void ShowAbout() override {}
    void ShowPreferences() override {}
    void ShowAddLinkSheet(const std::vector<std::string>&) override {}
    void StartCatalogueUpdate(bool) override {}
    void AddVirtualLinkGUI(const TAddLinkFields&) override {}

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> t;
        for (const TMessage& m : Shown)
            t.push_back(m.Text);
        return t;
    }
};

class Walk : public ::testing::Test
{
protected:
    // Message texts in the expectations are the English ones, so the language is loaded before
    // each test.
    void SetUp() override { InitializeLanguage("English"); }

    // Runs a walk to its end with no pause; returns the added videos' addresses.
    TVirtualPageWalker::TStop Run(ScriptedSource& Source, int PageCap = TVirtualPageWalker::kPageCap)
    {
        // Cleared so one fixture can run several walks in a row, as StopRules does.
        added.clear();
        TVirtualPageWalker walker(Source, dialogs, [&](const std::string& u, const std::string&) {
            // The add callback must be delivered on the main thread even though pages are read on
            // a worker.
            EXPECT_TRUE(MainDispatcher::instance().isMainThread());
            added.push_back(u);
        });
        // A zero pause keeps tests from waiting between pages.
        walker.PauseMs = [] { return 0; };
        walker.PageCap = PageCap;
        int done = 0;
        walker.OnDone = [&](TVirtualPageWalker*) { ++done; };
        walker.Start();
        // Start returns before the walk ends, so OnDone must not have run yet.
        EXPECT_EQ(done, 0);
        // Pumping the main dispatcher lets the walker's posted main-thread work run, including
        // OnDone.
        EXPECT_TRUE(test::PumpUntil([&] { return done > 0; }));
        // A further pump flushes anything still posted, so the next check catches a second OnDone
        // call.
        MainDispatcher::instance().pump();
        EXPECT_EQ(done, 1);
        // The walker's own count must match what the callback received.
        EXPECT_EQ(walker.VideosAdded(), static_cast<int>(added.size()));
        return walker.StopReason();
    }

    ScriptedDialogs dialogs;
    std::vector<std::string> added;
};

// The pages hold 20 and 15 videos. The first message asks (unscripted, so Yes), and the last page
// gives an information message with the total 20 + 15 = 35.
TEST_F(Walk, TwoPagesAskThenTellTheTotal)
{
    ScriptedSource source({MakePage(20, "http://example.org/list?p=2", "a"), MakePage(15, "", "b")});
    EXPECT_EQ(Run(source), TVirtualPageWalker::TStop::LastPage);
    ASSERT_EQ(dialogs.Shown.size(), 2u);
    EXPECT_EQ(dialogs.Shown[0].Key, "cSAutomatedAdd_first+more");
    EXPECT_EQ(dialogs.Shown[0].Text,
              "20 videos were added. The website has more pages. Add the videos of the next page too?");
    EXPECT_EQ(dialogs.Shown[0].Kind, TMsgKind::Confirmation);
    EXPECT_EQ(dialogs.Shown[0].Buttons, TMsgButtons::YesNo);
    EXPECT_EQ(dialogs.Shown[1].Key, "cSAutomatedAdd_large_total");
    EXPECT_EQ(dialogs.Shown[1].Text, "15 videos of the last page were added, 35 videos in all.");
    EXPECT_EQ(dialogs.Shown[1].Kind, TMsgKind::Information);
    ASSERT_EQ(added.size(), 35u);
    EXPECT_EQ(added.front(), "http://example.org/a/0");
    EXPECT_EQ(added.back(), "http://example.org/b/14");
    for (std::thread::id reader : source.Readers())
        EXPECT_NE(reader, std::this_thread::get_id()) << "pages are read off the main thread";
}

TEST_F(Walk, StopRules)
{
    struct Case
    {
        const char* why;
        std::vector<Page> pages;
        std::vector<TMsgAnswer> answers;
        TVirtualPageWalker::TStop stop;
        std::vector<std::string> texts;
        size_t videos;
    } cases[] = {
        {"one page, nothing more", {MakePage(7, "", "a")}, {}, TVirtualPageWalker::TStop::LastPage,
         {"7 videos were added."}, 7},
        {"the user stops after the first page",
         {MakePage(4, "http://example.org/p2", "a"), MakePage(4, "", "b")},
         {TMsgAnswer::No},
         TVirtualPageWalker::TStop::UserSaidNo,
         {"4 videos were added. The website has more pages. Add the videos of the next page too?"},
         4},
        {"a later page names a next page but lists no video",
         {MakePage(5, "http://example.org/p2", "a"), MakePage(0, "http://example.org/p3", "b")},
         {},
         TVirtualPageWalker::TStop::NoVideos,
         {"5 videos were added. The website has more pages. Add the videos of the next page too?",
          "0 videos of the last page were added, 5 videos in all."},
         5},
        {"a page names a page already seen",
         {MakePage(3, "http://example.org/p2", "a"), MakePage(3, "http://example.org/p3", "b"),
          MakePage(3, "http://example.org/p2", "c")},
         {},
         TVirtualPageWalker::TStop::PageSeen,
         {"3 videos were added. The website has more pages. Add the videos of the next page too?",
          "Videos 4 to 6 were added. The website has more pages. Add the videos of the next page too?",
          "3 videos of the last page were added, 9 videos in all."},
         9},
        {"the first page names itself", {MakePage(2, "http://example.org/list", "a")}, {},
         TVirtualPageWalker::TStop::PageSeen, {"2 videos were added."}, 2},
        {"the first page yields nothing", {MakePage(0, "", "a")}, {}, TVirtualPageWalker::TStop::LastPage,
         {"0 videos were added."}, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts with fresh dialogs and a fresh source, so no answers or messages carry
        // over.
        dialogs = ScriptedDialogs();
        dialogs.Answers = c.answers;
        ScriptedSource source(c.pages);
        EXPECT_EQ(Run(source), c.stop);
        EXPECT_EQ(dialogs.Texts(), c.texts);
        EXPECT_EQ(added.size(), c.videos);
    }
}

TEST_F(Walk, PageCapEndsAnEndlessSite)
{
    ScriptedSource source({});
    // Read n names page p(n+2), which has never been seen before, so the site never ends on its
    // own. With cap 4 there are exactly 4 reads, 4 × 2 = 8 videos, and the fourth message is the
    // final total.
    source.Generate = [](int n) { return MakePage(2, "http://example.org/p" + std::to_string(n + 2), "x"); };
    EXPECT_EQ(Run(source, 4), TVirtualPageWalker::TStop::PageCap);
    EXPECT_EQ(source.Reads(), 4);
    EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{
        "2 videos were added. The website has more pages. Add the videos of the next page too?",
        "Videos 3 to 4 were added. The website has more pages. Add the videos of the next page too?",
        "Videos 5 to 6 were added. The website has more pages. Add the videos of the next page too?",
        "2 videos of the last page were added, 8 videos in all."}));

    // The real cap holds without a test setting.
    dialogs = ScriptedDialogs();
    ScriptedSource endless({});
    // Copies the same endless generator. With the default cap the walk stops after 1000 reads.
    endless.Generate = source.Generate;
    EXPECT_EQ(Run(endless), TVirtualPageWalker::TStop::PageCap);
    EXPECT_EQ(endless.Reads(), 1000);
}

TEST_F(Walk, CancelDuringThePauseOrTheQuestion)
{
    // During the pause: nothing is read and nothing is said.
    ScriptedSource source({MakePage(3, "", "a")});
    {
        TVirtualPageWalker walker(source, dialogs, [&](const std::string& u, const std::string&) { added.push_back(u); });
        // A one-minute pause that Cancel must cut short.
        walker.PauseMs = [] { return 60000; };
        int done = 0;
        walker.OnDone = [&](TVirtualPageWalker*) { ++done; };
        walker.Start();
        // Cancel comes straight after Start, while the worker is still in its first pause.
        walker.Cancel();
        // The 5-second limit shows the worker does not sit out its 60-second pause.
        EXPECT_TRUE(test::PumpUntil([&] { return done > 0; }, 5));
        EXPECT_EQ(walker.StopReason(), TVirtualPageWalker::TStop::Cancelled);
    }  // the worker ends at once, not after its minute
    EXPECT_EQ(source.Reads(), 0);
    EXPECT_TRUE(dialogs.Shown.empty());
    EXPECT_TRUE(added.empty());

    // While the question is open: the answer no longer matters.
    ScriptedSource two({MakePage(3, "http://example.org/p2", "a"), MakePage(3, "", "b")});
    TVirtualPageWalker walker(two, dialogs, [&](const std::string& u, const std::string&) { added.push_back(u); });
    walker.PauseMs = [] { return 0; };
    int done = 0;
    walker.OnDone = [&](TVirtualPageWalker*) { ++done; };
    // Cancels from inside the first question. The later Yes then must not lead to a second read.
    dialogs.DuringQuestion = [&] { walker.Cancel(); };
    walker.Start();
    EXPECT_TRUE(test::PumpUntil([&] { return done > 0; }, 5));
    MainDispatcher::instance().pump();
    // Only the first page was read, and its 3 videos remain added.
    EXPECT_EQ(two.Reads(), 1);
    EXPECT_EQ(added.size(), 3u) << "the first page's items stay";
    EXPECT_EQ(done, 1);
}

TEST_F(Walk, RealResolverFollowsTheSitesNextPage)
{
    // A multi-video site whose pages name their videos and the next page.
    test::LoadVirtualSiteCatalogue();
    // A local HTTP server serves the site's pages, so the real resolver fetches over HTTP.
    test::TestHttpServer server;
    const std::string host = test::ServeVirtualSite(server);

    TResolverPageSource source(server.url("/virtual.test/list"));
    // Recognition relies on the site catalogue loaded above.
    ASSERT_TRUE(source.Recognised());
    std::vector<std::pair<std::string, std::string>> videos;
    TVirtualPageWalker walker(source, dialogs, [&](const std::string& u, const std::string& t) {
        videos.emplace_back(u, t);
    });
    walker.PauseMs = [] { return 0; };
    int done = 0;
    walker.OnDone = [&](TVirtualPageWalker*) { ++done; };
    walker.Start();
    ASSERT_TRUE(test::PumpUntil([&] { return done > 0; }));
    EXPECT_EQ(walker.StopReason(), TVirtualPageWalker::TStop::LastPage);
    EXPECT_EQ(videos, (std::vector<std::pair<std::string, std::string>>{
                          {host + "/v1", "One & only"}, {host + "/v2", "Two"}, {host + "/v3", "Three"}}));
    EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{
        "2 videos were added. The website has more pages. Add the videos of the next page too?",
        "1 videos of the last page were added, 3 videos in all."}));
    // The next page named by the first page is fetched exactly once.
    EXPECT_EQ(server.requestsFor("/virtual.test/page2").size(), 1u);
    FinalizeRWWebsites();
}

TEST(PageWalkPause, IsOneToThreeSeconds)
{
    // low starts above the range and high below it, so the first sample sets both.
    int low = 3000, high = 0;
    for (int i = 0; i < 2000; ++i) {
        const int p = RandomPageWalkPauseMs();
        low = std::min(low, p);
        high = std::max(high, p);
    }
    EXPECT_GE(low, 1000);
    EXPECT_LE(high, 2999);
    // These edge checks show the samples spread across the whole range rather than clustering.
    EXPECT_LT(low, 1100) << "the whole range is used";
    EXPECT_GT(high, 2900);
}

}  // namespace
}  // namespace reelwink
