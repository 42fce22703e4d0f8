#pragma once
// What one script call owns besides the engine's own values: a checked heap that stands for
// raw memory, a scratch folder with a current directory inside it, the random generator and
// the format settings. Site scripts come from a downloaded catalogue, so nothing they do may
// reach the program's memory, the user's files or another call's state.
//
// One context lives in each executer (one executer per call) and goes with it:
//
//   pascalscript::TPSExec exec;
//   ScriptCallContext& cx = ScriptCallContext::Of(exec);   // created on first use
//   cx.SetScratchParent(tempFolder);                        // optional, before the call runs
//   ... bound routines reach the same object through ScriptCallContext::Of(exec) ...
//   // the scratch folder and everything in it is deleted with the executer
//
// Library routines take `pascalscript::TPSExec&` as a context parameter (the binder passes
// it without a script argument) and call ScriptCallContext::Of on it.

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace pascalscript {
class TPSExec;
class TObject;
}  // namespace pascalscript

namespace reelwink {

// Raw memory of one call. A script Pointer is a 32-bit address into this heap, never a real
// address: every read and write is checked against the block it falls in, and an address
// outside every live block raises a script exception ("Access violation at address ...").
// Object addresses (from _Pointer) lie in a range of their own that holds no memory.
class ScriptHeap {
 public:
  explicit ScriptHeap(pascalscript::TPSExec* exec = nullptr) : exec_(exec) {}

  // A new block of Size bytes (zero-filled); 0 for a size of 0 or less. Ends the call when
  // the call's memory limit would be passed.
  uint32_t Alloc(int64_t size);
  // Frees the block that starts at P; 0 does nothing. Raises for any other address.
  void Free(uint32_t p);
  // Resizes the block at P keeping its bytes (P = 0: a new block; Size <= 0: frees, gives 0).
  uint32_t Realloc(uint32_t p, int64_t size);

  // Len bytes at P inside one live block, or a script exception.
  uint8_t* At(uint32_t p, uint64_t len);
  // The zero-terminated bytes at P (P = 0 gives ""). Raises when no zero ends them in the block.
  std::string ReadPChar(uint32_t p);
  // The bytes at P up to a zero or the end of its block (P = 0 gives ""); raises only when P
  // lies in no block. For PChar values made from an address, whose text may be unfinished.
  std::string PeekPChar(uint32_t p);
  // A new block holding S and a terminating zero.
  uint32_t NewPChar(std::string_view s);
  // Size of the block that starts at P, or -1.
  int64_t BlockSize(uint32_t p) const;
  int64_t BytesInUse() const { return used_; }

  // Object addresses: a stable number per object of this call, and back.
  uint32_t AddressOf(pascalscript::TObject* o);
  pascalscript::TObject* ObjectAt(uint32_t p);

  // Addresses that name a class's type information (member "") or one of its methods:
  // stable within the call, in a range of their own that holds no memory.
  uint32_t SymbolAddress(const void* owner, const std::string& member);
  // What an address from SymbolAddress names, or nullptr.
  const std::pair<const void*, std::string>* SymbolAt(uint32_t p) const;

  static constexpr uint32_t kFirstAddress = 0x00010000;
  static constexpr uint32_t kObjectBase = 0xC0000000;
  static constexpr uint32_t kSymbolBase = 0xF0000000;
  static constexpr int64_t kBlockOverhead = 64;  // bytes of bookkeeping counted per block

 private:
  [[noreturn]] static void accessViolation(uint32_t p);
  std::string textAt(uint32_t p, bool needZero);
  uint32_t place(uint64_t size);

  pascalscript::TPSExec* exec_;
  std::map<uint32_t, std::vector<uint8_t>> blocks_;  // by base address
  uint32_t next_ = kFirstAddress;
  int64_t used_ = 0;
  std::unordered_map<int64_t, uint32_t> objAddr_;  // object handle -> address
  std::unordered_map<uint32_t, int64_t> addrObj_;
  std::vector<std::pair<const void*, std::string>> symbols_;  // address kSymbolBase + 16 * (index + 1)
};

class ScriptCallContext {
 public:
  explicit ScriptCallContext(pascalscript::TPSExec* exec = nullptr);
  ~ScriptCallContext();
  ScriptCallContext(const ScriptCallContext&) = delete;
  ScriptCallContext& operator=(const ScriptCallContext&) = delete;

  // The context of the call that EXEC runs, created on first use.
  static ScriptCallContext& Of(pascalscript::TPSExec& exec);

  ScriptHeap& Heap() { return heap_; }

  // Number and date text of this call; starts as the user's settings.
  TFormatSettings FormatSettings;

  // The call's random generator (seeded from the clock by Randomize only).
  std::mt19937& Random();

  // The folder the scratch folder is made in (default: the program's own temporary folder;
  // tests choose another). Takes effect before the scratch folder is first used.
  void SetScratchParent(std::string folder) { parent_ = std::move(folder); }
  // The scratch folder, made (mode 0700) on first use, named kScratchFolderPrefix and six
  // random letters or digits; without a trailing "/". Its parent is claimed for this process
  // (ClaimTempFolder), so another process's start leaves it alone. "" when it cannot be made
  // (never in a shared folder such as /tmp), and then every path is refused.
  const std::string& ScratchFolder();
  static constexpr const char* kScratchFolderPrefix = ".reelwink-script-";
  // Removes the scratch folders that calls cut short by a kill left in Folder (and only those:
  // the folders of this process's calls stay, even those made while it runs), without following
  // symbolic links; gives how many went. For a start that holds the only claim on Folder.
  static int RemoveLeftoverScratchFolders(const std::string& Folder);
  // The same on a thread of its own, beside the work: a killed call can leave millions of
  // entries, and neither a start nor a quit waits for them.
  static void StartRemovingLeftoverScratchFolders(const std::string& Folder);
  bool HasScratchFolder() const { return !scratch_.empty(); }

  // A script path as a real path inside the scratch folder: relative paths are taken from
  // the current directory, "." and ".." are resolved by their names. False when the result
  // lies outside the scratch folder (or the path holds a zero byte).
  bool ResolvePath(std::u16string_view scriptPath, std::string& realPath);
  // The current directory as scripts see it (starts as the scratch folder).
  std::u16string CurrentDir();
  // Changes the current directory to an existing folder inside the scratch folder.
  bool SetCurrentDir(std::u16string_view scriptPath);

  // The program's command line (ParamStr 0 is the executable), the same for every call.
  static const std::vector<std::u16string>& CommandLine();

  // What the call's files may hold in all: the scratch folder holds at most this many bytes.
  static constexpr int64_t kMaxScratch = int64_t{256} << 20;
  // What each file and folder counts at least, empty ones too: a loop that makes folders or
  // empty files would otherwise fill the disk for nothing.
  static constexpr int64_t kEntryCost = 4096;
  // How deep folders nest below the scratch folder: a tree within it is measured and removed
  // with a bounded number of open descriptors.
  static constexpr int kMaxScratchDepth = 256;
  // The room of this call's scratch folder: kMaxScratch unless a test chooses less.
  void SetScratchLimit(int64_t bytes) { maxScratch_ = bytes; }
  // Bytes about to be added to the call's files (nothing for 0 or less). Past the limit,
  // the folder is measured again (deleted and shortened files give room back) and, still
  // past it, the call ends (pascalscript::EPSLimit).
  void ChargeScratch(int64_t bytes);
  // Makes the folder RealPath (inside the scratch folder, from ResolvePath), counted as
  // kEntryCost. False when something is there already, when it would lie deeper than
  // kMaxScratchDepth, or when it cannot be made.
  bool MakeFolder(const std::string& realPath);
  // Counts a file about to be made at RealPath; nothing when something is there already.
  void ChargeNewFile(const std::string& realPath);
  // Whether renaming From to To keeps every folder within kMaxScratchDepth.
  bool MayMove(const std::string& fromPath, const std::string& toPath);
  // Descriptors of the files the call's streams hold open: the only ones a handle stream may
  // take, and counted as scratch space while open, even when their names are gone.
  std::set<int>& OpenFiles() { return openFiles_; }
  // How many files a call may hold open at once: the descriptors are the process's, shared
  // with the downloads running beside the call.
  static constexpr size_t kMaxOpenFiles = 256;

 private:
  // Levels of RealPath below the scratch folder (the folder itself is 0).
  int depthOf(const std::string& realPath) const;

  pascalscript::TPSExec* exec_;
  ScriptHeap heap_;
  std::mt19937 ownRandom_{5489u};
  std::string parent_;
  std::string scratch_;
  bool scratchTried_ = false;
  std::string cwd_;  // real path, inside scratch_
  std::set<int> openFiles_;
  int64_t scratchUsed_ = 0;  // at least what the scratch folder holds; measured when it seems full
  int64_t maxScratch_ = kMaxScratch;
};

// Lexically normal form of an absolute path: no "." or ".." parts, no doubled or trailing
// "/". "" when ".." climbs above the root.
std::string NormalizeAbsolutePath(std::string_view path);

}  // namespace reelwink
