#pragma once
// The walk over the pages of a multi-video site (AddVirtualLinkGUI): reads a page, adds one
// item per video it lists, asks the user before each further page, and tells the total at the
// end.
//
// A small state machine: Pausing -> Reading (both on a worker thread: the pause of 1 to 3 s,
// then the page) -> Asking (main thread: the items are added, then the question) -> Pausing
// ... -> Finished. The main thread never sleeps or fetches; Cancel stops a pause or a read at
// once. The walk stops when a page names no next page, when a page yields no video, when a
// page names a page already seen, after PageCap pages, when the user answers No, or on Cancel.
//
// Messages, through IDialogs::MessageDlg (the Format arguments are whole numbers):
//   next page named, first page:  "cSAutomatedAdd_first+more" [Count]              Yes/No
//   next page named, later page:  "cSAutomatedAdd_next+more" [First, First+Count-1] Yes/No
//   the walk stops, first page:   "cSAutomatedAdd_small_total" [Count]             OK
//   the walk stops, later page:   "cSAutomatedAdd_large_total" [Count, First+Count-1] OK
// (No question and no message after Cancel or a No.)
//
// Who calls it: the application's IDialogs::AddVirtualLinkGUI(Fields) creates a walker over a
// TResolverPageSource for Fields.URL, with an AddVideo callback that hands each video to the
// core's AddVirtualVideo(Fields, address, title). Tests use a stand-in source. Main thread
// only, except IVirtualPageSource::ReadPage.
//
// Ownership: the source and the dialogs are not owned and must outlive the walker. The owner
// keeps the walker until OnDone (it may delete it inside OnDone); deleting it earlier stops the
// walk and waits for its worker (pumping the dispatcher).
//
//   auto source = std::make_unique<TResolverPageSource>(Fields.URL);
//   auto walker = std::make_unique<TVirtualPageWalker>(*source, dialogs,
//       [&core, Fields](const std::string& u, const std::string& t) { core.AddVirtualVideo(Fields, u, t); });
//   walker->OnDone = [&](TVirtualPageWalker*) { /* release walker and source */ };
//   walker->Start();

#include "app/core/CoreInterfaces.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace reelwink {

class TThread;
class TServiceXMLParser;

// What the walk needs of the resolver.
class IVirtualPageSource
{
public:
    struct TVideo
    {
        std::string URL;
        std::string Title;
    };
    struct TPage
    {
        std::vector<TVideo> Videos;
        bool HasNext = false;
        std::string NextPage;  // the next page's address, when the site tells it
    };

    virtual ~IVirtualPageSource() = default;
    // The first page's address.
    virtual std::string FirstPage() const = 0;
    // Worker thread: reads the current page and moves on to the next one. A failed read gives
    // what the page yielded (often nothing).
    virtual TPage ReadPage() = 0;
    // Any thread: stops a ReadPage in progress.
    virtual void Terminate() = 0;
};

// The real source: a resolver of its own that recognised the address; its actions fetch the
// page (GetVideoURL, result not looked at) and ParseResultsOfVirtual takes the videos and the
// next page ("virtual-prev").
class TResolverPageSource : public IVirtualPageSource
{
public:
    explicit TResolverPageSource(const std::string& URL);
    ~TResolverPageSource() override;
    // Whether the address was recognised (a walk over an unrecognised one reads nothing).
    bool Recognised() const { return FRecognised; }
    std::string FirstPage() const override { return FURL; }
    TPage ReadPage() override;
    void Terminate() override;

private:
    std::string FURL;
    std::unique_ptr<TServiceXMLParser> FResolver;
    bool FRecognised = false;
};

class TVirtualPageWalker
{
public:
    using TAddVideo = std::function<void(const std::string& URL, const std::string& Title)>;
    enum class TStop { None, LastPage, NoVideos, PageSeen, PageCap, UserSaidNo, Cancelled };
    static constexpr int kPageCap = 1000;

    TVirtualPageWalker(IVirtualPageSource& Source, IDialogs& Dialogs, TAddVideo AddVideo);
    ~TVirtualPageWalker();
    TVirtualPageWalker(const TVirtualPageWalker&) = delete;
    TVirtualPageWalker& operator=(const TVirtualPageWalker&) = delete;

    // Set before Start: the most pages read, and the pause before each page in milliseconds
    // (by default uniform in 1000..2999).
    int PageCap = kPageCap;
    std::function<int()> PauseMs;
    // Raised once when the walk has ended, from the dispatcher (never inside Start or Cancel).
    std::function<void(TVirtualPageWalker* Sender)> OnDone;

    // Starts with the pause before the first page; returns at once. Once per walker.
    void Start();
    // Stops the walk where it stands; the items added so far stay.
    void Cancel();

    bool Finished() const { return FFinished; }
    TStop StopReason() const { return FStop; }
    int PagesRead() const { return FPages; }
    int VideosAdded() const { return FFirst - 1; }

private:
    void StartPage();
    void PageRead(bool Ok, const IVirtualPageSource::TPage& Page);
    void Finish(TStop Reason);

    IVirtualPageSource& FSource;
    IDialogs& FDialogs;
    TAddVideo FAddVideo;
    bool FStarted = false;
    bool FFinished = false;
    bool FDestroying = false;
    TStop FStop = TStop::None;
    int FPages = 0;
    int FFirst = 1;
    std::set<std::string> FSeen;
    std::unique_ptr<TThread> FThread;
    std::vector<std::unique_ptr<TThread>> FRetired;
};

// A pause of 1000 to 2999 ms, uniform.
int RandomPageWalkPauseMs();

}  // namespace reelwink
