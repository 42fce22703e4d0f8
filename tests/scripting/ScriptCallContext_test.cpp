#include "scripting/ScriptCallContext.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "foundation/FileUtils.h"
#include "platform/pascalscript/Exec.h"
#include "platform/rtl/WideString.h"
#include "support/ClassesHarness.h"
#include "support/LibraryRunner.h"
#include "support/ScratchHome.h"

using namespace reelwink;
using pascalscript::EPSException;

TEST(ScriptHeap, BlocksAreCheckedAndSeparate) {
  pascalscript::TPSExec exec;
  ScriptHeap& h = ScriptCallContext::Of(exec).Heap();
  EXPECT_EQ(h.Alloc(0), 0u);
  const uint32_t a = h.Alloc(8);
  const uint32_t b = h.Alloc(8);
  ASSERT_NE(a, 0u);
  EXPECT_GE(b, a + 16);  // a gap after every block
  h.At(a, 8)[7] = 0x5A;
  EXPECT_EQ(h.At(a + 7, 1)[0], 0x5A);
  EXPECT_THROW(h.At(a + 5, 4), EPSException);  // runs off the end
  EXPECT_THROW(h.At(a + 8, 1), EPSException);  // the gap
  EXPECT_THROW(h.At(0, 1), EPSException);
  EXPECT_THROW(h.At(0xFFFFFFF0u, 1), EPSException);
  const uint32_t p = h.NewPChar("abc");
  EXPECT_EQ(h.ReadPChar(p + 1), "bc");
  h.At(p + 3, 1)[0] = 'd';  // the terminator overwritten: reading must stop at the block end
  EXPECT_THROW(h.ReadPChar(p), EPSException);
  const uint32_t r = h.Realloc(a, 16);
  EXPECT_EQ(h.At(r + 7, 1)[0], 0x5A);
  EXPECT_THROW(h.At(a, 1), EPSException);  // the old block is gone
  h.Free(r);
  EXPECT_THROW(h.Free(r), EPSException);   // freed twice
  EXPECT_THROW(h.Free(b + 1), EPSException);
  EXPECT_EQ(h.BytesInUse(), 8 + 4);
}

TEST(ScriptHeap, MemoryLimitEndsTheCall) {
  pascalscript::TPSExec exec;
  exec.Limits().maxMemory = 1 << 20;
  ScriptHeap& h = ScriptCallContext::Of(exec).Heap();
  EXPECT_NE(h.Alloc(1 << 19), 0u);
  EXPECT_THROW(h.Alloc((1 << 19) + 1), pascalscript::EPSAbort);
}

TEST(ScriptHeap, ManyTinyBlocksCountTheirBookkeeping) {
  pascalscript::TPSExec exec;
  exec.Limits().maxMemory = 1 << 20;
  ScriptHeap& h = ScriptCallContext::Of(exec).Heap();
  int made = 0;
  try {
    for (; made < 1 << 20; ++made) h.Alloc(1);
  } catch (const pascalscript::EPSAbort&) {
  }
  EXPECT_GT(made, 1000);
  EXPECT_LT(made, (1 << 20) / ScriptHeap::kBlockOverhead);
}

// A call's scratch folder lives only in the program's own temporary folder, under a marked name
// the start can tell from a user's folder; with no such folder the call has none, rather than
// one in a folder every user shares.
TEST(ScriptCallContext, TheScratchFolderIsAMarkedFolderInTheProgramsOwnTemporaryFolder) {
  test::ScratchHome home;
  const std::string own = GetDefaultTempFolder();
  ASSERT_FALSE(own.empty());
  std::string scratch;
  {
    pascalscript::TPSExec exec;
    scratch = ScriptCallContext::Of(exec).ScratchFolder();
    ASSERT_FALSE(scratch.empty());
    EXPECT_EQ(scratch.rfind(own + ScriptCallContext::kScratchFolderPrefix, 0), 0u) << scratch;
    EXPECT_EQ(scratch.size(), own.size() + std::string(ScriptCallContext::kScratchFolderPrefix).size() + 6);
  }
  EXPECT_FALSE(std::filesystem::exists(scratch));

  home.SetEnv("XDG_CACHE_HOME", home.Put("not-a-folder", "x"));
  ASSERT_EQ(GetDefaultTempFolder(), "");
  pascalscript::TPSExec exec;
  EXPECT_EQ(ScriptCallContext::Of(exec).ScratchFolder(), "");
  std::string real;
  EXPECT_FALSE(ScriptCallContext::Of(exec).ResolvePath(u"f.txt", real));
}

TEST(ScriptCallContext, PathsStayInTheScratchFolderWhichGoesWithTheCall) {
  test::ScratchHome home;
  std::string scratch;
  {
    pascalscript::TPSExec exec;
    ScriptCallContext& cx = ScriptCallContext::Of(exec);
    cx.SetScratchParent(home.Root());
    scratch = cx.ScratchFolder();
    ASSERT_FALSE(scratch.empty());
    EXPECT_EQ(scratch.rfind(home.Root(), 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(scratch.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string real;
    EXPECT_TRUE(cx.ResolvePath(u"a/b/../c.txt", real));
    EXPECT_EQ(real, scratch + "/a/c.txt");
    EXPECT_TRUE(cx.ResolvePath(u"", real) == false);
    EXPECT_FALSE(cx.ResolvePath(u"../x", real));
    EXPECT_FALSE(cx.ResolvePath(u"/etc/passwd", real));
    EXPECT_FALSE(cx.ResolvePath(u"a/../../x", real));
    EXPECT_FALSE(cx.ResolvePath(std::u16string(u"a\0b", 3), real));
    // A sibling whose name starts with the scratch folder's name is still outside.
    EXPECT_FALSE(cx.ResolvePath(Utf8ToUtf16(scratch + "x/f"), real));
    std::filesystem::create_directory(scratch + "/sub");
    EXPECT_TRUE(cx.SetCurrentDir(u"sub"));
    EXPECT_EQ(Utf16ToUtf8(cx.CurrentDir()), scratch + "/sub");
    EXPECT_TRUE(cx.ResolvePath(u"f", real));
    EXPECT_EQ(real, scratch + "/sub/f");
    EXPECT_FALSE(cx.SetCurrentDir(u"/tmp"));
    EXPECT_FALSE(cx.SetCurrentDir(u"missing"));
    test::WriteTextFile(scratch + "/sub/f", "x");
  }
  EXPECT_FALSE(std::filesystem::exists(scratch));
}

namespace {

size_t EntriesIn(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

}  // namespace

// Hostile site functions end as calls over their limits, with their scratch folder gone: every
// file and folder counts at least 4 KiB against the folder's room however it is made, and a
// call that never ends stops after its processor time.
TEST(ScriptCallContext, HostileFunctionsEndAsCallsOverTheirLimits) {
  static const char* const kSource = R"(
function FoldersInALoop: string;
var I: Integer;
begin
  I := 0;
  while True do begin CreateDir('d' + IntToStr(I)); I := I + 1; end;
end;
function MkDirInALoop: string;
var I: Integer;
begin
  for I := 1 to 10000000 do MkDir('d' + IntToStr(I));
end;
function NestedFolders: string;
var I, J: Integer; P: string;
begin
  for I := 1 to 10000000 do begin
    P := 'n' + IntToStr(I);
    for J := 1 to 100 do P := P + '/n';
    ForceDirectories(P);
  end;
end;
function EmptyFiles: string;
var I: Integer; F: TFileStream;
begin
  for I := 1 to 10000000 do begin F := TFileStream.Create('f' + IntToStr(I), fmCreate); F.Free; end;
end;
function EmptyListsSaved: string;
var I: Integer; L: TStringList;
begin
  L := TStringList.Create;
  for I := 1 to 10000000 do L.SaveToFile('l' + IntToStr(I));
end;
function FoldersMadeAndRenamed: string;
var I: Integer;
begin
  for I := 1 to 10000000 do begin CreateDir('new'); RenameFile('new', 'r' + IntToStr(I)); end;
end;
function EndlessLoop: string;
var I: Integer;
begin
  I := 0;
  CreateDir('work');
  while True do I := I + 1;
end;
)";
  test::ScratchHome home(test::ManyFilesBase());
  constexpr int64_t kRoom = int64_t{8} << 20;
  struct Case {
    const char* function;
    const char* ending;
  } cases[] = {
      {"FoldersInALoop", "script's files hold more than 8 MiB"},
      {"MkDirInALoop", "script's files hold more than 8 MiB"},
      {"NestedFolders", "script's files hold more than 8 MiB"},
      {"EmptyFiles", "script's files hold more than 8 MiB"},
      {"EmptyListsSaved", "script's files hold more than 8 MiB"},
      {"FoldersMadeAndRenamed", "script's files hold more than 8 MiB"},
      {"EndlessLoop", "script used more than 100 ms of processor time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    size_t entries = 0;
    const classestest::Outcome o = classestest::Run(
        kSource, c.function, {}, home.Root(), [&](pascalscript::TPSExec& e) { entries = EntriesIn(ScriptCallContext::Of(e).ScratchFolder()); },
        [&](pascalscript::TPSExec& e) {
          ScriptCallContext::Of(e).SetScratchLimit(kRoom);
          // The safety net of the file rows, and the limit of the last one.
          e.Limits().maxProcessorTime = std::chrono::milliseconds(std::string(c.function) == "EndlessLoop" ? 100 : 5000);
        });
    ASSERT_TRUE(o.compileError.empty() && o.loadError.empty()) << o.compileError << o.loadError;
    EXPECT_FALSE(o.ran);
    EXPECT_TRUE(o.overLimit);
    EXPECT_EQ(o.limit, std::string(c.function) == "EndlessLoop" ? pascalscript::TPSLimitKind::Time : pascalscript::TPSLimitKind::Files);
    EXPECT_EQ(o.runError, c.ending);
    EXPECT_LE(entries, static_cast<size_t>(kRoom / ScriptCallContext::kEntryCost));
    ASSERT_FALSE(o.scratch.empty());
    EXPECT_FALSE(std::filesystem::exists(o.scratch));
  }
}

// Folders nest at most 256 levels below the scratch folder, however they are made: beyond, the
// routine fails as it fails for any path it cannot make.
TEST(ScriptCallContext, FoldersNestAtMostTheirDepth) {
  static const char* const kSource = R"(
function Chain(N: Integer): string;
var I: Integer;
begin
  Result := 'a';
  for I := 2 to N do Result := Result + '/a';
end;
function Force(N: Integer): string;
begin
  if ForceDirectories(Chain(N)) then Result := 'made' else Result := 'refused';
end;
function Create(N: Integer): string;
begin
  ForceDirectories(Chain(N - 1));
  if CreateDir(Chain(N)) then Result := 'made' else Result := 'refused';
end;
function StepDown(N: Integer): string;
var I: Integer;
begin
  I := 0;
  while CreateDir('a') and SetCurrentDir('a') do I := I + 1;
  Result := IntToStr(I);
end;
function Move(N: Integer): string;
begin
  ForceDirectories('tree/' + Chain(200));
  ForceDirectories(Chain(N));
  if RenameFile('tree', Chain(N) + '/tree') then Result := 'moved' else Result := 'refused';
end;
)";
  test::ScratchHome home(test::ManyFilesBase());
  struct Case {
    const char* function;
    int32_t levels;
    const char* result;
  } cases[] = {
      {"Force", 256, "made"},
      {"Force", 257, "refused"},
      {"Force", 3000, "refused"},
      {"Create", 256, "made"},
      {"Create", 257, "refused"},
      {"StepDown", 0, "256"},
      {"Move", 55, "moved"},   // the tree's deepest folder lands at level 55 + 201 = 256
      {"Move", 56, "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.levels));
    const classestest::Outcome o = classestest::Run(kSource, c.function, {Variant(c.levels)}, home.Root());
    ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
    EXPECT_EQ(classestest::Text(o), c.result);
    EXPECT_FALSE(std::filesystem::exists(o.scratch));
  }
}

namespace {

constexpr const char* kSmallDiskVariable = "RW_TEST_SMALL_DISK";

// Runs the test TEST again in a copy of this program inside a user and mount namespace of its
// own, where a tmpfs of MEGABYTES MiB is mounted at FOLDER: a disk that really fills up. The
// copy finds FOLDER in kSmallDiskVariable. False when namespaces are not available here.
bool RunOnSmallDisk(const std::string& test, const std::string& folder, int megabytes, int& status) {
  if (std::system("unshare -Urm true >/dev/null 2>&1") != 0) return false;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string size = "size=" + std::to_string(megabytes) + "m";
  const std::string filter = "--gtest_filter=" + test;
  const char* argv[] = {"unshare", "-Urm", "sh", "-c",
                        "mount -t tmpfs -o \"$1\" tmpfs \"$2\" && exec env -u GTEST_OUTPUT \"$3=$2\" \"$4\" \"$5\"",
                        "sh", size.c_str(), folder.c_str(), kSmallDiskVariable, self.c_str(), filter.c_str(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "unshare", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

// Whole files saved by a script count against the scratch folder's room before they are
// written: on a disk that holds exactly the room, the save past it stops the call as over its
// limit, where a save charged after writing would first fill the disk and fail there.
TEST(ScriptCallContext, SavedFilesAreChargedBeforeTheyReachTheDisk) {
  static const char* const kSource = R"(
function StreamSaved: string;
var M: TMemoryStream; P: Pointer; I: Integer;
begin
  M := TMemoryStream.Create;
  GetMem(P, 3145728);
  M.WriteBuffer(P, 3145728);
  for I := 1 to 5 do M.SaveToFile('stream' + IntToStr(I));
  Result := 'all saved';
end;
function ListSaved: string;
var L: TStringList; S: string; I: Integer;
begin
  S := 'x';
  for I := 1 to 21 do S := S + S;
  L := TStringList.Create;
  L.Add(S);
  for I := 1 to 5 do L.SaveToFile('list' + IntToStr(I));
  Result := 'all saved';
end;
)";
  constexpr int kRoomMiB = 8;
  const char* disk = std::getenv(kSmallDiskVariable);
  if (!disk) {
    test::ScratchHome home;
    const std::string folder = home.Path("disk");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    int status = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!RunOnSmallDisk(std::string(info->test_suite_name()) + "." + info->name(), folder, kRoomMiB, status))
      GTEST_SKIP() << "no user and mount namespaces here for a small disk";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run on the small disk failed";
    return;
  }
  for (const char* function : {"StreamSaved", "ListSaved"}) {
    SCOPED_TRACE(function);
    std::set<std::string> left;
    const classestest::Outcome o = classestest::Run(
        kSource, function, {}, disk,
        [&](pascalscript::TPSExec& e) {
          for (const auto& f : std::filesystem::directory_iterator(ScriptCallContext::Of(e).ScratchFolder()))
            left.insert(f.path().filename().string());
        },
        [&](pascalscript::TPSExec& e) { ScriptCallContext::Of(e).SetScratchLimit(int64_t{kRoomMiB} << 20); });
    ASSERT_TRUE(o.compileError.empty() && o.loadError.empty()) << o.compileError << o.loadError;
    EXPECT_FALSE(o.ran);
    EXPECT_TRUE(o.overLimit) << o.runError;
    EXPECT_EQ(o.limit, pascalscript::TPSLimitKind::Files);
    EXPECT_EQ(o.runError, "script's files hold more than 8 MiB");
    // The saves that fitted stay whole; the one that did not left nothing.
    const std::set<std::string> whole = std::string(function) == "StreamSaved" ? std::set<std::string>{"stream1", "stream2"}
                                                                            : std::set<std::string>{"list1", "list2", "list3"};
    EXPECT_EQ(left, whole);
  }
}

// A call holds at most 256 files open at once, file streams and handle streams alike: past
// that, opening fails as it fails for a file that cannot be opened, which the script can catch,
// and closing one makes room for the next.
TEST(ScriptCallContext, ACallHoldsAtMost256OpenFiles) {
  static const char* const kSource = R"(
function OpenMany: string;
var I, Opened: Integer; Files: array of TFileStream; L: TStringList; Why, HandleWhy, LoadWhy: string;
begin
  SetLength(Files, 300);
  Opened := 0;
  for I := 0 to 299 do
    try
      Files[I] := TFileStream.Create('f' + IntToStr(I), fmCreate);
      Opened := Opened + 1;
    except
      Why := ExceptionParam;
    end;
  try THandleStream.Create(Files[0].Handle); except HandleWhy := ExceptionParam; end;
  L := TStringList.Create;
  try L.LoadFromFile('f1'); except LoadWhy := ExceptionParam; end;
  Files[0].Free;
  Files[2].Free;
  Files[0] := TFileStream.Create('again', fmCreate);
  L.LoadFromFile('f1');
  Result := IntToStr(Opened) + '|' + Why + '|' + HandleWhy + '|' + LoadWhy;
end;
)";
  test::ScratchHome home;
  const classestest::Outcome o = classestest::Run(kSource, "OpenMany", {}, home.Root());
  ASSERT_TRUE(o.compileError.empty() && o.loadError.empty()) << o.compileError << o.loadError;
  ASSERT_TRUE(o.ran) << o.runError;
  EXPECT_EQ(classestest::Text(o),
            "256|Cannot create file \"f299\". Too many open files|Too many open files|"
            "Cannot open file \"f1\". Too many open files");
  EXPECT_EQ(o.liveAfter, 0u);
}
