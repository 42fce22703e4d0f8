// fetch: downloads page addresses through a site catalogue and, when a format is named,
// converts them, the way the main window does, without a window.
//
//   fetch --catalogue FILE [--output DIR] [--temp DIR] [--format NAME] [--jobs N] URL...
//
// FILE is a catalogue envelope or plain XML. Finished files go to DIR (default: the current
// folder); downloads in progress live in the temporary folder (default: the program's own),
// which also keeps the items in a download-list file, saved as they change. Started again
// with the same temporary folder after an interruption, even a kill, every unfinished
// download resumes from its temporary file and finished addresses are not fetched again.
// NAME is a shipped format's display name ("MP4 (*.mp4)") or its extension ("mp4" or ".mp4").
// At most N downloads run at once (default 3, at most 20), and as many conversions (at most
// 10). The queue is the main window's: the tool is a console front end on its core.
//
// While it runs it prints "ADDRESS<TAB>STATUS" per status change and "ADDRESS<TAB>N%" per
// whole-percent progress; at the end one line per address, "ok: ADDRESS<TAB>OUTPUT-FILE" or
// "error: ADDRESS<TAB>TEXT". Addresses are printed without their user information, and no
// printed text carries a control character (each shows as U+FFFD). The exit status is 1 when any address ended in error, 2 for a
// command line or set-up that cannot work, and 2 when another run of the tool is using the
// same temporary folder ("another fetch is using FOLDER") or its lock cannot be taken ("cannot
// lock the temporary folder: WHY"); that folder is then left as it is.
//
// For tests, the environment variable REELWINK_TEST_KILL_AT names a point at which the tool
// kills itself, as a kill from outside would: of an item's final step ("copied", "linked"), or
// of the run's end ("kept": the items' ends are on disk, their temporary files still there;
// "removed": those files are gone, the list is not yet written whole); for
// benchmarks, REELWINK_REPORT_LIST_BYTES set prints the bytes of list data written.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Console.h"
#include "app/core/ProfileLock.h"
#include "app/core/QuitSignals.h"
#include "app/core/RealJobFactory.h"
#include "app/core/RealServices.h"
#include "engine/ConverterOptions.h"
#include "engine/Objs.h"
#include "engine/ServicesDeserializer.h"
#include "foundation/FileUtils.h"
#include "foundation/KXHTTPHelper.h"
#include "foundation/KXStrings.h"
#include "foundation/ListFile.h"
#include "foundation/ListJournal.h"
#include "foundation/StringUtils.h"
#include "foundation/Types.h"
#include "platform/threads/MainDispatcher.h"
#include "scripting/ScriptCallContext.h"

using namespace reelwink;

namespace {

const char* const kListFileName = "fetch-list.xml";
const char* const kFetchLockName = ".reelwink-fetch.lock";

std::string KillAt;  // set once at start, before any job runs

void KillAtFinalStepPoint(const char* point)
{
    if (KillAt == point) raise(SIGKILL);
}

int Usage(const std::string& why = "")
{
    if (!why.empty()) std::cerr << "fetch: " << why << "\n";
    std::cerr << "usage: fetch --catalogue FILE [--output DIR] [--temp DIR] [--format NAME] [--jobs N] URL...\n";
    return 2;
}

// A catalogue file is an envelope, or plain XML as catalogue authors write it.
std::shared_ptr<const TRWWebsites> LoadCatalogue(const std::string& file)
{
    try {
        return LoadRWWebsitesFromFile(file);
    } catch (const std::exception&) {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw;
        std::ostringstream text;
        text << in.rdbuf();
        if (text.str().find('<') == std::string::npos) throw;
        return LoadRWWebsitesFromXML(text.str());
    }
}

std::string AbsoluteFolder(const std::string& dir)
{
    std::string d = dir;
    if (d.empty() || d[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("cannot read the current folder");
        d = std::string(cwd) + (d.empty() ? "" : "/" + d);
    }
    d = ForceCreateDir(d);
    struct stat st {};
    if (::stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw std::runtime_error("cannot make the folder " + dir);
    return d;
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The index of the format named by its display name or extension; -1 when none.
int FindFormat(const TVideoSettings& presets, const std::string& name)
{
    std::string ext = Lower(name);
    if (!ext.starts_with(".")) ext = "." + ext;
    for (int i = 0; i < presets.GetCount(); ++i) {
        const TVideoFormat* f = presets.GetFormat(i);
        if (f->DisplayName() == name || Lower(f->Extension()) == ext) return i;
    }
    return -1;
}

std::string OneLine(std::string text)
{
    for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, " / ");
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// One run over the given addresses: the core keeps the queue; the tool keeps the list file
// (the items of this run first, those of earlier runs after them, untouched).
class Fetcher
{
public:
    Fetcher(std::string listFile, std::string output, std::string temp, const TVideoFormat* format,
            int formatIndex, int jobs)
        : FListFile(std::move(listFile)), FOutput(std::move(output)), FTemp(std::move(temp)), FFormat(format),
          FView()
    {
        // The tool's choices, as the preferences the core reads at its start; the user's own
        // preferences are never read or written.
        FSettings.Values = {{"Language", std::string("English")},
                            {"Convert", format != nullptr},
                            {"Output dir", FOutput},
                            {"TempFolder", FTemp},
                            {"Output format", int64_t{formatIndex}},
                            {"MaxDownloadersThreads", int64_t{jobs}},
                            {"MaxConvertersThreads", int64_t{jobs}}};
        TCoreServices s;
        s.View = &FView;
        s.Dialogs = &FDialogs;
        s.Jobs = &FJobs;
        s.Catalogue = &FCatalogue;
        s.Settings = &FSettings;
        s.Opener = &FOpener;
        s.Clipboard = &FClipboard;
        s.LoadPresets = [format] { return format != nullptr ? GetVideoSettings() : std::make_unique<TVideoSettings>(); };
        FCore = std::make_unique<TReelwinkMainFormCore>(s);
        FView.SetCore(FCore.get());
        FCore->FormCreate();
    }

    // Loads the list of an earlier run and puts the given addresses into the core's list.
    void Prepare(const std::vector<std::string>& urls)
    {
        TTreeViewArray items;
        if (FileExists(FListFile)) {
            std::string error;
            if (!ReadKeptList(FListFile, {FTemp}, nullptr, items, &error))
                throw std::runtime_error("cannot read " + FListFile + ": " + error);
        }
        TTempPathClaims claims;
        for (const auto& i : items) claims.DropIfClaimed(*i);
        // Names reserved without a byte by a run cut short, unless another process of the
        // program works in the folder. An empty name an item refers to stays: it marks a
        // stream item downloaded, and keys its conversion's resume.
        std::vector<std::string> referenced;
        for (const auto& i : items) referenced.push_back(i->TempFilename);
        if (ClaimTempFolder(FTemp)) RemoveEmptyTempFiles(FTemp, referenced);
        // Scripts work in scratch folders inside the program's own temporary folder.
        if (const std::string own = GetDefaultTempFolder(); !own.empty() && ClaimTempFolder(own))
            ScriptCallContext::StartRemovingLeftoverScratchFolders(own);
        const std::string formatName = FFormat ? FFormat->DisplayName() : std::string();
        const std::string unknown = GetLangStr("cSUnknown");
        for (const std::string& url : urls) {
            auto found = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i->URL == url; });
            TTreeViewRecord item;
            if (found != items.end()) {
                item = **found;
                items.erase(found);
                // A different output format or folder than last time: the finished file does
                // not count, but the downloaded video does.
                if (item.Format != formatName || item.Folder != FOutput) {
                    item.IsConverted = false;
                    if (item.Status == "OK") item.Status.clear();
                }
            } else {
                item.URL = url;
            }
            if (item.Name.empty() || item.Name == url) item.Name = unknown;
            item.Format = formatName;
            item.Folder = FOutput;
            const bool finished = item.Status == "OK" && FileExists(item.Filename);
            if (!finished) {
                item.Status.clear();
                item.Error.clear();
                item.Progress = 0;
                item.IsConverted = false;
                // Downloaded, but only a conversion may reuse the file, and only while it is
                // there; otherwise the download runs again (resumed where the file allows).
                if (FFormat == nullptr || !FileExists(item.TempFilename)) item.IsDownloaded = false;
            }
            FCore->AddItemToTreeList(item);
        }
        // Kept from here on, the items of earlier runs after this run's, untouched. The list is
        // written only now that it holds every item again: a save while the items were being
        // taken over would have left those not taken yet out of the file.
        if (!FCore->StartKeepingList(FListFile, std::move(items)))
            std::cerr << "fetch: cannot save " << FListFile << "; a kill would lose where downloads were\n";
    }

    // Runs every job to its end, pumping the main thread's calls.
    void Run()
    {
        for (int r = 0; r < FCore->RowCount(); ++r)
            if (FCore->Item(r).Status == "OK") TConsoleView::Print(FCore->Item(r), "OK");
        FCore->DownloadAll();
        MainDispatcher::instance().pumpUntil(
            [this] {
                FCore->KeepList();
                return !FCore->AnyRunningThread(true, true);
            },
            MainDispatcher::kForever);
        // The temporary files have served their purpose once their items are done, and once
        // the list on disk says so: a kill or a power cut between the two must not make a
        // finished address look unfinished with its file gone. The journal's lines say so; the
        // list is written whole once, at the end.
        const auto done = [](const TQueueRecord& item) { return item.Status == "OK" && !item.TempFilename.empty(); };
        const auto& records = FCore->Records();
        if (std::any_of(records.begin(), records.end(), [&](const auto& item) { return done(*item); })) {
            if (!FCore->SyncKeptList()) FCore->SaveKeptList(false);
            KillAtFinalStepPoint("kept");
            for (const auto& item : records)
                if (done(*item)) {
                    if (IsOwnTempFilePath(item->TempFilename, {FTemp})) DeleteFile(item->TempFilename);
                    item->TempFilename.clear();
                }
            KillAtFinalStepPoint("removed");
        }
        Finish();
    }

    // Stops every job without waiting (a quit signal); the list keeps what they had.
    void Abort()
    {
        FCore->AbortAllQuiet();
        Finish();
    }

    // Prints the result lines; returns whether every address ended well.
    bool Report() const
    {
        bool allOK = true;
        for (int r = 0; r < FCore->RowCount(); ++r) {
            const TQueueRecord& item = FCore->Item(r);
            if (item.Status == "OK") {
                std::cout << "ok: " << ShownAddress(item.URL) << "\t" << PrintableText(item.Filename) << "\n";
            } else {
                allOK = false;
                std::string text = item.Error.empty() ? "the job ended without a result" : item.Error;
                std::cout << "error: " << ShownAddress(item.URL) << "\t" << ShownText(OneLine(text)) << "\n";
            }
        }
        std::cout.flush();
        return allOK;
    }

private:
    // The list written whole, its journal gone.
    void Finish()
    {
        std::string error;
        if (FCore->KeepingList() && !FCore->SaveKeptList(true, &error))
            std::cerr << "fetch: cannot save " << FListFile << ": " << error << "\n";
        if (std::getenv("REELWINK_REPORT_LIST_BYTES"))
            std::cerr << "list data written: " << FCore->KeptListBytesWritten() << " bytes\n";
    }

    // The catalogue is loaded once, before the run.
    class TLoadedCatalogue : public ICatalogueLoader
    {
    public:
        std::string CatalogueFile() const override { return {}; }
        bool IsLoaded() const override { return RWWebsites() != nullptr; }
        void Initialize(const std::string&, bool) override {}
        void Finalize() override {}
    };

    std::string FListFile, FOutput, FTemp;
    const TVideoFormat* FFormat;
    TConsoleView FView;
    TConsoleDialogs FDialogs;
    TRealJobFactory FJobs;
    TLoadedCatalogue FCatalogue;
    TMemorySettingsStore FSettings;
    TRealFileOpener FOpener;
    TMemoryClipboard FClipboard;
    std::unique_ptr<TReelwinkMainFormCore> FCore;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string catalogue, output, temp, format;
    int jobs = 3;
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--catalogue" && hasValue) {
            catalogue = argv[++i];
        } else if (a == "--output" && hasValue) {
            output = argv[++i];
        } else if (a == "--temp" && hasValue) {
            temp = argv[++i];
        } else if (a == "--format" && hasValue) {
            format = argv[++i];
        } else if (a == "--jobs" && hasValue) {
            const std::string n = argv[++i];
            if (n.empty() || n.size() > 3 || !std::all_of(n.begin(), n.end(), ::isdigit) || std::stoi(n) < 1)
                return Usage("--jobs takes a whole number from 1 to 999");
            jobs = std::stoi(n);
        } else if (a.starts_with("--")) {
            return Usage("unknown option " + a);
        } else {
            urls.push_back(a);
        }
    }
    if (catalogue.empty() || urls.empty()) return Usage();
    // No address twice: both would share one item and one temporary file.
    std::vector<std::string> unique;
    for (const std::string& url : urls)
        if (std::find(unique.begin(), unique.end(), url) == unique.end()) unique.push_back(url);
    urls = std::move(unique);

    // A write to an output whose reader has gone (a pager or tee that Ctrl-C ended with us) fails
    // instead of ending the process wherever it is, halfway through a save of the list among
    // others: the quit signal that follows saves it.
    ::signal(SIGPIPE, SIG_IGN);
    MainDispatcher::instance().bindMainThread();
    // Ctrl-C or a SIGTERM stops the jobs without waiting and keeps the list for a resume; where
    // the main thread is held up outside its loop, the first signal ends the run anyway: the
    // list's journal holds every change already.
    static Fetcher* running = nullptr;
    StartQuitSignalWatcher(
        [](int signal) {
            if (running != nullptr) running->Abort();
            EndProcessNow(128 + signal);
        },
        std::chrono::seconds(2));
    XMLLanguage().LoadLanguageFromFile(GetLanguageFolder() + "English.xml");
    try {
        std::shared_ptr<const TRWWebsites> sites = LoadCatalogue(catalogue);
        if (!sites) throw std::runtime_error("the catalogue has no root element");
        SetRWWebsites(sites);

        std::unique_ptr<TVideoSettings> presets;
        const TVideoFormat* chosen = nullptr;
        int chosenIndex = -1;
        if (!format.empty()) {
            presets = GetVideoSettings();
            chosenIndex = FindFormat(*presets, format);
            if (chosenIndex < 0) return Usage("no format named " + format);
            chosen = presets->GetFormat(chosenIndex);
        }
        temp = temp.empty() ? GetDefaultTempFolder() : AbsoluteFolder(temp);
        if (temp.empty()) throw std::runtime_error("no usable temporary folder");
        // One run per temporary folder, held until the process ends: a second would resume the
        // first's unfinished downloads while they are written and keep the same list. It goes
        // before anything in the folder is read or removed. Without the lock, for whatever
        // reason, the tool cannot know that the folder is its own, so it does not start.
        std::string why;
        switch (LockFolder(temp, kFetchLockName, &why)) {
        case TProfileLock::Held:
            break;
        case TProfileLock::AlreadyRunning: {
            std::string shown = temp;
            if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
            std::cerr << "fetch: another fetch is using " << shown << "\n";
            return 2;
        }
        case TProfileLock::Unavailable:
            std::cerr << "fetch: cannot lock the temporary folder: " << why << "\n";
            return 2;
        }
        output = AbsoluteFolder(output);
        ChangeOptions([&](TOptionGlobals& o) {
            o.OutputDir = output;
            o.TempFolder = temp;
        });

        // What a run cut short left behind: half-saved lists, unless another run of the tool
        // works in the folder (reserved names: Prepare).
        if (ClaimTempFolder(temp)) {
            RemoveListSaveTemporaries(temp + kListFileName);
            RemoveListSaveTemporaries(ListJournalPath(temp + kListFileName));
        }
        if (const char* at = std::getenv("REELWINK_TEST_KILL_AT")) {
            KillAt = at;
            SetFinalStepHook(&KillAtFinalStepPoint);
        }

        Fetcher fetcher(temp + kListFileName, output, temp, chosen, chosenIndex, jobs);
        running = &fetcher;
        fetcher.Prepare(urls);
        fetcher.Run();
        EndProcessNow(fetcher.Report() ? 0 : 1);
    } catch (const std::exception& e) {
        std::cerr << "fetch: " << e.what() << "\n";
        return 2;
    }
}
