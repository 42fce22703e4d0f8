/*
 * Holds one script call's sandbox state. ScriptHeap simulates raw memory as a map of byte blocks
 * keyed by 32-bit base addresses below kObjectBase, hands out separate address ranges for objects
 * and symbols, and charges blocks to the executer's memory limit. ScriptCallContext is created
 * lazily per executer through its State slot and makes the scratch folder on first use. It maps
 * script paths into that folder and charges new files and folders against the scratch limit,
 * measuring the tree again only when the running count looks full. A process-wide set of scratch
 * folder names, guarded by a mutex, lets leftover removal skip folders this process made.
 */
#include "scripting/ScriptCallContext.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/FileUtils.h"
#include "platform/pascalscript/Exec.h"
#include "platform/rtl/WideString.h"

namespace reelwink {

using pascalscript::EPSException;
using pascalscript::TPSExec;

// ======================================================================= heap
void ScriptHeap::accessViolation(uint32_t p) {
  char buf[64];
  // %08X prints eight hex digits, so address 0x10 reads 00000010.
  std::snprintf(buf, sizeof buf, "Access violation at address %08X", static_cast<unsigned>(p));
  throw EPSException(pascalscript::erException, Ascii16(buf));
}

uint32_t ScriptHeap::place(uint64_t size) {
  // Blocks sit 16-byte aligned with a gap of at least 16 bytes, so running off one block
  // never lands in the next. Addresses are handed out upwards; once the range is used up the
  // first gap that fits is taken.
  const uint64_t need = ((size + 15) & ~uint64_t{15}) + 16;
  // For example, Size 20 rounds up to 32, and the 16-byte gap makes Need 48, so the next block
  // starts 48 bytes later.
  if (uint64_t{next_} + need <= kObjectBase) {
    const uint32_t p = next_;
    next_ = static_cast<uint32_t>(next_ + need);
    return p;
  }
  // This fallback is a first-fit scan over blocks_ in address order. From is the first address
  // past the previous block and its gap, and the first hole of Need bytes before a block's base is
  // taken.
  uint64_t from = kFirstAddress;
  for (const auto& [base, bytes] : blocks_) {
    if (base >= from + need) return static_cast<uint32_t>(from);
    from = base + ((bytes.size() + 15) & ~uint64_t{15}) + 16;
  }
  // Room after the last block, up to kObjectBase, also counts. Otherwise the allocation fails as
  // out of memory.
  if (from + need <= kObjectBase) return static_cast<uint32_t>(from);
  throw EPSException(pascalscript::erOutOfMemory, u"Out of memory");
}

uint32_t ScriptHeap::Alloc(int64_t size) {
  if (size <= 0) return 0;
  // Sizes of 4 GiB or more can never fit the 32-bit address range, so they fail before the limit
  // is consulted.
  if (size >= int64_t{1} << 32) throw EPSException(pascalscript::erOutOfMemory, u"Out of memory");
  // Counted with the call's strings and arrays, each block with its bookkeeping, so that many
  // tiny blocks cannot outgrow the limit either.
  if (exec_) exec_->ensure(used_ + size + kBlockOverhead * static_cast<int64_t>(blocks_.size() + 1));
  // Ensure runs before the block is placed, so the heap is untouched when the size is refused.
  const uint32_t p = place(static_cast<uint64_t>(size));
  blocks_[p].assign(static_cast<size_t>(size), 0);
  used_ += size;
  return p;
}

void ScriptHeap::Free(uint32_t p) {
  if (p == 0) return;
  auto it = blocks_.find(p);
  if (it == blocks_.end()) throw EPSException(pascalscript::erException, u"Invalid pointer operation");
  // The block's size leaves used_, so the call's later allocations have that much room again.
  used_ -= static_cast<int64_t>(it->second.size());
  blocks_.erase(it);
}

uint32_t ScriptHeap::Realloc(uint32_t p, int64_t size) {
  if (p == 0) return Alloc(size);
  auto it = blocks_.find(p);
  if (it == blocks_.end()) throw EPSException(pascalscript::erException, u"Invalid pointer operation");
  if (size <= 0) {
    Free(p);
    return 0;
  }
  // The block always moves: a new block is allocated, the smaller of the two sizes is copied, and
  // the old block is freed. The result therefore differs from P, and both blocks count against the
  // limit while the copy is made.
  std::vector<uint8_t> old = it->second;
  const uint32_t q = Alloc(size);
  std::vector<uint8_t>& nb = blocks_[q];
  std::memcpy(nb.data(), old.data(), std::min(nb.size(), old.size()));
  Free(p);
  return q;
}

uint8_t* ScriptHeap::At(uint32_t p, uint64_t len) {
  // Upper_bound finds the first block above P. The block before it is the only one that can
  // contain P.
  auto it = blocks_.upper_bound(p);
  if (it == blocks_.begin()) accessViolation(p);
  --it;
  const uint64_t off = p - it->first;
  // Len 0 accepts P one past the end (offset 10 of a 10-byte block), while any other length must
  // fit wholly inside. Addresses in the gap after a block resolve to that block and fault.
  if (off + len > it->second.size() || (len == 0 && off > it->second.size())) accessViolation(p);
  return it->second.data() + off;
}

std::string ScriptHeap::textAt(uint32_t p, bool needZero) {
  if (p == 0) return {};
  auto it = blocks_.upper_bound(p);
  if (it == blocks_.begin()) accessViolation(p);
  --it;
  const std::vector<uint8_t>& b = it->second;
  const size_t off = p - it->first;
  // With needZero, an offset at the block's end is refused outright. Otherwise it yields "".
  if (off > b.size() || (needZero && off == b.size())) accessViolation(p);
  const uint8_t* from = b.data() + off;
  const void* z = std::memchr(from, 0, b.size() - off);
  // The fault is reported at the first byte past the block, where the missing terminator would
  // have been read.
  if (!z && needZero) accessViolation(static_cast<uint32_t>(it->first + b.size()));
  const size_t n = z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - from) : b.size() - off;
  return std::string(reinterpret_cast<const char*>(from), n);
}

std::string ScriptHeap::ReadPChar(uint32_t p) { return textAt(p, true); }

std::string ScriptHeap::PeekPChar(uint32_t p) { return textAt(p, false); }

uint32_t ScriptHeap::NewPChar(std::string_view s) {
  // Alloc zero-fills, so the terminator is already in place and only the text is copied. An empty
  // S gets a one-byte block holding just the zero.
  const uint32_t p = Alloc(static_cast<int64_t>(s.size()) + 1);
  if (!s.empty()) std::memcpy(At(p, s.size()), s.data(), s.size());
  return p;
}

int64_t ScriptHeap::BlockSize(uint32_t p) const {
  auto it = blocks_.find(p);
  return it == blocks_.end() ? -1 : static_cast<int64_t>(it->second.size());
}

uint32_t ScriptHeap::AddressOf(pascalscript::TObject* o) {
  if (!o || !exec_) return 0;
  // Addresses are keyed by the executer's handle for the object, so one object keeps one address
  // for the whole call.
  const int64_t h = exec_->HandleOf(o, false);
  auto it = objAddr_.find(h);
  if (it != objAddr_.end()) return it->second;
  // The nth distinct object gets kObjectBase + 16 * n: first 0xC0000010, then 0xC0000020, up to
  // kSymbolBase.
  const uint64_t a64 = kObjectBase + uint64_t{16} * (objAddr_.size() + 1);
  const auto a = static_cast<uint32_t>(a64);
  if (a64 >= kSymbolBase) throw EPSException(pascalscript::erOutOfMemory, u"Out of memory");
  objAddr_[h] = a;
  addrObj_[a] = h;
  return a;
}

uint32_t ScriptHeap::SymbolAddress(const void* owner, const std::string& member) {
  size_t i = 0;
  while (i < symbols_.size() && !(symbols_[i].first == owner && symbols_[i].second == member)) ++i;
  if (i == symbols_.size()) {
    if (i >= (uint64_t{0xFFFFFFFF} - kSymbolBase) / 16 - 1) throw EPSException(pascalscript::erOutOfMemory, u"Out of memory");
    symbols_.emplace_back(owner, member);
  }
  return kSymbolBase + 16 * static_cast<uint32_t>(i + 1);
}

const std::pair<const void*, std::string>* ScriptHeap::SymbolAt(uint32_t p) const {
  // Only exact multiples of 16 above kSymbolBase map back. KSymbolBase itself and the addresses in
  // between give nullptr.
  if (p <= kSymbolBase || (p - kSymbolBase) % 16 != 0) return nullptr;
  const size_t i = (p - kSymbolBase) / 16 - 1;
  return i < symbols_.size() ? &symbols_[i] : nullptr;
}

pascalscript::TObject* ScriptHeap::ObjectAt(uint32_t p) {
  if (p == 0) return nullptr;
  auto it = addrObj_.find(p);
  // An address never handed out faults like a bad pointer. One whose object has since been freed
  // raises a null-pointer exception instead.
  if (it == addrObj_.end() || !exec_) accessViolation(p);
  pascalscript::TObject* o = exec_->ObjectOf(it->second);
  if (!o) throw EPSException(pascalscript::erNullPointerException, u"Object was freed");
  return o;
}

// ======================================================================= paths
std::string NormalizeAbsolutePath(std::string_view path) {
  // Empty or relative paths give "".
  if (path.empty() || path[0] != '/') return {};
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    const std::string_view part = path.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "/a/../.." climbs above the root and gives "", while "//a/./b/" gives "/a/b".
      if (parts.empty()) return {};
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string r;
  for (auto p : parts) {
    r += '/';
    r += p;
  }
  // When every part cancels, as in "/a/..", the result is "/".
  return r.empty() ? "/" : r;
}

// ======================================================================= context
namespace {

struct ContextSlot {
  std::unique_ptr<ScriptCallContext> cx;
};

std::vector<std::u16string> readCommandLine() {
  std::vector<std::u16string> args;
  // The file is split at its zero bytes, one argument each. The final zero ends the loop without
  // adding an empty argument.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t i = 0;
  while (i < all.size()) {
    const size_t z = all.find('\0', i);
    const size_t e = z == std::string::npos ? all.size() : z;
    args.push_back(Utf8ToUtf16(std::string_view(all).substr(i, e - i)));
    i = e + 1;
  }
  std::error_code ec;
  // Argument 0 is replaced by the resolved executable path when the link can be read, and it is
  // added if the command line was empty.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    if (args.empty()) args.emplace_back();
    args[0] = Utf8ToUtf16(exe.string());
  }
  return args;
}

// The names of the scratch folders this process made, which are no leftovers. Never destroyed:
// a removal of leftovers may still run while the process ends.
std::mutex& OwnScratchNamesLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::set<std::string>& OwnScratchNames() {
  static auto* names = new std::set<std::string>;
  return *names;
}

}  // namespace

ScriptCallContext::ScriptCallContext(TPSExec* exec)
    : FormatSettings(ProcessFormatSettings()), exec_(exec), heap_(exec) {}

ScriptCallContext::~ScriptCallContext() {
  if (!scratch_.empty()) {
    std::error_code ec;
    // The error_code overload swallows failures, so the destructor never throws.
    std::filesystem::remove_all(scratch_, ec);
  }
}

ScriptCallContext& ScriptCallContext::Of(TPSExec& exec) {
  // The executer holds one ContextSlot. The context is made on the first Of and is reused for the
  // rest of the call.
  ContextSlot& s = exec.State<ContextSlot>();
  if (!s.cx) s.cx = std::make_unique<ScriptCallContext>(&exec);
  return *s.cx;
}

// The executer's generator is used when one is attached. A detached context falls back to its own
// fixed-seed generator.
std::mt19937& ScriptCallContext::Random() { return exec_ ? exec_->RandomGenerator() : ownRandom_; }

const std::string& ScriptCallContext::ScratchFolder() {
  // There is only one attempt per context. After a failure, "" is returned from then on, and every
  // path is refused.
  if (scratchTried_) return scratch_;
  scratchTried_ = true;
  std::string parent = parent_.empty() ? GetDefaultTempFolder() : parent_;
  if (parent.empty()) return scratch_;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  ClaimTempFolder(parent);
  std::string templ = parent + "/" + kScratchFolderPrefix + "XXXXXX";
  // Made and noted at once, so a removal of leftovers running beside the call never takes it.
  std::lock_guard lock(OwnScratchNamesLock());
  if (mkdtemp(templ.data())) {
    OwnScratchNames().insert(templ.substr(templ.rfind('/') + 1));
    scratch_ = NormalizeAbsolutePath(templ);
    // The current directory starts at the scratch folder itself.
    cwd_ = scratch_;
  }
  return scratch_;
}

int ScriptCallContext::RemoveLeftoverScratchFolders(const std::string& Folder) {
  // The predicate keeps any folder whose name this process noted. It takes the same lock that
  // ScratchFolder holds across mkdtemp and the insert.
  return RemoveLeftovers(Folder, kScratchFolderPrefix, 6, "", TLeftoverKind::Folder, [](std::string_view name) {
    std::lock_guard lock(OwnScratchNamesLock());
    return OwnScratchNames().count(std::string(name)) != 0;
  });
}

void ScriptCallContext::StartRemovingLeftoverScratchFolders(const std::string& Folder) {
  // The thread is detached: Folder is copied into it, and the name set and its lock are never
  // destroyed, so the thread may outlive its caller.
  std::thread([Folder] { RemoveLeftoverScratchFolders(Folder); }).detach();
}

bool ScriptCallContext::ResolvePath(std::u16string_view scriptPath, std::string& realPath) {
  const std::string& root = ScratchFolder();
  if (root.empty()) return false;
  std::string p = Utf16ToUtf8(scriptPath);
  // A zero byte would cut the path short in the system calls.
  if (p.empty() || p.find('\0') != std::string::npos) return false;
  if (p[0] != '/') p = cwd_ + "/" + p;
  std::string n = NormalizeAbsolutePath(p);
  // The prefix is compared with a slash appended. With root "/r/s", both "/r/s" and "/r/s/x" pass,
  // but "/r/sx" fails.
  if (n.empty() || (n != root && n.compare(0, root.size() + 1, root + "/") != 0)) return false;
  realPath = std::move(n);
  return true;
}

std::u16string ScriptCallContext::CurrentDir() {
  // This makes the scratch folder first, so cwd_ is set. CurrentDir gives "" if the folder cannot
  // be made.
  ScratchFolder();
  return Utf8ToUtf16(cwd_);
}

bool ScriptCallContext::SetCurrentDir(std::u16string_view scriptPath) {
  std::string real;
  if (!ResolvePath(scriptPath, real)) return false;
  struct stat st;
  // Lstat is used, so a symbolic link to a folder is not taken as a folder.
  if (lstat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  cwd_ = real;
  return true;
}

namespace {

int64_t entryCost(const struct stat& st) {
  // Regular files count their size but at least kEntryCost: a 10-byte file counts 4,096 and a
  // 10,000-byte file counts 10,000. Anything else counts kEntryCost.
  return S_ISREG(st.st_mode) ? std::max<int64_t>(ScriptCallContext::kEntryCost, st.st_size) : ScriptCallContext::kEntryCost;
}

// What the entries inside the open folder FD count, which it closes; Height receives how many
// levels of folders lie below it. -1 when the tree cannot be read or nests deeper than Levels.
int64_t treeCost(int fd, int levels, int& height) {
  height = 0;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return -1;
  }
  int64_t cost = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    cost += entryCost(st);
    if (!S_ISDIR(st.st_mode)) continue;
    // The walk descends only while Levels remains and never follows links. A subfolder at the
    // depth limit, or one that cannot be opened, makes the whole result -1.
    const int sub = levels > 0 ? ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    int below = 0;
    const int64_t inside = sub < 0 ? -1 : treeCost(sub, levels - 1, below);
    if (inside < 0) {
      ::closedir(dir);
      return -1;
    }
    cost += inside;
    // Height is the deepest subfolder chain plus one, so a folder holding only files reports 0.
    height = std::max(height, below + 1);
  }
  ::closedir(dir);
  return cost;
}

}  // namespace

int ScriptCallContext::depthOf(const std::string& realPath) const {
  // This counts the slashes after the scratch prefix: with scratch_ "/s", "/s/a/b" gives 2.
  return static_cast<int>(std::count(realPath.begin() + static_cast<std::ptrdiff_t>(std::min(scratch_.size(), realPath.size())),
                                     realPath.end(), '/'));
}

void ScriptCallContext::ChargeScratch(int64_t bytes) {
  if (bytes <= 0) return;
  // Below the limit the count only grows. The tree is measured only when a charge would pass the
  // limit.
  if (scratchUsed_ + bytes > maxScratch_) {
    // Measured: every file and folder in the folder, and open files whose names are gone. A
    // tree that cannot be measured keeps the count as it was, which is never below the truth.
    const int fd = scratch_.empty() ? -1 : ::open(scratch_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int height = 0;
    // With no scratch folder the measured total is 0. A folder that cannot be opened gives -1, and
    // the old count stays.
    int64_t used = fd < 0 ? (scratch_.empty() ? 0 : -1) : treeCost(fd, kMaxScratchDepth, height);
    if (used >= 0) {
      for (int f : openFiles_) {
        struct stat st;
        // Open files with no remaining link still hold disk space, so they are added to the total.
        if (::fstat(f, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0) used += entryCost(st);
      }
      scratchUsed_ = used;
    }
    // The limit is checked again after measuring. The message gives it in MiB, 256 for the
    // default.
    if (scratchUsed_ + bytes > maxScratch_)
      throw pascalscript::EPSLimit(pascalscript::TPSLimitKind::Files, "script's files hold more than " + std::to_string(maxScratch_ >> 20) + " MiB");
  }
  scratchUsed_ += bytes;
}

bool ScriptCallContext::MakeFolder(const std::string& realPath) {
  struct stat st;
  // The folder is refused without a charge when there is no scratch folder, when it would be too
  // deep, or when anything exists at the path (even a dangling link). The charge comes before
  // mkdir, so a failed mkdir still counts.
  if (scratch_.empty() || depthOf(realPath) > kMaxScratchDepth || ::lstat(realPath.c_str(), &st) == 0) return false;
  ChargeScratch(kEntryCost);
  return ::mkdir(realPath.c_str(), 0777) == 0;
}

void ScriptCallContext::ChargeNewFile(const std::string& realPath) {
  struct stat st;
  // The charge applies only when nothing exists at the path yet, so overwriting an existing file
  // adds no entry cost.
  if (::lstat(realPath.c_str(), &st) != 0) ChargeScratch(kEntryCost);
}

bool ScriptCallContext::MayMove(const std::string& fromPath, const std::string& toPath) {
  struct stat st;
  // Anything that is not a folder, or does not exist, cannot break the depth rule, so it may move.
  if (::lstat(fromPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  const int fd = ::open(fromPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int height = 0;
  // A move is allowed only when the tree can be read and its height added to the target's depth
  // stays within kMaxScratchDepth. A tree of height 3 moved to depth 254 would reach 257, so it is
  // refused. TreeCost closes fd.
  return fd >= 0 && treeCost(fd, kMaxScratchDepth, height) >= 0 && depthOf(toPath) + height <= kMaxScratchDepth;
}

const std::vector<std::u16string>& ScriptCallContext::CommandLine() {
  // The command line is read once per process on first use, through thread-safe static
  // initialisation.
  static const std::vector<std::u16string> args = readCommandLine();
  return args;
}

}  // namespace reelwink
