// Saving and loading a download list of 100,000 items: items per second, the peak heap that one
// save or one load needs, and the heap the items read hold (held_MiB, beside the file's size).
// References measured in the same run: writing the same bytes to a file (save), and pugixml's
// parse of the same file into its DOM with a walk over every attribute of every row (load).
//
// Goal: a load in at most twice the reference's time, its items holding at most three times the
// file's size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "foundation/ListFile.h"
#include "../support/CountedHeap.h"

using namespace reelwink;

using namespace counted_heap;

namespace {

constexpr int kItems = 100'000;

std::string Folder() {
  static const std::string Dir = [] {
    std::string Base = std::filesystem::temp_directory_path().string() + "/rw-bench-XXXXXX";
    if (!::mkdtemp(Base.data())) std::abort();
    return Base;
  }();
  return Dir;
}

const TTreeViewArray& Items() {
  static const TTreeViewArray Array = [] {
    TTreeViewArray A;
    A.reserve(kItems);
    for (int I = 0; I < kItems; ++I) {
      auto R = std::make_shared<TTreeViewRecord>();
      std::string N = std::to_string(I);
      R->URL = "https://video.example.com/watch?v=" + N + "&list=PL" + N + "&t=42s";
      R->Name = "A video title with \"quotes\" & <brackets> number " + N;
      if (I % 3 == 0) {
        R->Status = "OK";
        R->Filename = "/home/user/Downloads/Reelwink/A video title number " + N + ".mp4";
        R->IsDownloaded = R->IsConverted = true;
        R->Progress = 100;
        R->FileSize = 123'456'789LL * (I % 50 + 1);
      } else if (I % 3 == 1) {
        R->Status = "Terminated";
        R->TempFilename = "/home/user/.cache/Reelwink Project/Reelwink/tmp/0123456789ABCDEF0123456789ABCDEF.tmp";
        R->Progress = I % 100;
      }
      R->Format = "MP4 (H.264, AAC)";
      R->Folder = "/home/user/Downloads/Reelwink";
      A.push_back(std::move(R));
    }
    return A;
  }();
  return Array;
}

void ReportItems(benchmark::State& State, const PeakHeap& Heap) {
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * kItems);
  State.counters["peak_heap_MiB"] = Heap.MiB();
}

void BM_SaveList(benchmark::State& State) {
  const auto& A = Items();
  std::string Path = Folder() + "/save.xml";
  PeakHeap Heap;
  for (auto _ : State) {
    if (!SaveListFile(Path, A)) State.SkipWithError("save failed");
  }
  ReportItems(State, Heap);
  State.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(Path)) / (1 << 20);
}

// Reference: writing the same bytes in one go, synced, as the save does.
void BM_SaveList_Reference_WriteBytes(benchmark::State& State) {
  std::string Text;
  ArrayToXML(Items(), Text);
  std::string Path = Folder() + "/plain.xml";
  PeakHeap Heap;
  for (auto _ : State) {
    int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0 || ::write(Fd, Text.data(), Text.size()) != static_cast<ssize_t>(Text.size()) || ::fsync(Fd) != 0) {
      State.SkipWithError("write failed");
    }
    ::close(Fd);
  }
  ReportItems(State, Heap);
}

void BM_LoadList(benchmark::State& State) {
  std::string Path = Folder() + "/load.xml";
  SaveListFile(Path, Items());
  std::vector<std::string> TempFolders{"/home/user/.cache/Reelwink Project/Reelwink/tmp/"};
  PeakHeap Heap;
  double Held = 0;
  for (auto _ : State) {
    const double Before = HeapMiB();
    TTreeViewArray Read;
    if (!XMLToArray(Path, Read, TempFolders) || Read.size() != kItems) State.SkipWithError("load failed");
    Held = HeapMiB() - Before;
  }
  ReportItems(State, Heap);
  State.counters["held_MiB"] = Held;
  State.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(Path)) / (1 << 20);
}

// Reference: parsing the same file into pugixml's DOM, and a walk over every attribute.
void BM_LoadList_Reference_ParseAndWalk(benchmark::State& State) {
  std::string Path = Folder() + "/load.xml";
  SaveListFile(Path, Items());
  PeakHeap Heap;
  double Held = 0;
  for (auto _ : State) {
    const double Before = HeapMiB();
    pugi::xml_document Doc;
    if (!Doc.load_file(Path.c_str())) State.SkipWithError("parse failed");
    size_t Bytes = 0;
    for (pugi::xml_node Row : Doc.document_element().children())
      for (pugi::xml_attribute A : Row.attributes()) Bytes += std::strlen(A.value());
    benchmark::DoNotOptimize(Bytes);
    Held = HeapMiB() - Before;
  }
  ReportItems(State, Heap);
  State.counters["held_MiB"] = Held;
}

BENCHMARK(BM_SaveList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveList_Reference_WriteBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadList_Reference_ParseAndWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  pugi::set_memory_management_functions(CountedMalloc, CountedFree);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rusage Usage{};
  ::getrusage(RUSAGE_SELF, &Usage);
  std::printf("process peak resident set: %.1f MiB\n", static_cast<double>(Usage.ru_maxrss) / 1024);
  std::filesystem::remove_all(Folder());
  return 0;
}
