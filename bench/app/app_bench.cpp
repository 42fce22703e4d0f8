// The main window's core on a list of 100,000 items: the start on the saved list, loading and
// saving the list, a walk of the job queue, and the enabling rule with every row selected. Each
// is shown beside the work it is built on, measured in the same run: pugixml's parse of the
// same file with a walk over every attribute of every row, the list file's own load and save,
// and a plain loop over the same items that looks at the same fields. Medians of five runs; the
// process's peak resident set is printed at the end.
//
// Goals: the list loaded in at most twice pugixml's parse and walk, holding at most three times
// the file's size (held_MiB beside file_MiB); a start on an unchanged saved list writing at most
// a few kilobytes (written_KiB), and one on a list without the program's mark (written by
// another program or an older version) costing no more than that, in time and peak memory; a walk or a rule evaluation under 5 ms, load plus save under
// 1 s, peak memory under 200 MB.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>

#include "app/core/MainFormCore.h"
#include "app/core/NullServices.h"
#include "app/core/RealServices.h"
#include "foundation/ListFile.h"
#include "foundation/ListJournal.h"
#include "foundation/Types.h"
#include "platform/threads/MainDispatcher.h"
#include "../support/CountedHeap.h"

using namespace reelwink;

namespace {

constexpr int kItems = 100'000;

// Jobs that never end.
class IdleJob : public IJob
{
public:
    void Start() override {}
    void Abort() override {}
    bool Aborted() const override { return false; }
    std::string OutputFilePath() const override { return {}; }
};

class IdleJobs : public IJobFactory
{
public:
    IJob* CreateDownloader(const TDownloadJobSettings&, IJobEvents&) override { return &FJob; }
    IJob* CreateConverter(const TConvertJobSettings&, IJobEvents&) override { return &FJob; }

private:
    IdleJob FJob;
};

class NullCatalogue : public ICatalogueLoader
{
public:
    std::string CatalogueFile() const override { return {}; }
    bool IsLoaded() const override { return false; }
    void Initialize(const std::string&, bool) override {}
    void Finalize() override {}
};

std::string Folder()
{
    static const std::string dir = [] {
        std::string base = std::filesystem::temp_directory_path().string() + "/rw-app-bench-XXXXXX";
        if (!::mkdtemp(base.data())) std::abort();
        return base + "/";
    }();
    return dir;
}

// One core on the null services, its presets empty, conversion off.
struct Bench {
    TNullMainView View;
    TNullDialogs Dialogs;
    IdleJobs Jobs;
    NullCatalogue Catalogue;
    TMemorySettingsStore Settings;
    TRealFileOpener Opener;
    TMemoryClipboard Clipboard;
    std::unique_ptr<TReelwinkMainFormCore> Core;

    Bench()
    {
        MainDispatcher::instance().bindMainThread();
        Settings.Values = {{"Language", std::string("English")}, {"Convert", false},
                           {"Output dir", Folder()}, {"TempFolder", Folder()},
                           {"MaxDownloadersThreads", int64_t{20}}};
        TCoreServices s{&View, &Dialogs, &Jobs, &Catalogue, &Settings, &Opener, &Clipboard,
                        [] { return std::make_unique<TVideoSettings>(); }};
        Core = std::make_unique<TReelwinkMainFormCore>(s);
        Core->FormCreate();
    }
};

// The list file: a third finished, a third stopped with a partial file, a third new.
const std::string& ListFile()
{
    static const std::string path = [] {
        TTreeViewArray items;
        for (int i = 0; i < kItems; ++i) {
            auto r = std::make_shared<TTreeViewRecord>();
            const std::string n = std::to_string(i);
            r->URL = "https://video.example.com/watch?v=" + n + "&list=PL" + n;
            r->Name = "A video title number " + n;
            if (i % 3 == 0) {
                r->Status = "OK";
                r->Filename = "/home/user/Downloads/Reelwink/A video title number " + n + ".mp4";
                r->IsDownloaded = r->IsConverted = true;
                r->FileSize = 123'456'789LL;
            } else if (i % 3 == 1) {
                r->Status = "Terminated";
                r->Progress = i % 100;
            }
            items.push_back(std::move(r));
        }
        const std::string file = Folder() + "list.xml";
        if (!SaveListFile(file, items)) std::abort();
        return file;
    }();
    return path;
}

// Bytes this process has handed to write(2) and its kin so far (/proc/self/io "wchar").
double WrittenKiB()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value / 1024;
    return 0;
}

void FileCounter(benchmark::State& state)
{
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(ListFile())) / (1 << 20);
}

void BM_LoadList(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Bench b;
        state.ResumeTiming();
        if (!b.Core->LoadFromBatchXML(ListFile()) || b.Core->RowCount() != kItems) state.SkipWithError("load failed");
        state.PauseTiming();
        b.Core.reset();
        state.ResumeTiming();
    }
    // What the loaded list holds, counted in one more load outside the timing.
    Bench b;
    state.counters["held_MiB"] = counted_heap::HeldBy([&b] { b.Core->LoadFromBatchXML(ListFile()); });
    FileCounter(state);
}

// pugixml's parse of the file and a walk over every attribute of every row; the document stays.
size_t ParseAndWalk(pugi::xml_document& doc)
{
    if (!doc.load_file(ListFile().c_str())) return 0;
    size_t bytes = 0;
    for (pugi::xml_node row : doc.document_element().children())
        for (pugi::xml_attribute a : row.attributes()) bytes += std::strlen(a.value());
    return bytes;
}

// Reference: pugixml's parse of the same file and a walk over every attribute of every row.
void BM_LoadList_Reference_Pugixml(benchmark::State& state)
{
    for (auto _ : state) {
        pugi::xml_document doc;
        if (ParseAndWalk(doc) == 0) state.SkipWithError("parse failed");
    }
    pugi::xml_document doc;
    state.counters["held_MiB"] = counted_heap::HeldBy([&doc] { ParseAndWalk(doc); });
    FileCounter(state);
}

// How high the heap peaks above where it stood while Work runs, in MiB (one run, outside the
// timing: counting slows each allocation).
template <typename F>
double PeakOf(F&& Work)
{
    counted_heap::gCounting = true;
    const long long before = counted_heap::gHeapNow.load();
    counted_heap::gHeapPeak = before;
    Work();
    counted_heap::gCounting = false;
    return static_cast<double>(counted_heap::gHeapPeak.load() - before) / (1 << 20);
}

// The window's start on its list of 100,000 items. Own: as the last run left it, with the
// program's mark, read and kept on from now; the next start finds the list as this one left it
// (the core goes as a kill ends it, which is the start's worst case). Foreign: the same items as
// another program or an older version wrote them, without the mark, put back before each start.
// What the start writes is counted, and how high the heap peaks.
void StartOnList(benchmark::State& state, bool Own)
{
    const auto put = [] {
        std::filesystem::copy_file(ListFile(), GetDefaultBatchFile(), std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(ListJournalPath(GetDefaultBatchFile()));
    };
    put();
    if (Own) {
        Bench first;  // the first start writes the list with its mark; a quit leaves it so too
        first.Core->FormShow();
        first.Core->FormClose();
    }
    double written = 0, listWritten = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!Own) put();
        Bench b;
        const double before = WrittenKiB();
        state.ResumeTiming();
        b.Core->FormShow();
        state.PauseTiming();
        if (b.Core->RowCount() != kItems) state.SkipWithError("list not read");
        written = WrittenKiB() - before;
        listWritten = static_cast<double>(b.Core->KeptListBytesWritten()) / 1024;
        b.Core.reset();
        state.ResumeTiming();
    }
    if (!Own) put();
    Bench b;
    state.counters["peak_MiB"] = PeakOf([&b] { b.Core->FormShow(); });
    state.counters["written_KiB"] = written;
    state.counters["list_written_KiB"] = listWritten;
    FileCounter(state);
}

void BM_StartOnSavedList(benchmark::State& state) { StartOnList(state, true); }
void BM_StartOnForeignList(benchmark::State& state) { StartOnList(state, false); }

// Reference: the list file's own reading, without the core's items. Freeing the items is
// left out of the timing, as the core's are above.
void BM_LoadList_Reference_ListFile(benchmark::State& state)
{
    for (auto _ : state) {
        TTreeViewArray items;
        if (!XMLToArray(ListFile(), items, {Folder()})) state.SkipWithError("load failed");
        state.PauseTiming();
        items.clear();
        state.ResumeTiming();
    }
}

void BM_SaveList(benchmark::State& state)
{
    Bench b;
    b.Core->LoadFromBatchXML(ListFile());
    for (auto _ : state)
        if (!b.Core->SaveBatchToXML(Folder() + "saved.xml")) state.SkipWithError("save failed");
}

// Reference: the list file's own writing of the same items.
void BM_SaveList_Reference_ListFile(benchmark::State& state)
{
    TTreeViewArray items;
    XMLToArray(ListFile(), items, {Folder()});
    for (auto _ : state)
        if (!SaveListFile(Folder() + "saved2.xml", items)) state.SkipWithError("save failed");
}

// The queue's walk over a list in which nothing can start: every item is looked at.
void BM_CheckDownloadersWalk(benchmark::State& state)
{
    Bench b;
    b.Core->LoadFromBatchXML(ListFile());
    for (const auto& item : b.Core->Records()) item->Status = "Error";
    for (auto _ : state) b.Core->CheckDownloaders();
}

// The walk once the limit is reached: the last twenty items run; the walk stops at once.
void BM_CheckDownloadersWalk_LimitReached(benchmark::State& state)
{
    Bench b;
    b.Core->LoadFromBatchXML(ListFile());
    auto& records = b.Core->Records();
    for (int i = 0; i < kItems; ++i) {
        records[i]->Status = i < kItems - 20 ? "Error" : "";
        records[i]->IsDownloaded = false;
    }
    b.Core->CheckDownloaders();
    if (!b.Core->AnyRunningThread(true, false)) state.SkipWithError("nothing started");
    for (auto _ : state) b.Core->CheckDownloaders();
}

// Reference: a plain loop over the same items testing the same fields.
void BM_CheckDownloadersWalk_Reference_Loop(benchmark::State& state)
{
    Bench b;
    b.Core->LoadFromBatchXML(ListFile());
    auto& records = b.Core->Records();
    for (int i = 0; i < kItems; ++i) records[i]->Status = "Error";
    for (auto _ : state) {
        int eligible = 0;
        for (const auto& item : records)
            eligible += !(item->Status == "Error" || item->Aborted || item->DownloadJob != nullptr || item->IsDownloaded);
        benchmark::DoNotOptimize(eligible);
    }
}

void BM_EnablingRuleAllSelected(benchmark::State& state)
{
    Bench b;
    b.Core->LoadFromBatchXML(ListFile());
    std::vector<int> all(kItems);
    for (int i = 0; i < kItems; ++i) all[static_cast<size_t>(i)] = i;
    for (auto _ : state) benchmark::DoNotOptimize(ComputeEditEnabling(all, kItems - 1, b.Core->Records(), true));
}

// Reference: the same selection walked, looking only at the two job fields.
void BM_EnablingRuleAllSelected_Reference_Loop(benchmark::State& state)
{
    Bench b;
    b.Core->LoadFromBatchXML(ListFile());
    std::vector<int> all(kItems);
    for (int i = 0; i < kItems; ++i) all[static_cast<size_t>(i)] = i;
    for (auto _ : state) {
        bool busy = false;
        for (int row : all) busy |= b.Core->Item(row).DownloadJob != nullptr || b.Core->Item(row).ConvertJob != nullptr;
        benchmark::DoNotOptimize(busy);
    }
}

#define RW_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
RW_BENCH(BM_StartOnSavedList);
RW_BENCH(BM_StartOnForeignList);
RW_BENCH(BM_LoadList);
RW_BENCH(BM_LoadList_Reference_Pugixml);
RW_BENCH(BM_LoadList_Reference_ListFile);
RW_BENCH(BM_SaveList);
RW_BENCH(BM_SaveList_Reference_ListFile);
RW_BENCH(BM_CheckDownloadersWalk);
RW_BENCH(BM_CheckDownloadersWalk_LimitReached);
RW_BENCH(BM_CheckDownloadersWalk_Reference_Loop);
RW_BENCH(BM_EnablingRuleAllSelected);
RW_BENCH(BM_EnablingRuleAllSelected_Reference_Loop);

}  // namespace

int main(int argc, char** argv)
{
    // The window's own folders (its saved list) inside the benchmark's folder.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        ::setenv(name, (Folder() + name).c_str(), 1);
    pugi::set_memory_management_functions(counted_heap::CountedMalloc, counted_heap::CountedFree);
    counted_heap::gCounting = false;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("process peak resident set: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
    std::filesystem::remove_all(Folder());
    return 0;
}
