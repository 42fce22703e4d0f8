/*
 * Runs the multi-video page walk: a TPageThread pauses, then calls the source's ReadPage on a
 * worker, and its end report posts PageRead to the main dispatcher. PageRead adds the videos,
 * decides whether to stop, and otherwise asks the user before starting the next page thread.
 * Finish posts OnDone once; FFinished and FDestroying make late thread reports post nothing.
 */
#include "app/core/VirtualPageWalker.h"

#include "app/core/CoreText.h"
#include "engine/Services.h"
#include "foundation/Debug.h"
#include "foundation/KXStrings.h"
#include "platform/threads/MainDispatcher.h"
#include "platform/threads/Thread.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <random>

namespace reelwink {

namespace {

// One page: the pause, then the read, on a worker; the result is read in OnTerminate.
class TPageThread : public TThread
{
public:
    TPageThread(IVirtualPageSource& Source, int PauseMs) : FSource(Source), FPauseMs(PauseMs) {}
    ~TPageThread() override
    {
        // A thread still running at deletion is stopped and waited for, so its Execute never
        // outlives the lock and condition it uses.
        if (Started() && !Finished()) {
            Terminate();
            WaitFor();
        }
    }

    bool Ok = false;
    IVirtualPageSource::TPage Page;

protected:
    void Execute() override
    {
        {
            std::unique_lock<std::mutex> lock(FLock);
            // The pause is a wait on FWake that ends early once Terminated() is true; a stop
            // during the pause skips the read altogether.
            FWake.wait_for(lock, std::chrono::milliseconds(FPauseMs), [this] { return Terminated(); });
        }
        if (Terminated())
            return;
        try {
            Page = FSource.ReadPage();
            Ok = true;
        } catch (const std::exception& e) {
            DebugStr(std::string("AddVirtualLinkGUI: ") + e.what());
        }
    }
    // Locking and unlocking FLock before notifying means the worker is either before its predicate
    // check, which then sees the stop, or already waiting, so the wake-up is not lost.
    void TerminatedSet() override
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
        }
        FWake.notify_all();
        if (Started() && !Finished())
            FSource.Terminate();
    }

private:
    IVirtualPageSource& FSource;
    int FPauseMs;
    std::mutex FLock;
    std::condition_variable FWake;
};

TMessage Message(const std::string& Key, std::initializer_list<TFormatArg> Args, bool Question)
{
    TMessage m;
    m.Key = Key;
    m.Text = LangFormat(Key, Args);
    m.Kind = Question ? TMsgKind::Confirmation : TMsgKind::Information;
    m.Title = GetLangStr(Question ? "cSDlgTypeConfirmation" : "cSDlgTypeInformation");
    m.Buttons = Question ? TMsgButtons::YesNo : TMsgButtons::OK;
    return m;
}

}  // namespace

int RandomPageWalkPauseMs()
{
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> guard(lock);
    // The shared generator is guarded by the mutex so concurrent calls do not race on it; the
    // inclusive range 1000..2999 gives the pause of 1 to 3 s.
    return std::uniform_int_distribution<int>(1000, 2999)(generator);
}

// ---------------------------------------------------------------------------------------------

TResolverPageSource::TResolverPageSource(const std::string& URL)
    : FURL(URL), FResolver(std::make_unique<TServiceXMLParser>())
{
    FResolver->SetURL(URL);
    // Check runs once here; when it fails, ReadPage returns an empty page, which PageRead treats
    // as the last page.
    FRecognised = FResolver->Check();
}

TResolverPageSource::~TResolverPageSource() = default;

IVirtualPageSource::TPage TResolverPageSource::ReadPage()
{
    TPage page;
    if (!FRecognised)
        return page;
    FResolver->GetVideoURL();  // its result is not looked at: the page yields what it yields
    page.HasNext = FResolver->ParseResultsOfVirtual([&](const std::string& URL, const std::string& Title) {
        page.Videos.push_back({URL, Title});
    });
    if (page.HasNext)
        for (const TParsedParam& p : FResolver->Params())
            if (p.ParamName == "virtual-prev")
                page.NextPage = p.ParamValue;
    return page;
}

void TResolverPageSource::Terminate()
{
    FResolver->Terminate();
}

// ---------------------------------------------------------------------------------------------

TVirtualPageWalker::TVirtualPageWalker(IVirtualPageSource& Source, IDialogs& Dialogs, TAddVideo AddVideo)
    : FSource(Source), FDialogs(Dialogs), FAddVideo(std::move(AddVideo))
{
}

TVirtualPageWalker::~TVirtualPageWalker()
{
    // Set first so that a worker ending while FThread's destructor waits for it posts no PageRead.
    FDestroying = true;
    MainDispatcher::instance().forget(this);
    FThread.reset();
    FRetired.clear();
}

void TVirtualPageWalker::Start()
{
    if (FStarted)
        return;
    FStarted = true;
    // The first page counts as seen, so a later page naming it again stops the walk with PageSeen.
    FSeen.insert(FSource.FirstPage());
    StartPage();
}

void TVirtualPageWalker::StartPage()
{
    const int pause = PauseMs ? PauseMs() : RandomPageWalkPauseMs();
    auto thread = std::make_unique<TPageThread>(FSource, pause);
    TPageThread* raw = thread.get();
    // Ok and Page are copied into the posted call, so PageRead never reads the thread object
    // itself.
    raw->OnTerminate = [this, raw](TThread*) {
        if (FDestroying || FFinished)
            return;
        // Decided from the dispatcher, after the worker's own end report has returned.
        MainDispatcher::instance().post(this, [this, ok = raw->Ok, page = raw->Page] { PageRead(ok, page); });
    };
    if (FThread)
        FRetired.push_back(std::move(FThread));
    // Threads that have wholly ended can go now; a long walk keeps no pile of them.
    std::erase_if(FRetired, [](const std::unique_ptr<TThread>& t) { return t->Finished(); });
    FThread = std::move(thread);
    raw->Start();
}

void TVirtualPageWalker::PageRead(bool Ok, const IVirtualPageSource::TPage& Page)
{
    if (FFinished)
        return;
    ++FPages;
    int count = 0;
    if (Ok) {
        for (const IVirtualPageSource::TVideo& v : Page.Videos) {
            FAddVideo(v.URL, v.Title);
            ++count;
        }
    }
    // first numbers this page's videos: 5 videos on page one give first 1 and FFirst 6; 3 on page
    // two give first 6, the question [6, 8], or at a stop "large_total" [3, 8].
    const int first = FFirst;
    FFirst += count;

    TStop stop = TStop::None;
    // The order matters: a failed read or a page without a next one is LastPage even when it held
    // videos; an empty NextPage is never checked against FSeen.
    if (!Ok || !Page.HasNext)
        stop = TStop::LastPage;
    else if (count == 0)
        stop = TStop::NoVideos;
    else if (!Page.NextPage.empty() && FSeen.count(Page.NextPage))
        stop = TStop::PageSeen;
    else if (FPages >= PageCap)
        stop = TStop::PageCap;

    if (stop != TStop::None) {
        // first is still 1 only when no earlier page added anything, so the single-count message
        // fits.
        if (first == 1)
            FDialogs.MessageDlg(Message("cSAutomatedAdd_small_total", {count}, false));
        else
            FDialogs.MessageDlg(Message("cSAutomatedAdd_large_total", {count, first + count - 1}, false));
        Finish(stop);
        return;
    }
    const TMessage question = first == 1 ? Message("cSAutomatedAdd_first+more", {count}, true)
                                         : Message("cSAutomatedAdd_next+more", {first, first + count - 1}, true);
    const TMsgAnswer answer = FDialogs.MessageDlg(question);
    if (FFinished)  // cancelled while the question was open
        return;
    if (answer != TMsgAnswer::Yes) {
        Finish(TStop::UserSaidNo);
        return;
    }
    if (!Page.NextPage.empty())
        FSeen.insert(Page.NextPage);
    StartPage();
}

void TVirtualPageWalker::Cancel()
{
    if (!FStarted || FFinished)
        return;
    Finish(TStop::Cancelled);
    // Finish comes first, so the stopped worker's OnTerminate sees FFinished and posts no
    // PageRead; the thread stays owned until the next page or the destructor.
    if (FThread)
        FThread->Terminate();
}

void TVirtualPageWalker::Finish(TStop Reason)
{
    if (FFinished)
        return;
    FFinished = true;
    FStop = Reason;
    MainDispatcher::instance().post(this, [this] {
        auto done = OnDone;
        if (done)
            done(this);
    });
}

}  // namespace reelwink
