// fetch: downloads page addresses through a site catalogue and, when a format is named,
// converts them, the way the main window does, without a window.
//
//   fetch --catalogue FILE [--output DIR] [--temp DIR] [--format NAME] [--jobs N] URL...
//
// FILE is a catalogue envelope or plain XML. Finished files go to DIR (default: the current
// folder); downloads in progress live in the temporary folder (default: the program's own),
// which also keeps the items in a download-list file, saved after every change. Started again
// with the same temporary folder after an interruption, even a kill, every unfinished
// download resumes from its temporary file and finished addresses are not fetched again.
// NAME is a shipped format's display name ("MP4 (*.mp4)") or its extension ("mp4" or ".mp4").
// At most N downloads run at once (default 3), and as many conversions.
//
// While it runs it prints "ADDRESS<TAB>STATUS" per status change and "ADDRESS<TAB>N%" per
// whole-percent progress; at the end one line per address, "ok: ADDRESS<TAB>OUTPUT-FILE" or
// "error: ADDRESS<TAB>TEXT". The exit status is 1 when any address ended in error, 2 for a
// command line or set-up that cannot work.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ConverterOptions.h"
#include "engine/Objs.h"
#include "engine/ServicesDeserializer.h"
#include "foundation/FileUtils.h"
#include "foundation/KXHTTPHelper.h"
#include "foundation/KXStrings.h"
#include "foundation/ListFile.h"
#include "foundation/Types.h"
#include "platform/threads/MainDispatcher.h"

using namespace reelwink;

namespace {

const char* const kListFileName = "fetch-list.xml";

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

const TVideoFormat* FindFormat(const TVideoSettings& presets, const std::string& name)
{
    std::string ext = Lower(name);
    if (!ext.starts_with(".")) ext = "." + ext;
    for (int i = 0; i < presets.GetCount(); ++i) {
        const TVideoFormat* f = presets.GetFormat(i);
        if (f->DisplayName() == name || Lower(f->Extension()) == ext) return f;
    }
    return nullptr;
}

// The page addresses that are themselves a stream or a local file: converted directly.
bool IsDirectSource(const std::string& url)
{
    switch (GetURLProtocol(url)) {
    case upFILE:
    case upMMS:
    case upRTSP:
    case upRTMP:
    case upTCP:
    case upUDP:
        return true;
    default:
        return false;
    }
}

std::string OneLine(std::string text)
{
    for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, " / ");
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// One address of this run and the list item that carries it.
struct Work {
    std::shared_ptr<TTreeViewRecord> item;
    bool running = false;
    bool finished = false;
};

class Fetcher
{
public:
    Fetcher(std::string listFile, std::string output, std::string temp, const TVideoFormat* format, int jobs)
        : FListFile(std::move(listFile)), FOutput(std::move(output)), FTemp(std::move(temp)), FFormat(format),
          FJobs(jobs)
    {
    }

    // Loads the list of an earlier run and adds the addresses it lacks.
    void Prepare(const std::vector<std::string>& urls)
    {
        if (FileExists(FListFile)) {
            std::string error;
            if (!XMLToArray(FListFile, FItems, {FTemp}, &error))
                throw std::runtime_error("cannot read " + FListFile + ": " + error);
        }
        const std::string formatName = FFormat ? FFormat->DisplayName() : std::string();
        for (const std::string& url : urls) {
            auto found = std::find_if(FItems.begin(), FItems.end(), [&](const auto& i) { return i->URL == url; });
            std::shared_ptr<TTreeViewRecord> item;
            if (found != FItems.end()) {
                item = *found;
                // A different output format or folder than last time: the finished file does
                // not count, but the downloaded video does.
                if (item->Format != formatName || item->Folder != FOutput) {
                    item->IsConverted = false;
                    if (item->Status == "OK") item->Status.clear();
                }
            } else {
                item = std::make_shared<TTreeViewRecord>();
                item->URL = url;
                item->Name = url;
                FItems.push_back(item);
            }
            item->Format = formatName;
            item->Folder = FOutput;
            if (item->Status != "OK" || !FileExists(item->Filename)) {
                item->Status = "Queued";
                item->Error.clear();
                item->Progress = 0;
            }
            FWork.push_back({item});
        }
        Save();
    }

    // Runs every job to its end, pumping the main thread's calls.
    void Run()
    {
        MainDispatcher& d = MainDispatcher::instance();
        for (;;) {
            StartJobs();
            if (std::all_of(FWork.begin(), FWork.end(), [](const Work& w) { return w.finished; })) break;
            d.pumpUntil([this] { return FChanged; }, MainDispatcher::kForever);
            FChanged = false;
        }
    }

    // Prints the result lines; returns whether every address ended well.
    bool Report() const
    {
        bool allOK = true;
        for (const Work& w : FWork) {
            if (w.item->Status == "OK") {
                std::cout << "ok: " << w.item->URL << "\t" << w.item->Filename << "\n";
            } else {
                allOK = false;
                std::string text = w.item->Error.empty() ? "the job ended without a result" : w.item->Error;
                std::cout << "error: " << w.item->URL << "\t" << OneLine(text) << "\n";
            }
        }
        std::cout.flush();
        return allOK;
    }

private:
    void Save()
    {
        std::string error;
        if (!SaveListFile(FListFile, FItems, &error)) std::cerr << "fetch: cannot save " << FListFile << ": " << error << "\n";
    }

    void Print(const TTreeViewRecord& item, const std::string& what)
    {
        std::cout << item.URL << "\t" << what << "\n";
        std::cout.flush();
    }

    void SetStatus(Work& w, const std::string& status)
    {
        w.item->Status = status;
        Print(*w.item, status);
        Save();
    }

    void Finish(Work& w)
    {
        w.running = false;
        w.finished = true;
        // The temporary file has served its purpose once the item is done.
        if (w.item->Status == "OK" && !w.item->TempFilename.empty()) {
            DeleteFile(w.item->TempFilename);
            w.item->TempFilename.clear();
        }
        Save();
        FChanged = true;
        MainDispatcher::instance().wake();
    }

    void StartJobs()
    {
        for (Work& w : FWork) {
            if (w.running || w.finished) continue;
            TTreeViewRecord& item = *w.item;
            if (item.Status == "OK") {
                w.finished = true;
                Print(item, "OK");
                continue;
            }
            const bool convert = FFormat != nullptr;
            if (convert && item.IsDownloaded && (IsDirectSource(item.URL) || FileExists(item.TempFilename))) {
                if (FConverting >= FJobs) continue;
                StartConversion(w);
            } else {
                if (FDownloading >= FJobs) continue;
                StartDownload(w);
            }
        }
    }

    void Watch(TReelwinkThread* job, Work& w)
    {
        job->OnTextSync = [this, &w](TReelwinkThread*, TSyncType type, const std::string& text) {
            switch (type) {
            case stFieldStatus:
                SetStatus(w, text);
                break;
            case stFieldError:
                w.item->Error = text;
                Save();
                break;
            case stFieldName:
                w.item->Name = text;
                Save();
                break;
            case stOutputFilename:
                w.item->Filename = text;
                Save();
                break;
            default:
                break;
            }
        };
        job->OnProgress = [this, &w](TReelwinkThread*, const TProgressData& p) {
            w.item->Progress = p.PercentsDone;
            if (p.DataSize > 0) w.item->FileSize = p.DataSize;
            Print(*w.item, std::to_string(p.PercentsDone) + "%");
        };
    }

    void StartDownload(Work& w)
    {
        TTreeViewRecord& item = *w.item;
        if (!IsOwnTempFilePath(item.TempFilename, {FTemp}) ) item.TempFilename = GetTempFile(".tmp", FTemp);
        if (item.TempFilename.empty()) {
            item.Status = "Error";
            item.Error = "no temporary file can be made in " + FTemp;
            Finish(w);
            return;
        }
        item.IsDownloaded = false;
        item.Error.clear();
        auto* job = new TReelwinkDownloader();
        job->SetTreeListNode(&item);
        job->SetURL(item.URL);
        job->SetFilename(item.TempFilename);
        job->SetCopyFile(FFormat == nullptr);
        Watch(job, w);
        job->OnDownloadDone = [this, &w](TReelwinkDownloader*, const std::string&, int64_t size, TStream*) {
            w.item->IsDownloaded = true;
            if (size > 0) w.item->FileSize = size;
            Save();
        };
        job->OnTerminate = [this, &w](TThread*) {
            --FDownloading;
            TTreeViewRecord& i = *w.item;
            const bool convertNext = FFormat != nullptr && i.IsDownloaded && i.Status != "Error" &&
                                     i.Status != "Terminated";
            if (convertNext) {
                // Back in line for the conversion.
                w.running = false;
                FChanged = true;
                MainDispatcher::instance().wake();
                return;
            }
            if (i.Status != "OK" && i.Status != "Error") {
                if (i.Error.empty()) i.Error = "the download ended without a result";
                i.Status = "Error";
            }
            Finish(w);
        };
        w.running = true;
        ++FDownloading;
        Save();
        job->Start();
    }

    void StartConversion(Work& w)
    {
        TTreeViewRecord& item = *w.item;
        auto* job = new TReelwinkConverter();
        job->SetTreeListNode(&item);
        job->SetInputFilename(IsDirectSource(item.URL) ? item.URL : item.TempFilename);
        job->SetOutputFolder(FOutput);
        job->SetOutputTitle(item.Name == item.URL ? GetLangStr("cSUnknown") : item.Name);
        job->SetOutputExtension(FFormat->Extension());
        for (int i = 0; i < FFormat->Count(); ++i) job->AddParam(FFormat->GetValue(i)->GetEffectiveValue());
        Watch(job, w);
        auto converted = std::make_shared<bool>(false);
        job->OnConvertDone = [converted](TReelwinkConverter*) { *converted = true; };
        job->OnTerminate = [this, &w, converted](TThread* t) {
            --FConverting;
            TTreeViewRecord& i = *w.item;
            if (*converted) {
                i.IsConverted = true;
                i.Filename = static_cast<TReelwinkConverter*>(t)->OutputFilePath();
                i.Status = "OK";
                i.Progress = 100;
                Print(i, "OK");
            } else if (i.Status != "Error") {
                if (i.Error.empty()) i.Error = "the conversion ended without a result";
                i.Status = "Error";
            }
            Finish(w);
        };
        w.running = true;
        ++FConverting;
        job->Start();
    }

    std::string FListFile, FOutput, FTemp;
    const TVideoFormat* FFormat;
    int FJobs;
    TTreeViewArray FItems;
    std::vector<Work> FWork;
    int FDownloading = 0;
    int FConverting = 0;
    bool FChanged = false;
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

    MainDispatcher::instance().bindMainThread();
    XMLLanguage().LoadLanguageFromFile(GetLanguageFolder() + "English.xml");
    try {
        std::shared_ptr<const TRWWebsites> sites = LoadCatalogue(catalogue);
        if (!sites) throw std::runtime_error("the catalogue has no root element");
        SetRWWebsites(sites);

        std::unique_ptr<TVideoSettings> presets;
        const TVideoFormat* chosen = nullptr;
        if (!format.empty()) {
            presets = GetVideoSettings();
            chosen = FindFormat(*presets, format);
            if (!chosen) return Usage("no format named " + format);
        }
        output = AbsoluteFolder(output);
        temp = temp.empty() ? GetDefaultTempFolder() : AbsoluteFolder(temp);
        if (temp.empty()) throw std::runtime_error("no usable temporary folder");
        ChangeOptions([&](TOptionGlobals& o) {
            o.OutputDir = output;
            o.TempFolder = temp;
        });

        Fetcher fetcher(temp + kListFileName, output, temp, chosen, jobs);
        fetcher.Prepare(urls);
        fetcher.Run();
        return fetcher.Report() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "fetch: " << e.what() << "\n";
        return 2;
    }
}
