/*
 * Binds the runtime-library classes (lists, string lists, streams, filers, collections,
 * components, actions, the parser and three interfaces) into the Pascal script engine in two
 * passes. SIRegister_Classes declares constants, types, classes and routines for the compiler.
 * RIRegister_Classes then attaches native lambdas to the same names, and
 * RIRegister_Classes_Routines registers the free routines on one executer. Each object a script
 * makes is a Scripted<T>, ScriptFiler or ScriptInterfaceList that carries its event handlers and
 * the bytes charged against the call's memory limit. Growing operations reserve room first and
 * call Account afterwards to re-measure the object, and objects that hold other objects keep them
 * as executer handles. File access goes through the call's scratch folder, with its room and its
 * limit on open files.
 */
#include "scripting/PScript_Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/pascalscript/Compiler.h"
#include "platform/pascalscript/Exec.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/ObjectStream.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/WideString.h"
#include "scripting/PScript_System.h"
#include "scripting/ScriptCallContext.h"
#include "scripting/ScriptPChar.h"

namespace reelwink {

namespace ps = pascalscript;
using PSObj = ps::TObject;
using ps::TPSCompileTimeClass;
using ps::TPSExec;
using ps::TPSPascalCompiler;
using ps::TPSProcRef;
using ps::TPSRuntimeClass;
using ps::TPSRuntimeClassImporter;
using std::u16string;

namespace {

// ======================================================================= script objects

// What every object of this library carries besides its runtime-library class: the script
// procedures installed as its event handlers, and how many of them are running now.
class ScriptObject : public PSObj {
 public:
  // Gives back everything this object was last charged, so the call's native total counts only
  // live objects; when no executer is attached nothing is refunded.
  ~ScriptObject() override {
    if (charged && Executer()) Executer()->ChargeNative(-charged);
  }
  // Maps an EventId to the script procedure the script assigned; GetHandler reads it back,
  // SetNotify and SetStored write it, and an unassigned procedure is also kept as an entry.
  std::map<int, TPSProcRef> handlers;
  int64_t adapter = 0;  // TStrings.StringsAdapter, as a handle
  int64_t referenced = 0;  // as a strings adapter: the list it references, as a handle
  // Raised by the Busy guard in SetNotify while a handler runs, so InUse is true exactly for the
  // length of the handler call, nested calls included.
  int busy = 0;
  int64_t charged = 0;  // bytes counted against the call's memory limit
  bool InUse() const override { return busy > 0; }
};

// Mixes a runtime-library class with ScriptObject; the constructor forwards every argument to T
// unchanged, so Scripted<TCollection>(&NewScriptItem) builds the collection with that item
// factory.
template <class T>
class Scripted final : public T, public ScriptObject {
 public:
  template <class... A>
  explicit Scripted(A&&... a) : T(std::forward<A>(a)...) {}
  // Extends the busy check through ownership: each owned component is asked through its own InUse,
  // so the check recurses; if A owns B and B's OnExecute handler is running, B.busy is 1 and
  // A.InUse() is true.
  bool InUse() const override {
    if (busy > 0) return true;
    // Freeing a component frees what it owns: refuse while one of those is busy.
    if constexpr (std::is_base_of_v<TComponent, T>)
      for (int i = 0; i < this->ComponentCount(); ++i)
        if (auto* o = dynamic_cast<const PSObj*>(this->Components(i)); o && o->InUse()) return true;
    return false;
  }
};

// Marked [[noreturn]] so that As and RefsOf can end on it without a return statement.
[[noreturn]] void WrongClass() { throw ps::EPSException(ps::ErTypeMismatch, u"Object is not of the expected class"); }

template <class T>
T* As(PSObj* o) {
  // Nil passes through as nullptr, while a non-nil object of the wrong class throws, so a caller
  // never mistakes a wrong class for nil.
  if (!o) return nullptr;
  if (auto* t = dynamic_cast<T*>(o)) return t;
  WrongClass();
}

// Like As, but nil also throws a null-pointer error; the bindings use it for Self arguments and
// for arguments that must be present.
template <class T>
T& Self(PSObj* o) {
  T* t = As<T>(o);
  if (!t) throw ps::EPSException(ps::erNullPointerException, u"Object is nil");
  return *t;
}

// Every object of this library was made for the call, also the ones other objects made
// (collection items, components): Free deletes them, and the call's end sweeps them.
template <class T>
PSObj* Out(TPSExec& ex, T* p) {
  // A null pointer or an object that is not a script object comes back as nil; anything else is
  // registered with the executer (second argument true) before being returned to the script.
  PSObj* o = p ? dynamic_cast<PSObj*>(p) : nullptr;
  if (o) ex.HandleOf(o, true);
  return o;
}

// W and N convert between the script's UTF-16 strings and the library's UTF-8 strings; each
// binding converts at its edge.
u16string W(const std::string& s) { return Utf8ToUtf16(s); }
std::string N(const u16string& s) { return Utf16ToUtf8(s); }

// Objects kept by other objects are kept as handles: a freed one reads back as nil.
void* TagOf(TPSExec& ex, PSObj* o) { return o ? reinterpret_cast<void*>(static_cast<intptr_t>(ex.HandleOf(o, false))) : nullptr; }
// The inverse of TagOf: the stored pointer is the handle number itself, and a null tag gives nil
// without asking the executer.
PSObj* ObjectOfTag(TPSExec& ex, const void* tag) { return tag ? ex.ObjectOf(reinterpret_cast<intptr_t>(tag)) : nullptr; }
// Handle 0 stands for nil in both directions, which is why 0 is the default of every handle field
// and the fill value of SetCount.
int64_t HandleOf(TPSExec& ex, PSObj* o) { return o ? ex.HandleOf(o, false) : 0; }
PSObj* ObjectOfHandle(TPSExec& ex, int64_t h) { return h ? ex.ObjectOf(h) : nullptr; }

// A script Pointer kept in a list is a plain number.
void* PtrOf(uint32_t p) { return reinterpret_cast<void*>(static_cast<uintptr_t>(p)); }
// Truncates to 32 bits, so a number stored with PtrOf comes back unchanged, since script pointers
// are 32-bit numbers.
uint32_t PtrNum(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// An interface list is a script object of its own kind (its base is already a script object).
class ScriptInterfaceList final : public TInterfacedObject {
 public:
  // Refunds what Account charged to this list, as ScriptObject's destructor does.
  ~ScriptInterfaceList() override {
    if (charged && Executer()) Executer()->ChargeNative(-charged);
  }
  // Holds handles, never object pointers; 0 is nil, so an item freed by the script reads back as
  // nil through ObjectOfHandle.
  std::vector<int64_t> items;
  // Only recorded, never reserved: Capacity reports the larger of this and Count, and HeldBytes
  // charges the same maximum.
  int capacity = 0;
  // Counted by Lock and lowered by Unlock, never below zero; no other member reads it.
  int locks = 0;
  int64_t charged = 0;  // bytes counted against the call's memory limit
  int32_t Count() const { return static_cast<int32_t>(items.size()); }
  // Valid indexes are 0 to Count()-1; anything else throws EListError with the index in the
  // message, e.g. "List index out of bounds (5)" on a 5-item list.
  void Check(int32_t i) const {
    if (i < 0 || i >= Count()) throw EListError("List index out of bounds (" + std::to_string(i) + ")");
  }
};

// ---- memory of the runtime-library objects

// The call's memory limit also covers what one request would make a native object take
// (a stream grown to 2 GB by one Size or Position, a list's capacity).
void Room(TPSExec& ex, int64_t bytes) { ex.ensure(std::max<int64_t>(0, bytes)); }

// Only memory streams reserve memory here, and only when the end grows: at size 100, writing 50
// bytes at position 80 gives newEnd 130, and Room(130) is asked for the whole new size, not the
// 30-byte growth. File streams are charged by ScratchFileWrites instead.
void StreamRoom(TPSExec& ex, TStream& s, int64_t newEnd) {
  if (dynamic_cast<TCustomMemoryStream*>(&s) && newEnd > s.Size()) Room(ex, newEnd);
}

// What an object holds now counts against the call's memory limit; growing past it ends
// the call (the sweep then frees everything).
int64_t HeldBytes(PSObj* o) {
  // The first matching cast decides, so a TStringList is measured as TStrings; list slots are
  // counted at 8 bytes each, e.g. capacity 1000 gives 8000.
  if (auto* l = dynamic_cast<TStrings*>(o)) return l->MemoryBytes();
  if (auto* m = dynamic_cast<TCustomMemoryStream*>(o)) return m->Size();
  if (auto* l = dynamic_cast<TList*>(o)) return int64_t{l->Capacity()} * 8;
  // Size is in bits, so 1000 bits count as 125 bytes.
  if (auto* b = dynamic_cast<TBits*>(o)) return b->Size() / 8;
  // Items and owned components are objects of their own: each costs its object, its handle
  // and its place in the list.
  constexpr int64_t kPerObject = 64;
  // Ten items count as ten times the item object's size plus kPerObject; the items' own contents
  // are charged when Account runs on them.
  if (auto* c = dynamic_cast<TCollection*>(o))
    return int64_t{c->Count()} * static_cast<int64_t>(sizeof(Scripted<TCollectionItem>) + kPerObject);
  if (auto* c = dynamic_cast<TComponent*>(o))
    return int64_t{c->ComponentCount()} * static_cast<int64_t>(sizeof(Scripted<TComponent>) + kPerObject);
  // Capacity 100 with 3 items counts 800 bytes; 3 items with capacity 0 count 24.
  if (auto* l = dynamic_cast<ScriptInterfaceList*>(o)) return int64_t{std::max(l->capacity, l->Count())} * 8;
  // Any other class holds nothing this accounting tracks, so it is charged 0.
  return 0;
}

// Charges only the change since the last measure and records the new total on the object, so a
// later shrink refunds through a negative delta and the destructor refunds the rest: a list
// charged 800 that now holds 1600 is charged 800 more. Objects that are neither ScriptObject nor
// ScriptInterfaceList, such as stream adapters, are skipped.
void Account(TPSExec& ex, PSObj* o) {
  int64_t* charged = nullptr;
  if (auto* so = dynamic_cast<ScriptObject*>(o)) charged = &so->charged;
  else if (auto* l = dynamic_cast<ScriptInterfaceList*>(o)) charged = &l->charged;
  if (!charged) return;
  const int64_t now = HeldBytes(o);
  const int64_t delta = now - *charged;
  if (delta) ex.ChargeNative(delta);
  *charged = now;
}

// ---- events

enum EventId { evChange, evChanging, evExecute, evUpdate, evLinkChange, evError, evFindMethod, evSetName,
               evReferenceName, evFindAncestor };

// Returns an empty, unassigned reference when the event was never set; Self throws for nil or for
// an object that is not a ScriptObject.
TPSProcRef GetHandler(PSObj* self, int id) {
  auto& so = Self<ScriptObject>(self);
  const auto it = so.handlers.find(id);
  return it == so.handlers.end() ? TPSProcRef{} : it->second;
}

// Installs a script procedure as the handler of a notify event: the native event runs it
// with the object as Sender.
void SetNotify(TPSExec& ex, PSObj* self, int id, const TPSProcRef& proc, TNotifyEvent& event) {
  // The procedure is stored before the native event is touched, so the getter returns exactly what
  // the script last assigned, even an unassigned one.
  auto& so = Self<ScriptObject>(self);
  so.handlers[id] = proc;
  // Clearing the handler also clears the native event, so the library then has nothing to call.
  if (!proc.assigned()) {
    event = nullptr;
    return;
  }
  // The native event outlives this call, so the closure captures the executer and object as raw
  // pointers and the procedure by value, not the parameters by reference.
  TPSExec* e = &ex;
  ScriptObject* obj = &so;
  event = [e, obj, proc] {
    // The guard lowers the counter again even when the script procedure throws, so the object
    // never stays marked busy after a failed handler.
    struct Busy {
      ScriptObject* o;
      explicit Busy(ScriptObject* x) : o(x) { ++o->busy; }
      ~Busy() { --o->busy; }
    } busy(obj);
    // The Sender argument is the object's existing handle.
    e->CallProc(proc, {Variant(e->HandleOf(obj, false))});
  };
}

// Event properties of the filers: kept for the script, never raised here.
void SetStored(PSObj* self, int id, const TPSProcRef& proc) { Self<ScriptObject>(self).handlers[id] = proc; }

// ---- files inside the call's scratch folder

void RenameInMessage(Exception& e, const std::string& real, const std::string& shown) {
  // Replaces every occurrence of the real path with the script's name: "Cannot open
  // /scratch/a.txt" becomes "Cannot open a.txt". The search restarts after the inserted text, so a
  // shown name that contains the real path cannot loop.
  std::string m = e.Message();
  for (size_t p = m.find(real); p != std::string::npos; p = m.find(real, p + shown.size())) m.replace(p, real.size(), shown);
  e.SetMessage(m);
}

// The real path of a script's file name, or the failure of opening it.
std::string ScratchPath(TPSExec& ex, const u16string& name, bool creating) {
  // When ResolvePath refuses the name, the error uses the library's wording with the script's own
  // name and never exposes the real path.
  std::string real;
  if (ScriptCallContext::Of(ex).ResolvePath(name, real)) return real;
  const std::string shown = N(name);
  if (creating) throw EFCreateError("Cannot create file \"" + shown + "\". Access denied");
  throw EFOpenError("Cannot open file \"" + shown + "\". Access denied");
}

// Runs a file operation on the real path; errors name the file as the script gave it. A new
// file counts against the scratch folder's room before it is made; what goes into it is
// charged by the stream that writes it (SaveWhole, ScratchFileWrites). A call holds at most
// ScriptCallContext::kMaxOpenFiles files open: past that, opening fails as for any file that
// cannot be opened, so one call cannot take the descriptors the downloads beside it need.
template <class F>
void WithFile(TPSExec& ex, const u16string& name, bool creating, F&& f) {
  // Order: resolve the path, then check the open-file limit, then charge a new file, then run the
  // operation; a name that does not resolve reports access denied even when the limit is reached.
  const std::string real = ScratchPath(ex, name, creating);
  ScriptCallContext& cx = ScriptCallContext::Of(ex);
  // Counts the files this call holds open now; ScratchFileWrites adds and removes entries as
  // streams open and close.
  if (cx.OpenFiles().size() >= ScriptCallContext::kMaxOpenFiles) {
    const std::string shown = N(name);
    if (creating) throw EFCreateError("Cannot create file \"" + shown + "\". Too many open files");
    throw EFOpenError("Cannot open file \"" + shown + "\". Too many open files");
  }
  // Charged before f runs, so a file that would not fit in the scratch folder's room is refused
  // before it exists.
  if (creating) cx.ChargeNewFile(real);
  try {
    f(real);
  } catch (Exception& e) {
    RenameInMessage(e, real, N(name));
    throw;
  }
}

// A file stream of the call: what it adds to its file counts against the scratch folder's
// room before it is written, so the disk never holds more than the room.
template <class Base>
class ScratchFileWrites : public Base, public ScriptObject {
 public:
  template <class... A>
  ScratchFileWrites(TPSExec& ex, A&&... args) : Base(std::forward<A>(args)...), cx_(&ScriptCallContext::Of(ex)) {
    cx_->OpenFiles().insert(this->Handle());
  }
  // Leaving the set frees a slot toward kMaxOpenFiles.
  ~ScratchFileWrites() override { cx_->OpenFiles().erase(this->Handle()); }
  // Charges only the bytes that pass the current end: at size 1000 and position 900, writing 300
  // bytes charges 200; an overwrite inside the file charges nothing.
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count > 0) Grow(this->Position() + count);
    return Base::Write(buffer, count);
  }
  // Growth is charged before resizing; shrinking charges nothing, since Grow ignores ends at or
  // below the current size.
  void SetSize(std::int64_t newSize) override {
    Grow(newSize);
    Base::SetSize(newSize);
  }

 private:
  void Grow(std::int64_t newEnd) {
    const std::int64_t size = this->Size();
    if (newEnd > size) cx_->ChargeScratch(newEnd - size);
  }
  ScriptCallContext* cx_;
};

class ScriptFileStream final : public ScratchFileWrites<TFileStream> {
 public:
  // Opens the already-resolved real path; callers reach it through WithFile.
  ScriptFileStream(TPSExec& ex, const std::string& real, uint16_t mode) : ScratchFileWrites(ex, real, mode) {}
};

// A stream over a duplicate of one of the call's own file handles.
class ScriptHandleStream final : public ScratchFileWrites<THandleStream> {
 public:
  // The handle must already be a duplicate this stream owns; THandleStream.Create passes one made
  // by fcntl.
  ScriptHandleStream(TPSExec& ex, int handle) : ScratchFileWrites(ex, handle) {}
  ~ScriptHandleStream() override {
    // Closes the duplicate, which leaves the descriptor it was made from open.
    if (FHandle >= 0) ::close(FHandle);
  }
};

// Writes the file NAME whole through Save(stream), charged before each write. A file cut
// short (the room ran out, the disk failed) does not stay.
template <class F>
void SaveWhole(TPSExec& ex, const u16string& name, F&& save) {
  // Runs with creating set, so the new file is charged and counted against the open-file limit.
  // The stream is destroyed when the try block exits, before the catch removes the partial file.
  WithFile(ex, name, true, [&](const std::string& real) {
    try {
      ScriptFileStream file(ex, real, fmCreate);
      save(static_cast<TStream&>(file));
    } catch (...) {
      ::unlink(real.c_str());
      throw;
    }
  });
}

// ---- interface list, stream adapter, filers: script-only classes

class ScriptStreamAdapter final : public TInterfacedObject {
 public:
  // Keeps the stream as a handle, so a stream the script frees first reads back as nil through
  // Stream().
  ScriptStreamAdapter(TPSExec& ex, int64_t stream, int32_t ownership) : ex_(&ex), stream_(stream), ownership(ownership) {}
  ~ScriptStreamAdapter() override {
    // Ownership 1 is soOwned in TStreamOwnership's order; the owned stream is deleted only if it
    // is still alive and not running one of its own handlers.
    if (ownership == 1)
      if (PSObj* s = ex_->ObjectOf(stream_); s && !s->InUse()) delete s;
  }
  PSObj* Stream() const { return stream_ ? ex_->ObjectOf(stream_) : nullptr; }

 private:
  TPSExec* ex_;
  int64_t stream_;

 public:
  // Public so the StreamOwnership property can change it after creation; the destructor reads the
  // final value.
  int32_t ownership;
};

// A filer keeps its stream by handle: a script may free the stream before the filer.
template <class T>
class ScriptFiler final : public T, public ScriptObject {
 public:
  // The library filer starts with no stream; Live installs the current one before each use,
  // because the script may free it between calls.
  ScriptFiler(int64_t stream, int bufSize) : T(nullptr, bufSize), stream(stream) {}
  int64_t stream;
  // Handles behind the Root/LookupRoot, Ancestor, Owner, Parent and RootAncestor properties; 0
  // reads back as nil.
  int64_t root = 0, ancestor = 0, owner = 0, parent = 0, rootAncestor = 0;
};

PSObj* NewAbstract(const char* name) {
  // Always throws; the pointer return type lets it serve as an instance factory or constructor
  // result for abstract classes.
  throw ps::EPSException(ps::erCustomError, u"Cannot create an instance of the abstract class " + W(name));
}

// ---- component streaming

// Components that streams read are made for the call, as TComponent.Create makes them.
TComponent* MakeComponent(TPSExec& ex, const std::string& cls, TComponent* owner) {
  // Only the two class names listed can be made; any other name throws EClassNotFound, as the
  // library does for an unknown class.
  TComponent* c;
  if (cls == "TComponent") c = new Scripted<TComponent>;
  else if (cls == "TBasicAction") c = new Scripted<TBasicAction>;
  else throw EClassNotFound("Class " + cls + " not found");
  try {
    // The new component is not yet known to the executer, so it is deleted here if setting its
    // owner fails; otherwise it would leak.
    c->SetInitialOwner(owner);
  } catch (...) {
    delete c;
    throw;
  }
  // Registered only after the owner is set, so a component that failed to join its owner never
  // gets a handle.
  Out(ex, c);
  return c;
}

TComponentFactory Factory(TPSExec& ex) {
  // The closure captures the executer by reference, so a factory must not be kept past the call
  // that made it.
  return [&ex](const std::string& cls, TComponent* owner) { return MakeComponent(ex, cls, owner); };
}

// The label starts the error text, e.g. u"Input" gives "Input stream is nil"; a wrong class throws
// a type mismatch through As.
TStream& StreamArg(PSObj* o, const char16_t* what) {
  TStream* s = As<TStream>(o);
  if (!s) throw ps::EPSException(ps::erNullPointerException, std::u16string(what) + u" stream is nil");
  return *s;
}

// The output of a conversion: each write first makes sure that the output may grow by it,
// since the text form can be many times the size of the binary form.
class RoomCheckedOutput final : public TStream {
 public:
  // Read, Seek and Size pass straight through; only Write and SetSize reserve memory first.
  RoomCheckedOutput(TPSExec& ex, TStream& out) : ex_(ex), out_(out) {}
  std::int64_t Read(void* buffer, std::int64_t count) override { return out_.Read(buffer, count); }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // With an empty memory stream at position 0, a 4096-byte write asks Room for 4096 before
    // anything is written.
    StreamRoom(ex_, out_, out_.Position() + count);
    return out_.Write(buffer, count);
  }
  using TStream::Seek;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return out_.Seek(offset, origin); }
  std::int64_t Size() override { return out_.Size(); }
  void SetSize(std::int64_t newSize) override {
    StreamRoom(ex_, out_, newSize);
    out_.SetSize(newSize);
  }

 private:
  TPSExec& ex_;
  TStream& out_;
};

// A stream-to-stream conversion of the Object*To* routines: the output's growth counts
// against the call's memory as it grows, and OriginalFormat reports the input's format.
template <class F>
void Convert(TPSExec& ex, PSObj* input, PSObj* output, int32_t& format, TStreamOriginalFormat from, F convert) {
  // Both streams are checked before the conversion starts, so a nil output fails before any input
  // is consumed.
  TStream& in = StreamArg(input, u"Input");
  TStream& out = StreamArg(output, u"Output");
  RoomCheckedOutput checked(ex, out);
  try {
    // Account runs on both paths, so output grown before a failure still counts against the call.
    convert(in, checked);
  } catch (...) {
    Account(ex, output);
    throw;
  }
  Account(ex, output);
  // Set only when the conversion succeeds; on failure the script's variable keeps its old value.
  format = static_cast<int32_t>(from);
}

// A resource of the call: the file <ResType>/<ResName> in its scratch folder.
class ResourceStream : public TCustomMemoryStream {
 public:
  // The bytes are copied into the stream's buffer, so its Size is the file's size.
  explicit ResourceStream(const std::string& bytes) { FData.assign(bytes.begin(), bytes.end()); }
};

PSObj* OpenResource(TPSExec& ex, const std::string& name, const ps::TPSPChar& type) {
  // Reads a resource from the scratch folder as <kind>/<name>: checks both parts, resolves and
  // stats the file, reserves its size, then reads it whole into a new registered memory stream.
  ScriptCallContext& cx = ScriptCallContext::Of(ex);
  const std::string kind = PCharText(ex, type);
  std::string real;
  const std::string& root = cx.ScratchFolder();
  // Both parts must be non-empty single path segments other than "." and "..", so the joined path
  // stays one level under the kind folder: name "logo" and type "IMG" give <root>/IMG/logo.
  const bool plain = !name.empty() && !kind.empty() && name.find('/') == std::string::npos && kind.find('/') == std::string::npos &&
                     name != ".." && kind != ".." && name != "." && kind != ".";
  struct stat st;
  // Every failure (bad name, no scratch folder, refused path, missing file, not a regular file)
  // reports the same EResNotFound.
  if (!plain || root.empty() || !cx.ResolvePath(Utf8ToUtf16(root + "/" + kind + "/" + name), real) ||
      stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw EResNotFound("Resource " + name + " not found");
  // Reserves the file's size before reading it; the executer limit throws here for a file that
  // would not fit.
  Room(ex, st.st_size);
  TFileStream f(real, fmOpenRead);
  std::string bytes(static_cast<size_t>(f.Size()), '\0');
  if (!bytes.empty()) f.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Registered with the executer before Account, so an Account that ends the call leaves the
  // stream to the sweep.
  auto* r = new Scripted<ResourceStream>(bytes);
  ex.HandleOf(r, true);
  Account(ex, r);
  return r;
}

// ======================================================================= compile time

struct PropDecl {
  // Script name of the property.
  const char* name;
  // Script type text, followed by the index type for indexed properties, e.g. "string Integer" for
  // Strings[i].
  const char* type;
  // Passed to RegisterProperty; the properties declared with 1 are exactly those whose run-time
  // binding has no setter, such as Count, Names and Handle.
  int access;
};

TPSCompileTimeClass* Declare(TPSPascalCompiler& c, const char* parent, const char* name,
                             std::initializer_list<const char*> methods, std::initializer_list<PropDecl> props,
                             const char* defaultProp = nullptr) {
  // The parent is found by name, so it must already be declared; SIRegister_Classes
  // forward-declares classes for this reason.
  TPSCompileTimeClass* cls = c.AddClassN(parent ? c.FindClass(parent) : nullptr, name);
  for (const char* m : methods) cls->RegisterMethod(m);
  for (const PropDecl& p : props) cls->RegisterProperty(p.name, p.type, p.access);
  // Makes the named indexed property the default, so list[i] in a script means list.Items[i].
  if (defaultProp) cls->SetDefaultPropery(defaultProp);
  return cls;
}

void DeclareInterface(TPSPascalCompiler& c, const char* guid, const char* name,
                      std::initializer_list<std::pair<const char*, int>> methods) {
  // Every interface here derives from IUnknown, which SIRegister_Classes makes sure exists before
  // the first call.
  ps::TPSInterface* i = c.AddInterface(c.FindInterface("IUnknown"), guid, name);
  // The second number is passed to RegisterMethod with each declaration; only
  // IComponentComObject's dispatch methods use a value other than 0.
  for (const auto& [decl, conv] : methods) i->RegisterMethod(decl, conv);
}

void SIRegister_TStream(TPSPascalCompiler& c) {
  // Positions and sizes are Longint in scripts, and the run-time side truncates the library's
  // 64-bit values to 32 bits.
  Declare(c, "TObject", "TStream",
          {"Function Read( Buffer : Pointer; Count : Longint) : Longint",
           "Function Write( Buffer : Pointer; Count : Longint) : Longint",
           "Function Seek( Offset : Longint; Origin : Word) : Longint",
           "Procedure ReadBuffer( Buffer : Pointer; Count : Longint)",
           "Procedure WriteBuffer( Buffer : Pointer; Count : Longint)",
           "Function CopyFrom( Source : TStream; Count : Longint) : Longint",
           "Function ReadComponent( Instance : TComponent) : TComponent",
           "Function ReadComponentRes( Instance : TComponent) : TComponent",
           "Procedure WriteComponent( Instance : TComponent)",
           "Procedure WriteComponentRes( const ResName : string; Instance : TComponent)",
           "Procedure WriteDescendent( Instance, Ancestor : TComponent)",
           "Procedure WriteDescendentRes( const ResName : string; Instance, Ancestor : TComponent)",
           "Procedure WriteResourceHeader( const ResName : string; out FixupInfo : Integer)",
           "Procedure FixupResourceHeader( FixupInfo : Integer)", "Procedure ReadResHeader"},
          {{"Position", "Longint", 0}, {"Size", "Longint", 0}});
}

void SIRegister_TFiler(TPSPascalCompiler& c) {
  // Create is declared once on TFiler; the run-time constructor picks a reader or a writer by the
  // class the script names.
  Declare(c, "TObject", "TFiler", {"Constructor Create( Stream : TStream; BufSize : Integer)"},
          {{"Root", "TComponent", 0}, {"LookupRoot", "TComponent", 1}, {"Ancestor", "TPersistent", 0},
           {"IgnoreChildren", "Boolean", 0}});
}

void SIRegister_TReader(TPSPascalCompiler& c) {
  // OnError and the other events are declared here but only stored at run time; the reader never
  // raises them.
  Declare(c, "TFiler", "TReader",
          {"Procedure BeginReferences", "Procedure CheckValue( Value : TValueType)", "Function EndOfList : Boolean",
           "Procedure EndReferences", "Procedure FixupReferences", "Function NextValue : TValueType",
           "Procedure Read( Buf : Pointer; Count : Longint)", "Function ReadBoolean : Boolean",
           "Function ReadChar : Char", "Procedure ReadCollection( Collection : TCollection)",
           "Function ReadComponent( Component : TComponent) : TComponent",
           "Procedure ReadComponents( AOwner, AParent : TComponent; Proc : TReadComponentsProc)",
           "Function ReadFloat : Extended", "Function ReadSingle : Single", "Function ReadCurrency : Currency",
           "Function ReadDate : TDateTime", "Function ReadIdent : string", "Function ReadInteger : Longint",
           "Function ReadInt64 : Int64", "Procedure ReadListBegin", "Procedure ReadListEnd",
           "Procedure ReadPrefix( var Flags : TFilerFlags; var AChildPos : Integer)",
           "Function ReadRootComponent( Root : TComponent) : TComponent", "Procedure ReadSignature",
           "Function ReadStr : string", "Function ReadString : string", "Function ReadWideString : WideString",
           "Function ReadValue : TValueType", "Procedure CopyValue( Writer : TWriter)"},
          {{"Owner", "TComponent", 0}, {"Parent", "TComponent", 0}, {"Position", "Longint", 0},
           {"OnError", "TReaderError", 0}, {"OnFindMethod", "TFindMethodEvent", 0}, {"OnSetName", "TSetNameEvent", 0},
           {"OnReferenceName", "TReferenceNameEvent", 0}});
}

void SIRegister_TWriter(TPSPascalCompiler& c) {
  // WriteInteger and WriteInt64 are two script names that the run-time side maps to one library
  // method.
  Declare(c, "TFiler", "TWriter",
          {"Procedure Write( Buf : Pointer; Count : Longint)", "Procedure WriteBoolean( Value : Boolean)",
           "Procedure WriteCollection( Value : TCollection)", "Procedure WriteComponent( Component : TComponent)",
           "Procedure WriteChar( Value : Char)", "Procedure WriteDescendent( Root : TComponent; AAncestor : TComponent)",
           "Procedure WriteFloat( Value : Extended)", "Procedure WriteSingle( Value : Single)",
           "Procedure WriteCurrency( Value : Currency)", "Procedure WriteDate( Value : TDateTime)",
           "Procedure WriteIdent( const Ident : string)", "Procedure WriteInteger( Value : Longint);",
           "Procedure WriteInt64( Value : Int64);", "Procedure WriteListBegin", "Procedure WriteListEnd",
           "Procedure WriteRootComponent( Root : TComponent)", "Procedure WriteSignature",
           "Procedure WriteStr( const Value : string)", "Procedure WriteString( const Value : string)",
           "Procedure WriteWideString( const Value : WideString)"},
          {{"Position", "Longint", 0}, {"RootAncestor", "TComponent", 0}, {"OnFindAncestor", "TFindAncestorEvent", 0}});
}

void SIRegister_TList(TPSPascalCompiler& c) {
  // Items is declared with Pointer values, which the run-time side carries as 32-bit numbers.
  Declare(c, "TObject", "TList",
          {"Function Add( Item : Pointer) : Integer", "Procedure Clear", "Procedure Delete( Index : Integer)",
           "Procedure Exchange( Index1, Index2 : Integer)", "Function Expand : TList",
           "Function Extract( Item : Pointer) : Pointer", "Function First : Pointer",
           "Function IndexOf( Item : Pointer) : Integer", "Procedure Insert( Index : Integer; Item : Pointer)",
           "Function Last : Pointer", "Procedure Move( CurIndex, NewIndex : Integer)",
           "Function Remove( Item : Pointer) : Integer", "Procedure Pack",
           // Names a type the library does not declare, so scripts cannot call it.
           "Procedure Sort( Compare : TListSortCompare)"},
          {{"Capacity", "Integer", 0}, {"Count", "Integer", 0}, {"Items", "Pointer Integer", 0}}, "Items");
}

void SIRegister_IInterfaceList(TPSPascalCompiler& c) {
  // The run-time side binds these methods to the same lambdas as TInterfaceList's members.
  DeclareInterface(c, "{285DEA8A-B865-11D1-AAA7-00C04FB17A72}", "IInterfaceList",
                   {{"Function Get( Index : Integer) : IUnknown", 0}, {"Function GetCapacity : Integer", 0},
                    {"Function GetCount : Integer", 0}, {"Procedure Put( Index : Integer; Item : IUnknown)", 0},
                    {"Procedure SetCapacity( NewCapacity : Integer)", 0}, {"Procedure SetCount( NewCount : Integer)", 0},
                    {"Procedure Clear", 0}, {"Procedure Delete( Index : Integer)", 0},
                    {"Procedure Exchange( Index1, Index2 : Integer)", 0}, {"Function First : IUnknown", 0},
                    {"Function IndexOf( Item : IUnknown) : Integer", 0}, {"Function Add( Item : IUnknown) : Integer", 0},
                    {"Procedure Insert( Index : Integer; Item : IUnknown)", 0}, {"Function Last : IUnknown", 0},
                    {"Function Remove( Item : IUnknown) : Integer", 0}, {"Procedure Lock", 0}, {"Procedure Unlock", 0}});
}

void SIRegister_TInterfaceList(TPSPascalCompiler& c) {
  // Capacity, Count and Items here map to the same code as the interface's Get/Set methods.
  Declare(c, "TInterfacedObject", "TInterfaceList",
          {"Constructor Create", "Procedure Clear", "Procedure Delete( Index : Integer)",
           "Procedure Exchange( Index1, Index2 : Integer)", "Function Expand : TInterfaceList",
           "Function First : IUnknown", "Function IndexOf( Item : IUnknown) : Integer",
           "Function Add( Item : IUnknown) : Integer", "Procedure Insert( Index : Integer; Item : IUnknown)",
           "Function Last : IUnknown", "Function Remove( Item : IUnknown) : Integer", "Procedure Lock",
           "Procedure Unlock"},
          {{"Capacity", "Integer", 0}, {"Count", "Integer", 0}, {"Items", "IUnknown Integer", 0}}, "Items");
}

void SIRegister_TBits(TPSPascalCompiler& c) {
  // Bits is the default indexed property, so bits[i] reads one bit.
  Declare(c, "TObject", "TBits", {"Function OpenBit : Integer"}, {{"Bits", "Boolean Integer", 0}, {"Size", "Integer", 0}},
          "Bits");
}

void SIRegister_TPersistent(TPSPascalCompiler& c) {
  // The base of collections, string lists and components.
  Declare(c, "TObject", "TPersistent", {"Procedure Assign( Source : TPersistent)", "Function GetNamePath : string"}, {});
}

void SIRegister_TCollectionItem(TPSPascalCompiler& c) {
  // ID is read-only; the run-time constructor puts the new item into Collection when one is given.
  Declare(c, "TPersistent", "TCollectionItem", {"Constructor Create( Collection : TCollection)"},
          {{"Collection", "TCollection", 0}, {"ID", "Integer", 1}, {"Index", "Integer", 0}, {"DisplayName", "string", 0}});
}

void SIRegister_TCollection(TPSPascalCompiler& c) {
  // Count is read-only; items come from Add and Insert or from TCollectionItem.Create.
  Declare(c, "TPersistent", "TCollection",
          {"Function Add : TCollectionItem", "Procedure BeginUpdate", "Procedure Clear",
           "Procedure Delete( Index : Integer)", "Procedure EndUpdate",
           "Function FindItemID( ID : Integer) : TCollectionItem", "Function Insert( Index : Integer) : TCollectionItem"},
          {{"Count", "Integer", 1}, {"Items", "TCollectionItem Integer", 0}});
}

// No members of its own; the run-time factory creates it with no owner.
void SIRegister_TOwnedCollection(TPSPascalCompiler& c) { Declare(c, "TCollection", "TOwnedCollection", {}, {}); }

void SIRegister_IStringsAdapter(TPSPascalCompiler& c) {
  // Its run-time methods only record or clear a handle to the referenced list.
  DeclareInterface(c, "{739C2F34-52EC-11D0-9EA6-0020AF3D82DA}", "IStringsAdapter",
                   {{"Procedure ReferenceStrings( S : TStrings)", 0}, {"Procedure ReleaseStrings", 0}});
}

void SIRegister_TStrings(TPSPascalCompiler& c) {
  // StringsAdapter is kept as a handle and never used by the list.
  Declare(c, "TPersistent", "TStrings",
          {"Function Add( const S : string) : Integer",
           "Function AddObject( const S : string; AObject : TObject) : Integer", "Procedure Append( const S : string)",
           "Procedure AddStrings( Strings : TStrings)", "Procedure BeginUpdate", "Procedure Clear",
           "Procedure Delete( Index : Integer)", "Procedure EndUpdate", "Function Equals( Strings : TStrings) : Boolean",
           "Procedure Exchange( Index1, Index2 : Integer)", "Function GetText : PChar",
           "Function IndexOf( const S : string) : Integer", "Function IndexOfName( const Name : string) : Integer",
           "Function IndexOfObject( AObject : TObject) : Integer", "Procedure Insert( Index : Integer; const S : string)",
           "Procedure InsertObject( Index : Integer; const S : string; AObject : TObject)",
           "Procedure LoadFromFile( const FileName : string)", "Procedure LoadFromStream( Stream : TStream)",
           "Procedure Move( CurIndex, NewIndex : Integer)", "Procedure SaveToFile( const FileName : string)",
           "Procedure SaveToStream( Stream : TStream)", "Procedure SetText( Text : PChar)"},
          {{"Capacity", "Integer", 0}, {"CommaText", "string", 0}, {"Count", "Integer", 1},
           {"Names", "string Integer", 1}, {"Objects", "TObject Integer", 0}, {"Values", "string string", 0},
           {"ValueFromIndex", "string Integer", 0}, {"Strings", "string Integer", 0}, {"Text", "string", 0},
           {"StringsAdapter", "IStringsAdapter", 0}},
          "Strings");
}

void SIRegister_TStringList(TPSPascalCompiler& c) {
  // OnChange and OnChanging are the only live events of the list; the run-time binding wires them
  // to the native events.
  Declare(c, "TStrings", "TStringList",
          {"Function Find( const S : string; var Index : Integer) : Boolean", "Procedure Sort",
           // Names a type the library does not declare, so scripts cannot call it.
           "Procedure CustomSort( Compare : TStringListSortCompare)"},
          {{"Duplicates", "TDuplicates", 0}, {"Sorted", "Boolean", 0}, {"OnChange", "TNotifyEvent", 0},
           {"OnChanging", "TNotifyEvent", 0}});
}

void SIRegister_THandleStream(TPSPascalCompiler& c) {
  // Handle is read-only; the constructor accepts only handles of files the call opened.
  Declare(c, "TStream", "THandleStream", {"Constructor Create( AHandle : Integer)"}, {{"Handle", "Integer", 1}});
}

void SIRegister_TFileStream(TPSPascalCompiler& c) {
  // Mode fmCreate (0xFFFF) makes the constructor create the file instead of opening it.
  Declare(c, "THandleStream", "TFileStream", {"Constructor Create( const FileName : string; Mode : Word)"}, {});
}

void SIRegister_TCustomMemoryStream(TPSPascalCompiler& c) {
  // Memory is read-only and gives a copy in the script's heap, not the stream's own buffer.
  Declare(c, "TStream", "TCustomMemoryStream",
          {"Procedure SaveToStream( Stream : TStream)", "Procedure SaveToFile( const FileName : string)"},
          {{"Memory", "Pointer", 1}});
}

void SIRegister_TMemoryStream(TPSPascalCompiler& c) {
  // Adds loading to the memory stream.
  Declare(c, "TCustomMemoryStream", "TMemoryStream",
          {"Procedure Clear", "Procedure LoadFromStream( Stream : TStream)",
           "Procedure LoadFromFile( const FileName : string)"},
          {});
}

void SIRegister_TStringStream(TPSPascalCompiler& c) {
  // DataString is read-only; WriteString reserves memory before writing.
  Declare(c, "TStream", "TStringStream",
          {"Constructor Create( const AString : string)", "Function ReadString( Count : Longint) : string",
           "Procedure WriteString( const AString : string)"},
          {{"DataString", "string", 1}});
}

void SIRegister_TResourceStream(TPSPascalCompiler& c) {
  // The Instance argument is accepted and ignored at run time.
  Declare(c, "TCustomMemoryStream", "TResourceStream",
          {"Constructor Create( Instance : THandle; const ResName : string; ResType : PChar)",
           "Constructor CreateFromID( Instance : THandle; ResID : Integer; ResType : PChar)"},
          {});
}

void SIRegister_TStreamAdapter(TPSPascalCompiler& c) {
  // Only Create, Commit, Revert and the two properties get run-time bindings.
  Declare(c, "TInterfacedObject", "TStreamAdapter",
          {"Constructor Create( Stream : TStream; Ownership : TStreamOwnership)",
           // The storage-interface members name types the library does not declare.
           "Function Read( pv : Pointer; cb : Longint; pcbRead : PLongint) : HResult",
           "Function Write( pv : Pointer; cb : Longint; pcbWritten : PLongint) : HResult",
           "Function Seek( dlibMove : Largeint; dwOrigin : Longint; out libNewPosition : Largeint) : HResult",
           "Function SetSize( libNewSize : Largeint) : HResult",
           "Function CopyTo( stm : IStream; cb : Largeint; out cbRead : Largeint; out cbWritten : Largeint) : HResult",
           "Function Commit( grfCommitFlags : Longint) : HResult", "Function Revert : HResult",
           "Function LockRegion( libOffset : Largeint; cb : Largeint; dwLockType : Longint) : HResult",
           "Function UnlockRegion( libOffset : Largeint; cb : Largeint; dwLockType : Longint) : HResult",
           "Function Stat( out statstg : TStatStg; grfStatFlag : Longint) : HResult",
           "Function Clone( out stm : IStream) : HResult"},
          {{"Stream", "TStream", 1}, {"StreamOwnership", "TStreamOwnership", 0}});
}

void SIRegister_TParser(TPSPascalCompiler& c) {
  // ErrorFmt's const array is rendered by FormatArgs at run time.
  Declare(c, "TObject", "TParser",
          {"Constructor Create( Stream : TStream)", "Procedure CheckToken( T : Char)",
           "Procedure CheckTokenSymbol( const S : string)", "Procedure Error( const Ident : string)",
           "Procedure ErrorFmt( const Ident : string; const Args : array of const)",
           "Procedure ErrorStr( const Message : string)", "Procedure HexToBinary( Stream : TStream)",
           "Function NextToken : Char", "Function SourcePos : Longint", "Function TokenComponentIdent : string",
           "Function TokenFloat : Extended", "Function TokenInt : Int64", "Function TokenString : string",
           "Function TokenWideString : WideString", "Function TokenSymbolIs( const S : string) : Boolean"},
          {{"FloatType", "Char", 1}, {"SourceLine", "Integer", 1}, {"Token", "Char", 1}});
}

void SIRegister_IComponentComObject(TPSPascalCompiler& c) {
  // Its run-time methods all answer E_NOTIMPL or do nothing.
  DeclareInterface(
      c, "{E07892A0-F52F-11CF-BD2F-0020AF0E5B81}", "IComponentComObject",
      {{"Function GetTypeInfoCount( out Count : Integer) : HResult", 3},
       {"Function GetTypeInfo( Index, LocaleID : Integer; out TypeInfo : Pointer) : HResult", 3},
       {"Function GetIDsOfNames( const IID : TGUID; Names : Pointer; NameCount, LocaleID : Integer; DispIDs : Pointer) : HResult", 3},
       {"Function Invoke( DispID : Integer; const IID : TGUID; LocaleID : Integer; Flags : Word; var Params : Pointer; VarResult, ExcepInfo, ArgErr : Pointer) : HResult", 3},
       {"Function SafeCallException( ExceptObject : TObject; ExceptAddr : Pointer) : HResult", 0},
       {"Procedure FreeOnRelease", 0}});
}

void SIRegister_IDesignerNotify(TPSPascalCompiler& c) {
  // Both methods are bound as no-ops at run time.
  DeclareInterface(c, "{B971E807-E3A6-11D1-AAB1-00C04FB16FBC}", "IDesignerNotify",
                   {{"Procedure Modified", 0}, {"Procedure Notification( AnObject : TPersistent; Operation : TOperation)", 0}});
}

void SIRegister_TComponent(TPSPascalCompiler& c) {
  // ComObject is read-only and always nil at run time; Owner is read-only, since ownership changes
  // through InsertComponent and RemoveComponent.
  Declare(c, "TPersistent", "TComponent",
          {"Constructor Create( AOwner : TComponent)", "Procedure DestroyComponents", "Procedure Destroying",
           "Function ExecuteAction( Action : TBasicAction) : Boolean",
           "Function FindComponent( const AName : string) : TComponent",
           "Procedure FreeNotification( AComponent : TComponent)",
           "Procedure RemoveFreeNotification( AComponent : TComponent)", "Procedure FreeOnRelease",
           "Function GetParentComponent : TComponent", "Function HasParent : Boolean",
           "Procedure InsertComponent( AComponent : TComponent)", "Procedure RemoveComponent( AComponent : TComponent)",
           "Function UpdateAction( Action : TBasicAction) : Boolean"},
          {{"ComObject", "IUnknown", 1}, {"Components", "TComponent Integer", 1}, {"ComponentCount", "Integer", 1},
           {"ComponentIndex", "Integer", 0}, {"ComponentState", "TComponentState", 1},
           {"ComponentStyle", "TComponentStyle", 1}, {"DesignInfo", "Longint", 0}, {"Owner", "TComponent", 1},
           {"ComObjectRef", "Pointer", 0}, {"Name", "TComponentName", 0}, {"Tag", "Longint", 0}});
}

void SIRegister_TBasicActionLink(TPSPascalCompiler& c) {
  // The client argument of Create is accepted and ignored at run time.
  Declare(c, "TObject", "TBasicActionLink",
          {"Constructor Create( AClient : TObject)", "Function Execute( AComponent : TComponent) : Boolean",
           "Function Update : Boolean"},
          {{"Action", "TBasicAction", 0}, {"OnChange", "TNotifyEvent", 0}});
}

void SIRegister_TBasicAction(TPSPascalCompiler& c) {
  // OnExecute and OnUpdate are wired to the native events at run time.
  Declare(c, "TComponent", "TBasicAction",
          {"Function HandlesTarget( Target : TObject) : Boolean", "Procedure UpdateTarget( Target : TObject)",
           "Procedure ExecuteTarget( Target : TObject)", "Function Execute : Boolean",
           "Procedure RegisterChanges( Value : TBasicActionLink)",
           "Procedure UnRegisterChanges( Value : TBasicActionLink)", "Function Update : Boolean"},
          {{"OnExecute", "TNotifyEvent", 0}, {"OnUpdate", "TNotifyEvent", 0}});
}

// ======================================================================= run time

void RIRegister_TStream(TPSRuntimeClassImporter& ci) {
  // Registered by name only, so its instance factory throws and TStream itself cannot be made;
  // concrete streams register their own classes.
  auto& rc = ci.AddNamed("TStream");
  rc.SetInstanceFactory(+[]() -> PSObj* { return NewAbstract("TStream"); });
  // Abstract in the class: the call goes through the object's own implementation.
  rc.RegisterVirtualAbstractMethod(+[](TPSExec& ex, PSObj* self, uint32_t buffer, int32_t count) -> int32_t {
    // The buffer is an address in the script's heap; a count of zero or less returns 0 before the
    // heap is touched, so no range is checked for an empty read.
    if (count <= 0) return 0;
    uint8_t* p = ScriptCallContext::Of(ex).Heap().At(buffer, static_cast<uint64_t>(count));
    return static_cast<int32_t>(Self<TStream>(self).Read(p, count));
  }, "Read");
  // Same heap mapping as Read, but room is reserved before writing and the object is re-measured
  // after it.
  rc.RegisterVirtualAbstractMethod(+[](TPSExec& ex, PSObj* self, uint32_t buffer, int32_t count) -> int32_t {
    if (count <= 0) return 0;
    uint8_t* p = ScriptCallContext::Of(ex).Heap().At(buffer, static_cast<uint64_t>(count));
    TStream& s = Self<TStream>(self);
    StreamRoom(ex, s, s.Position() + count);
    const auto n = static_cast<int32_t>(s.Write(p, count));
    Account(ex, self);
    return n;
  }, "Write");
  rc.RegisterVirtualAbstractMethod(+[](PSObj* self, int32_t offset, uint16_t origin) -> int32_t {
    // The 32-bit offset is widened for the library; origin takes the script's soFromBeginning,
    // soFromCurrent or soFromEnd values 0, 1 and 2.
    return static_cast<int32_t>(Self<TStream>(self).Seek(int64_t{offset}, origin));
  }, "Seek");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, uint32_t buffer, int32_t count) {
    if (count <= 0) return;
    Self<TStream>(self).ReadBuffer(ScriptCallContext::Of(ex).Heap().At(buffer, static_cast<uint64_t>(count)), count);
  }, "ReadBuffer");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, uint32_t buffer, int32_t count) {
    if (count <= 0) return;
    TStream& s = Self<TStream>(self);
    StreamRoom(ex, s, s.Position() + count);
    s.WriteBuffer(ScriptCallContext::Of(ex).Heap().At(buffer, static_cast<uint64_t>(count)), count);
    Account(ex, self);
  }, "WriteBuffer");
  // A count of zero or less reserves the whole source size: with position 100 and a 5000-byte
  // source, room up to 5100 is asked for.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* source, int32_t count) -> int32_t {
    TStream* src = As<TStream>(source);
    if (!src) throw ps::EPSException(ps::erNullPointerException, u"Source stream is nil");
    TStream& s = Self<TStream>(self);
    StreamRoom(ex, s, s.Position() + (count > 0 ? count : src->Size()));
    const auto n = static_cast<int32_t>(s.CopyFrom(*src, count));
    Account(ex, self);
    return n;
  }, "CopyFrom");
  // Components in the binary object stream (ObjectStream.h); a nil instance is made anew.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* instance) -> PSObj* {
    // Reads with a 4096-byte buffer; a nil instance makes ReadRootComponent create one through
    // Factory, and Account charges the result for its owned components.
    TReader r(&Self<TStream>(self), 4096);
    TComponent* c = ReadRootComponent(r, As<TComponent>(instance), Factory(ex));
    Account(ex, dynamic_cast<PSObj*>(c));
    return Out(ex, c);
  }, "ReadComponent");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* instance) -> PSObj* {
    // The resource header is skipped first; the rest matches ReadComponent.
    ReadResHeader(Self<TStream>(self));
    TReader r(&Self<TStream>(self), 4096);
    TComponent* c = ReadRootComponent(r, As<TComponent>(instance), Factory(ex));
    Account(ex, dynamic_cast<PSObj*>(c));
    return Out(ex, c);
  }, "ReadComponentRes");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* instance) {
    // Writes with no ancestor, so every property is stored.
    TWriter w(&Self<TStream>(self), 4096);
    WriteDescendent(w, As<TComponent>(instance), nullptr);
    Account(ex, self);
  }, "WriteComponent");
  // The header is written first and its size is filled in after the body, so the three steps must
  // run in this order.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, const u16string& name, PSObj* instance) {
    TStream& s = Self<TStream>(self);
    int32_t fixup = 0;
    WriteResourceHeader(s, N(name), fixup);
    TWriter w(&s, 4096);
    WriteDescendent(w, As<TComponent>(instance), nullptr);
    FixupResourceHeader(s, fixup);
    Account(ex, self);
  }, "WriteComponentRes");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* instance, PSObj* ancestor) {
    TWriter w(&Self<TStream>(self), 4096);
    WriteDescendent(w, As<TComponent>(instance), As<TComponent>(ancestor));
    Account(ex, self);
  }, "WriteDescendent");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, const u16string& name, PSObj* instance, PSObj* ancestor) {
    TStream& s = Self<TStream>(self);
    int32_t fixup = 0;
    WriteResourceHeader(s, N(name), fixup);
    TWriter w(&s, 4096);
    WriteDescendent(w, As<TComponent>(instance), As<TComponent>(ancestor));
    FixupResourceHeader(s, fixup);
    Account(ex, self);
  }, "WriteDescendentRes");
  // The script-level half of the same pair: the fixup value it returns is later given back to
  // FixupResourceHeader.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, const u16string& name, int32_t& fixup) {
    WriteResourceHeader(Self<TStream>(self), N(name), fixup);
    Account(ex, self);
  }, "WriteResourceHeader");
  rc.RegisterMethod(+[](PSObj* self, int32_t fixup) { FixupResourceHeader(Self<TStream>(self), fixup); }, "FixupResourceHeader");
  rc.RegisterMethod(+[](PSObj* self) { ReadResHeader(Self<TStream>(self)); }, "ReadResHeader");
  // The getter truncates the 64-bit position to the script's Longint; setting a position reserves
  // nothing, since only writes grow a stream.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return static_cast<int32_t>(Self<TStream>(self).Position()); },
                            +[](PSObj* self, int32_t v) { Self<TStream>(self).SetPosition(v); }, "Position");
  // The setter reserves the new size, resizes, then re-measures, so shrinking a memory stream
  // refunds its charge.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return static_cast<int32_t>(Self<TStream>(self).Size()); },
                            +[](TPSExec& ex, PSObj* self, int32_t v) {
                              StreamRoom(ex, Self<TStream>(self), v);
                              Self<TStream>(self).SetSize(v);
                              Account(ex, self);
                            }, "Size");
}

template <class T>
ScriptFiler<T>& Filer(PSObj* o) {
  // The exact filer type is required, so passing a reader where a writer is expected throws a type
  // mismatch.
  return Self<ScriptFiler<T>>(o);
}

// The filer with its stream, which must still be alive.
template <class T>
T& Live(TPSExec& ex, PSObj* o) {
  // Looks the stream up by handle on every call and installs it, so a stream freed since the last
  // call throws here instead of being used.
  ScriptFiler<T>& f = Filer<T>(o);
  TStream* s = As<TStream>(ObjectOfHandle(ex, f.stream));
  if (!s) throw ps::EPSException(ps::erNullPointerException, u"The filer's stream is nil or freed");
  f.SetStream(s);
  // A writer's stream is re-measured on every Live call; the writer bindings call Live again after
  // writing for exactly this.
  if constexpr (std::is_same_v<T, TWriter>) Account(ex, ObjectOfHandle(ex, f.stream));
  return f;
}

template <class T>
void RegisterFilerState(TPSRuntimeClass& rc) {
  // Position always goes through Live, so it too fails once the stream is freed.
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self) { return static_cast<int32_t>(Live<T>(ex, self).Position()); },
                            +[](TPSExec& ex, PSObj* self, int32_t v) { Live<T>(ex, self).SetPosition(v); }, "Position");
}

// The filers keep their objects as handles; they live in the script object, whatever the
// filer's class.
struct FilerRefs {
  // Pointers into the filer's own fields, so one binding serves both readers and writers.
  int64_t* root;
  int64_t* ancestor;
};
FilerRefs RefsOf(PSObj* self) {
  // Any object that is neither filer type throws a type mismatch.
  if (auto* r = dynamic_cast<ScriptFiler<TReader>*>(self)) return {&r->root, &r->ancestor};
  if (auto* w = dynamic_cast<ScriptFiler<TWriter>*>(self)) return {&w->root, &w->ancestor};
  WrongClass();
}

void RIRegister_TFiler(TPSRuntimeClassImporter& ci) {
  auto& rc = ci.AddNamed("TFiler");
  // The stream must be present and a stream; the filer keeps only its handle, and the script class
  // name decides the kind, so any other name, TFiler included, throws as abstract.
  rc.RegisterConstructor(+[](TPSExec& ex, const TPSRuntimeClass* cls, PSObj* stream, int32_t bufSize) -> PSObj* {
    if (!As<TStream>(stream)) throw ps::EPSException(ps::erNullPointerException, u"Stream is nil");
    const int64_t s = HandleOf(ex, stream);
    if (cls && cls->Name() == "TWriter") return new ScriptFiler<TWriter>(s, bufSize);
    if (cls && cls->Name() == "TReader") return new ScriptFiler<TReader>(s, bufSize);
    return NewAbstract("TFiler");
  }, "Create");
  // A nil value clears Root; a value that is not a component throws a type mismatch inside As
  // before anything is stored.
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self) { return ObjectOfHandle(ex, *RefsOf(self).root); },
                            +[](TPSExec& ex, PSObj* self, PSObj* v) { *RefsOf(self).root = HandleOf(ex, As<TComponent>(v) ? v : nullptr); },
                            "Root");
  // Reads the same handle as Root; it has no setter.
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self) { return ObjectOfHandle(ex, *RefsOf(self).root); }, nullptr,
                            "LookupRoot");
  // Takes any object, of any class.
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self) { return ObjectOfHandle(ex, *RefsOf(self).ancestor); },
                            +[](TPSExec& ex, PSObj* self, PSObj* v) { *RefsOf(self).ancestor = HandleOf(ex, v); },
                            "Ancestor");
  // A plain flag on the library filer; no stream is needed to read or write it.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return Self<TFiler>(self).IgnoreChildren; },
                            +[](PSObj* self, bool v) { Self<TFiler>(self).IgnoreChildren = v; }, "IgnoreChildren");
}

void RIRegister_TReader(TPSRuntimeClassImporter& ci) {
  // Instances are the reader variant of ScriptFiler, which RIRegister_TFiler's constructor
  // creates.
  auto& rc = ci.Add<ScriptFiler<TReader>>("TReader");
  using R = TReader;
  // There are no references between components to resolve.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { Live<R>(ex, self); }, "BeginReferences");
  // Values outside TValueType's range throw before the cast, so the library never sees an
  // undeclared enum value: v = -1 or any value after vaInt64 fails.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, int32_t v) {
    // TValueType lists vaInt64 last, so it is the upper bound of the check.
    if (v < 0 || v > static_cast<int32_t>(TValueType::vaInt64)) throw EReadError("Invalid property value");
    Live<R>(ex, self).CheckValue(static_cast<TValueType>(v));
  }, "CheckValue");
  // Like every reader binding, this goes through Live, so each call fails once the stream is
  // freed.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return Live<R>(ex, self).EndOfList(); }, "EndOfList");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { Live<R>(ex, self); }, "EndReferences");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { Live<R>(ex, self); }, "FixupReferences");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return static_cast<int32_t>(Live<R>(ex, self).NextValue()); }, "NextValue");
  // A count of zero or less reads nothing; otherwise the heap range is checked before the bytes
  // are read into it.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, uint32_t buffer, int32_t count) {
    if (count <= 0) return;
    uint8_t* p = ScriptCallContext::Of(ex).Heap().At(buffer, static_cast<uint64_t>(count));
    Live<R>(ex, self).Read(p, count);
  }, "Read");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return Live<R>(ex, self).ReadBoolean(); }, "ReadBoolean");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return Live<R>(ex, self).ReadChar(); }, "ReadChar");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* c) {
    // The collection is re-measured after reading, since reading may add items.
    Live<R>(ex, self).ReadCollection(As<TCollection>(c));
    Account(ex, c);
  }, "ReadCollection");
  // Components read here are owned by the reader's Owner (ReadComponent) or by AOwner.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* instance) -> PSObj* {
    // Reads the owner from the Owner property's handle; an unset or freed owner gives nil.
    R& r = Live<R>(ex, self);
    auto* owner = As<TComponent>(ObjectOfHandle(ex, Filer<TReader>(self).owner));
    // Components made by the reader are registered through Factory's MakeComponent.
    TComponent* c = ReadComponent(r, As<TComponent>(instance), owner, Factory(ex));
    Account(ex, dynamic_cast<PSObj*>(c));
    return Out(ex, c);
  }, "ReadComponent");
  // The Parent argument is ignored; each component read is registered and then passed to the
  // script procedure by handle, if one is given.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* owner, PSObj*, const TPSProcRef& proc) {
    R& r = Live<R>(ex, self);
    ReadComponents(r, As<TComponent>(owner), Factory(ex), [&](TComponent* c) {
      PSObj* o = Out(ex, c);
      if (proc.assigned()) ex.CallProc(proc, {Variant(HandleOf(ex, o))});
    });
    // The owner is re-measured once, after all components are read.
    if (owner) Account(ex, owner);
  }, "ReadComponents");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* root) -> PSObj* {
    TComponent* c = ReadRootComponent(Live<R>(ex, self), As<TComponent>(root), Factory(ex));
    Account(ex, dynamic_cast<PSObj*>(c));
    return Out(ex, c);
  }, "ReadRootComponent");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return static_cast<long double>(Live<R>(ex, self).ReadFloat()); }, "ReadFloat");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return Live<R>(ex, self).ReadSingle(); }, "ReadSingle");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return Live<R>(ex, self).ReadCurrency(); }, "ReadCurrency");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return Live<R>(ex, self).ReadDate(); }, "ReadDate");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return W(Live<R>(ex, self).ReadIdent()); }, "ReadIdent");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return Live<R>(ex, self).ReadInteger(); }, "ReadInteger");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return Live<R>(ex, self).ReadInt64(); }, "ReadInt64");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { Live<R>(ex, self).ReadListBegin(); }, "ReadListBegin");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { Live<R>(ex, self).ReadListEnd(); }, "ReadListEnd");
  // The library fills a plain bit mask, which is then turned into the script's set.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, ps::TPSSet& flags, int32_t& childPos) {
    unsigned f = 0;
    Live<R>(ex, self).ReadPrefix(f, childPos);
    flags = ps::TPSSet(f);
  }, "ReadPrefix");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { Live<R>(ex, self).ReadSignature(); }, "ReadSignature");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return W(Live<R>(ex, self).ReadStr()); }, "ReadStr");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return W(Live<R>(ex, self).ReadString()); }, "ReadString");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return Live<R>(ex, self).ReadWideString(); }, "ReadWideString");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return static_cast<int32_t>(Live<R>(ex, self).ReadValue()); }, "ReadValue");
  // The writer must be a writer filer; As throws for another class and the explicit check catches
  // nil.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* writer) {
    if (!As<ScriptFiler<TWriter>>(writer)) throw ps::EPSException(ps::erNullPointerException, u"Writer is nil");
    // Both filers go through Live, so both streams must still be alive.
    Live<R>(ex, self).CopyValue(Live<TWriter>(ex, writer));
  }, "CopyValue");
  // Owner and Parent are stored as handles; ReadComponent reads Owner, and no binding here reads
  // Parent.
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self) { return ObjectOfHandle(ex, Filer<TReader>(self).owner); },
                            +[](TPSExec& ex, PSObj* self, PSObj* v) { Filer<TReader>(self).owner = HandleOf(ex, v); },
                            "Owner");
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self) { return ObjectOfHandle(ex, Filer<TReader>(self).parent); },
                            +[](TPSExec& ex, PSObj* self, PSObj* v) { Filer<TReader>(self).parent = HandleOf(ex, v); },
                            "Parent");
  RegisterFilerState<TReader>(rc);
  // Stored for the getter only; the reader never calls these handlers.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return GetHandler(self, evError); },
                            +[](PSObj* self, const TPSProcRef& p) { SetStored(self, evError, p); }, "OnError");
  rc.RegisterPropertyHelper(+[](PSObj* self) { return GetHandler(self, evFindMethod); },
                            +[](PSObj* self, const TPSProcRef& p) { SetStored(self, evFindMethod, p); }, "OnFindMethod");
  rc.RegisterPropertyHelper(+[](PSObj* self) { return GetHandler(self, evSetName); },
                            +[](PSObj* self, const TPSProcRef& p) { SetStored(self, evSetName, p); }, "OnSetName");
  rc.RegisterPropertyHelper(+[](PSObj* self) { return GetHandler(self, evReferenceName); },
                            +[](PSObj* self, const TPSProcRef& p) { SetStored(self, evReferenceName, p); },
                            "OnReferenceName");
}

void RIRegister_TWriter(TPSRuntimeClassImporter& ci) {
  // Instances are the writer variant of ScriptFiler.
  auto& rc = ci.Add<ScriptFiler<TWriter>>("TWriter");
  using Wr = TWriter;
  // Reserves room on the writer's current stream, writes from the script heap, then calls Live
  // again so the grown stream is re-measured.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, uint32_t buffer, int32_t count) {
    if (count <= 0) return;
    TWriter& w = Live<Wr>(ex, self);
    StreamRoom(ex, *w.Stream(), w.Position() + count);
    w.Write(ScriptCallContext::Of(ex).Heap().At(buffer, static_cast<uint64_t>(count)), count);
    Live<Wr>(ex, self);
  }, "Write");
  // Each of these writers installs the current stream through Live before writing.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, bool v) { Live<Wr>(ex, self).WriteBoolean(v); }, "WriteBoolean");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* c) { Live<Wr>(ex, self).WriteCollection(As<TCollection>(c)); },
                    "WriteCollection");
  // The closing Live call re-measures the stream after the component is written.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* c) {
    WriteComponent(Live<Wr>(ex, self), As<TComponent>(c));
    Live<Wr>(ex, self);
  }, "WriteComponent");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* root, PSObj* ancestor) {
    WriteDescendent(Live<Wr>(ex, self), As<TComponent>(root), As<TComponent>(ancestor));
    Live<Wr>(ex, self);
  }, "WriteDescendent");
  // The same writer as WriteDescendent with no ancestor.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* root) {
    WriteDescendent(Live<Wr>(ex, self), As<TComponent>(root), nullptr);
    Live<Wr>(ex, self);
  }, "WriteRootComponent");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, char v) { Live<Wr>(ex, self).WriteChar(v); }, "WriteChar");
  // The script's Extended arrives as long double and is narrowed to double for the library.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, long double v) { Live<Wr>(ex, self).WriteFloat(static_cast<double>(v)); },
                    "WriteFloat");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, float v) { Live<Wr>(ex, self).WriteSingle(v); }, "WriteSingle");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, double v) { Live<Wr>(ex, self).WriteCurrency(v); }, "WriteCurrency");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, double v) { Live<Wr>(ex, self).WriteDate(v); }, "WriteDate");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, const u16string& v) { Live<Wr>(ex, self).WriteIdent(N(v)); }, "WriteIdent");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, int32_t v) { Live<Wr>(ex, self).WriteInteger(v); }, "WriteInteger");
  // The 64-bit form of WriteInteger.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, int64_t v) { Live<Wr>(ex, self).WriteInteger(v); }, "WriteInt64");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { Live<Wr>(ex, self).WriteListBegin(); }, "WriteListBegin");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { Live<Wr>(ex, self).WriteListEnd(); }, "WriteListEnd");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { Live<Wr>(ex, self).WriteSignature(); }, "WriteSignature");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, const u16string& v) { Live<Wr>(ex, self).WriteStr(N(v)); }, "WriteStr");
  // Reserves the UTF-8 length plus 5: "abc" at position 10 asks for room up to 18.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, const u16string& v) {
    TWriter& w = Live<Wr>(ex, self);
    const std::string bytes = N(v);
    StreamRoom(ex, *w.Stream(), w.Position() + static_cast<int64_t>(bytes.size()) + 5);
    w.WriteString(bytes);
    Live<Wr>(ex, self);
  }, "WriteString");
  // Reserves 2 bytes per UTF-16 unit plus 5: five units at position 0 ask for room up to 15.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, const u16string& v) {
    TWriter& w = Live<Wr>(ex, self);
    StreamRoom(ex, *w.Stream(), w.Position() + static_cast<int64_t>(v.size()) * 2 + 5);
    w.WriteWideString(v);
    Live<Wr>(ex, self);
  }, "WriteWideString");
  RegisterFilerState<TWriter>(rc);
  // Stored as a handle; no writer binding reads it.
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self) { return ObjectOfHandle(ex, Filer<TWriter>(self).rootAncestor); },
                            +[](TPSExec& ex, PSObj* self, PSObj* v) { Filer<TWriter>(self).rootAncestor = HandleOf(ex, v); },
                            "RootAncestor");
  // Stored only; the writer never calls it.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return GetHandler(self, evFindAncestor); },
                            +[](PSObj* self, const TPSProcRef& p) { SetStored(self, evFindAncestor, p); }, "OnFindAncestor");
}

void RIRegister_TList(TPSRuntimeClassImporter& ci) {
  // Script lists are Scripted<TList>, so they carry a charge and handlers.
  auto& rc = ci.Add<Scripted<TList>>("TList");
  rc.SetInstanceFactory(+[]() -> PSObj* { return new Scripted<TList>; });
  // The item is a 32-bit script pointer stored as-is; the list is re-measured in case its capacity
  // grew.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, uint32_t item) -> int32_t {
    const int32_t i = Self<TList>(self).Add(PtrOf(item));
    Account(ex, self);
    return i;
  }, "Add");
  // A virtual method, so a script subclass may override it.
  rc.RegisterVirtualMethod(+[](PSObj* self) { Self<TList>(self).Clear(); }, "Clear");
  rc.RegisterMethod(+[](PSObj* self, int32_t i) { Self<TList>(self).Delete(i); }, "Delete");
  rc.RegisterMethod(+[](PSObj* self, int32_t a, int32_t b) { Self<TList>(self).Exchange(a, b); }, "Exchange");
  // Expand returns a list pointer, which is registered before being returned.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) { return Out(ex, Self<TList>(self).Expand()); }, "Expand");
  // Returns the item found, or 0 when it is absent.
  rc.RegisterMethod(+[](PSObj* self, uint32_t item) { return PtrNum(Self<TList>(self).Extract(PtrOf(item))); }, "Extract");
  rc.RegisterMethod(+[](PSObj* self) { return PtrNum(Self<TList>(self).First()); }, "First");
  rc.RegisterMethod(+[](PSObj* self, uint32_t item) -> int32_t { return Self<TList>(self).IndexOf(PtrOf(item)); }, "IndexOf");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, int32_t i, uint32_t item) {
    Self<TList>(self).Insert(i, PtrOf(item));
    Account(ex, self);
  }, "Insert");
  rc.RegisterMethod(+[](PSObj* self) { return PtrNum(Self<TList>(self).Last()); }, "Last");
  rc.RegisterMethod(+[](PSObj* self, int32_t a, int32_t b) { Self<TList>(self).Move(a, b); }, "Move");
  rc.RegisterMethod(+[](PSObj* self, uint32_t item) -> int32_t { return Self<TList>(self).Remove(PtrOf(item)); }, "Remove");
  rc.RegisterMethod(+[](PSObj* self) { Self<TList>(self).Pack(); }, "Pack");
  // Reserves 8 bytes per slot before resizing: capacity 1000 asks for 8000 bytes; a negative value
  // reserves nothing, since Room clamps to zero.
  rc.RegisterPropertyHelper(+[](PSObj* self) -> int32_t { return Self<TList>(self).Capacity(); },
                            +[](TPSExec& ex, PSObj* self, int32_t v) {
                              Room(ex, int64_t{v} * 8);
                              Self<TList>(self).SetCapacity(v);
                              Account(ex, self);
                            }, "Capacity");
  // Count uses the same 8-byte estimate, since raising Count also raises capacity.
  rc.RegisterPropertyHelper(+[](PSObj* self) -> int32_t { return Self<TList>(self).Count(); },
                            +[](TPSExec& ex, PSObj* self, int32_t v) {
                              Room(ex, int64_t{v} * 8);
                              Self<TList>(self).SetCount(v);
                              Account(ex, self);
                            }, "Count");
  // Items reads and writes pointer numbers by index; the library checks the index.
  rc.RegisterPropertyHelper(+[](PSObj* self, int32_t i) { return PtrNum(Self<TList>(self).Get(i)); },
                            +[](PSObj* self, int32_t i, uint32_t v) { Self<TList>(self).Put(i, PtrOf(v)); }, "Items");
}

// Every interface-list binding goes through this, so a wrong class or nil throws before any
// change.
ScriptInterfaceList& IList(PSObj* o) { return Self<ScriptInterfaceList>(o); }

// TInterfaceList's members and IInterfaceList's methods share these bindings.
void RegisterInterfaceListMembers(TPSRuntimeClass& rc, bool asInterface) {
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) {
    // The recorded capacity stays; only the items go.
    IList(self).items.clear();
    Account(ex, self);
  }, "Clear");
  // Checks the index before erasing, so an out-of-range Delete throws EListError instead of
  // touching memory.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, int32_t i) {
    auto& l = IList(self);
    l.Check(i);
    l.items.erase(l.items.begin() + i);
    Account(ex, self);
  }, "Delete");
  // Both indexes are checked before swapping.
  rc.RegisterMethod(+[](PSObj* self, int32_t a, int32_t b) {
    auto& l = IList(self);
    l.Check(a);
    l.Check(b);
    std::swap(l.items[static_cast<size_t>(a)], l.items[static_cast<size_t>(b)]);
  }, "Exchange");
  // On an empty list, Check(0) throws the out-of-bounds error with index 0.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) {
    auto& l = IList(self);
    if (l.items.empty()) l.Check(0);
    return ObjectOfHandle(ex, l.items.front());
  }, "First");
  // Compares handles, so a nil item finds the first nil slot: after SetCount(3), IndexOf(nil)
  // returns 0.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* item) -> int32_t {
    auto& l = IList(self);
    const int64_t h = HandleOf(ex, item);
    for (size_t i = 0; i < l.items.size(); ++i)
      if (l.items[i] == h) return static_cast<int32_t>(i);
    return -1;
  }, "IndexOf");
  // Returns the new last index, Count() - 1 after the append.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* item) -> int32_t {
    auto& l = IList(self);
    l.items.push_back(HandleOf(ex, item));
    Account(ex, self);
    return l.Count() - 1;
  }, "Add");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, int32_t i, PSObj* item) {
    auto& l = IList(self);
    // An index equal to Count appends; any other index must lie inside the list.
    if (i != l.Count()) l.Check(i);
    l.items.insert(l.items.begin() + i, HandleOf(ex, item));
    Account(ex, self);
  }, "Insert");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) {
    auto& l = IList(self);
    // On an empty list, Check(-1) throws the out-of-bounds error with index -1.
    if (l.items.empty()) l.Check(-1);
    return ObjectOfHandle(ex, l.items.back());
  }, "Last");
  // Removes only the first occurrence and returns its old index, or -1 when the item is absent.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* item) -> int32_t {
    auto& l = IList(self);
    const int64_t h = HandleOf(ex, item);
    for (size_t i = 0; i < l.items.size(); ++i)
      if (l.items[i] == h) {
        l.items.erase(l.items.begin() + static_cast<std::ptrdiff_t>(i));
        Account(ex, self);
        return static_cast<int32_t>(i);
      }
    return -1;
  }, "Remove");
  // One call runs on one thread, so the lock only counts.
  rc.RegisterMethod(+[](PSObj* self) { ++IList(self).locks; }, "Lock");
  // Unlock below zero is ignored, so extra Unlocks do no harm to the count.
  rc.RegisterMethod(+[](PSObj* self) {
    if (IList(self).locks > 0) --IList(self).locks;
  }, "Unlock");
  // These closures are shared: registered below as Get/Put methods for the interface or as the
  // Items property for the class.
  auto get = +[](TPSExec& ex, PSObj* self, int32_t i) {
    auto& l = IList(self);
    l.Check(i);
    return ObjectOfHandle(ex, l.items[static_cast<size_t>(i)]);
  };
  auto put = +[](TPSExec& ex, PSObj* self, int32_t i, PSObj* item) {
    auto& l = IList(self);
    l.Check(i);
    l.items[static_cast<size_t>(i)] = HandleOf(ex, item);
  };
  // Reports the larger of the recorded capacity and the count, so Capacity is never below Count.
  auto capacity = +[](PSObj* self) -> int32_t { return std::max(IList(self).capacity, IList(self).Count()); };
  // Room is reserved before the bounds check: 100 reserves 800 bytes; a value below Count throws
  // and leaves the old capacity.
  auto setCapacity = +[](TPSExec& ex, PSObj* self, int32_t v) {
    Room(ex, int64_t{v} * 8);
    if (v < IList(self).Count()) throw EListError("List capacity out of bounds (" + std::to_string(v) + ")");
    IList(self).capacity = v;
    Account(ex, self);
  };
  auto count = +[](PSObj* self) -> int32_t { return IList(self).Count(); };
  // New slots are filled with handle 0, which reads as nil; the bound is 1 << 27 (134217728)
  // items, and Room for 8 bytes each is asked for before the bound is checked.
  auto setCount = +[](TPSExec& ex, PSObj* self, int32_t v) {
    Room(ex, int64_t{v} * 8);
    if (v < 0 || v > (1 << 27)) throw EListError("List count out of bounds (" + std::to_string(v) + ")");
    IList(self).items.resize(static_cast<size_t>(v), 0);
    Account(ex, self);
  };
  // The interface exposes accessor methods, while the class exposes the same code as properties.
  if (asInterface) {
    rc.RegisterMethod(get, "Get");
    rc.RegisterMethod(put, "Put");
    rc.RegisterMethod(capacity, "GetCapacity");
    rc.RegisterMethod(setCapacity, "SetCapacity");
    rc.RegisterMethod(count, "GetCount");
    rc.RegisterMethod(setCount, "SetCount");
  } else {
    rc.RegisterPropertyHelper(get, put, "Items");
    rc.RegisterPropertyHelper(capacity, setCapacity, "Capacity");
    rc.RegisterPropertyHelper(count, setCount, "Count");
  }
}

void RIRegister_TInterfaceList(TPSRuntimeClassImporter& ci) {
  // The factory and Create both make an empty list with no charge yet.
  auto& rc = ci.Add<ScriptInterfaceList>("TInterfaceList");
  rc.SetInstanceFactory(+[]() -> PSObj* { return new ScriptInterfaceList; });
  rc.RegisterConstructor(+[]() -> PSObj* { return new ScriptInterfaceList; }, "Create");
  RegisterInterfaceListMembers(rc, false);
  // Expand only checks the class and returns the same list, since capacity here is only recorded.
  rc.RegisterMethod(+[](PSObj* self) {
    IList(self);
    return self;
  }, "Expand");
  // The interface is bound under its own name with the same lambdas.
  RegisterInterfaceListMembers(ci.AddNamed("IInterfaceList"), true);
}

void RIRegister_TBits(TPSRuntimeClassImporter& ci) {
  // Bit sets are Scripted<TBits>, measured at one byte per 8 bits.
  auto& rc = ci.Add<Scripted<TBits>>("TBits");
  rc.SetInstanceFactory(+[]() -> PSObj* { return new Scripted<TBits>; });
  rc.RegisterMethod(+[](PSObj* self) -> int32_t { return Self<TBits>(self).OpenBit(); }, "OpenBit");
  // Setting bit i reserves i/8 bytes before writing, e.g. bit 80000 reserves 10000, since setting
  // a bit past the end grows the set.
  rc.RegisterPropertyHelper(+[](PSObj* self, int32_t i) { return Self<TBits>(self).Get(i); },
                            +[](TPSExec& ex, PSObj* self, int32_t i, bool v) {
                              Room(ex, int64_t{i} / 8);
                              Self<TBits>(self).Put(i, v);
                              Account(ex, self);
                            }, "Bits");
  // Size reserves v/8 bytes before resizing, then re-measures.
  rc.RegisterPropertyHelper(+[](PSObj* self) -> int32_t { return Self<TBits>(self).Size(); },
                            +[](TPSExec& ex, PSObj* self, int32_t v) {
                              Room(ex, int64_t{v} / 8);
                              Self<TBits>(self).SetSize(v);
                              Account(ex, self);
                            }, "Size");
}

void RIRegister_TPersistent(TPSRuntimeClassImporter& ci) {
  // A plain TPersistent can be made directly.
  auto& rc = ci.Add<Scripted<TPersistent>>("TPersistent");
  rc.SetInstanceFactory(+[]() -> PSObj* { return new Scripted<TPersistent>; });
  // A nil source is passed as nullptr to the library's Assign; the target is re-measured
  // afterward, since assigning may copy contents.
  rc.RegisterVirtualMethod(+[](TPSExec& ex, PSObj* self, PSObj* source) {
    TPersistent* src = As<TPersistent>(source);
    Self<TPersistent>(self).Assign(src);
    Account(ex, self);
  }, "Assign");
  rc.RegisterMethod(+[](PSObj* self) { return W(Self<TPersistent>(self).GetNamePath()); }, "GetNamePath");
}

// Given to every collection as its item factory, so items made by Add and Insert are script
// objects that Out can register.
TCollectionItem* NewScriptItem(TCollection* c) { return new Scripted<TCollectionItem>(c); }

void RIRegister_TCollectionItem(TPSRuntimeClassImporter& ci) {
  auto& rc = ci.Add<Scripted<TCollectionItem>>("TCollectionItem");
  // The factory makes an item without a collection.
  rc.SetInstanceFactory(+[]() -> PSObj* { return new Scripted<TCollectionItem>(nullptr); });
  // A script subclass gets its own instance from NewInstance; anything that is not a collection
  // item is deleted and fails as a type mismatch.
  rc.RegisterVirtualConstructor(+[](TPSExec& ex, const TPSRuntimeClass* cls, PSObj* collection) -> PSObj* {
    TCollection* c = As<TCollection>(collection);
    PSObj* o = cls ? cls->NewInstance() : nullptr;
    if (!o) o = new Scripted<TCollectionItem>(nullptr);
    auto* item = dynamic_cast<TCollectionItem*>(o);
    if (!item) {
      delete o;
      WrongClass();
    }
    // Joining the collection happens last, after the class check, so a rejected object never
    // enters a collection.
    item->SetCollection(c);
    if (c) Account(ex, collection);  // the collection owns the item now: an abort sweeps it with the collection
    return o;
  }, "Create");
  // Returns the owning collection registered, or nil.
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self) { return Out(ex, Self<TCollectionItem>(self).Collection()); },
                            +[](TPSExec& ex, PSObj* self, PSObj* v) {
                              // The item moves to the new collection, or leaves any collection
                              // when the value is nil; the new collection is re-measured.
                              Self<TCollectionItem>(self).SetCollection(As<TCollection>(v));
                              if (v) Account(ex, v);
                            }, "Collection");
  // Read-only; the collection assigns the ID.
  rc.RegisterPropertyHelper(+[](PSObj* self) -> int32_t { return Self<TCollectionItem>(self).ID(); }, nullptr, "ID");
  // Index moves the item inside its collection; the library checks the range.
  rc.RegisterPropertyHelper(+[](PSObj* self) -> int32_t { return Self<TCollectionItem>(self).Index(); },
                            +[](PSObj* self, int32_t v) { Self<TCollectionItem>(self).SetIndex(v); }, "Index");
  rc.RegisterPropertyHelper(+[](PSObj* self) { return W(Self<TCollectionItem>(self).DisplayName()); },
                            +[](PSObj* self, const u16string& v) { Self<TCollectionItem>(self).SetDisplayName(N(v)); },
                            "DisplayName");
}

void RIRegister_TCollection(TPSRuntimeClassImporter& ci) {
  auto& rc = ci.Add<Scripted<TCollection>>("TCollection");
  // Collections get NewScriptItem so each item they make is a script object.
  rc.SetInstanceFactory(+[]() -> PSObj* { return new Scripted<TCollection>(&NewScriptItem); });
  // The new item is registered, then the collection is re-measured for the added item.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) {
    PSObj* item = Out(ex, Self<TCollection>(self).Add());
    Account(ex, self);
    return item;
  }, "Add");
  rc.RegisterMethod(+[](PSObj* self) { Self<TCollection>(self).BeginUpdate(); }, "BeginUpdate");
  // Clearing shrinks the charge through Account's negative delta.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) {
    Self<TCollection>(self).Clear();
    Account(ex, self);
  }, "Clear");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, int32_t i) {
    Self<TCollection>(self).Delete(i);
    Account(ex, self);
  }, "Delete");
  rc.RegisterMethod(+[](PSObj* self) { Self<TCollection>(self).EndUpdate(); }, "EndUpdate");
  // Returns nil when no item has the ID, since Out maps a null pointer to nil.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, int32_t id) { return Out(ex, Self<TCollection>(self).FindItemID(id)); }, "FindItemID");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, int32_t i) {
    PSObj* item = Out(ex, Self<TCollection>(self).Insert(i));
    Account(ex, self);
    return item;
  }, "Insert");
  rc.RegisterPropertyHelper(+[](PSObj* self) -> int32_t { return Self<TCollection>(self).Count(); }, nullptr, "Count");
  // Items are registered on read; the setter hands the given item to the library's SetItems.
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self, int32_t i) { return Out(ex, Self<TCollection>(self).Items(i)); },
                            +[](PSObj* self, int32_t i, PSObj* v) { Self<TCollection>(self).SetItems(i, As<TCollectionItem>(v)); },
                            "Items");
}

void RIRegister_TOwnedCollection(TPSRuntimeClassImporter& ci) {
  auto& rc = ci.Add<Scripted<TOwnedCollection>>("TOwnedCollection");
  // Owned collections are made with no owner.
  rc.SetInstanceFactory(+[]() -> PSObj* { return new Scripted<TOwnedCollection>(nullptr, &NewScriptItem); });
}

// Shorthand used by every TStrings binding; wrong class or nil throws before any change.
TStrings& Strs(PSObj* o) { return Self<TStrings>(o); }

void RIRegister_TStrings(TPSRuntimeClassImporter& ci) {
  auto& rc = ci.AddNamed("TStrings");
  // TStrings is abstract: its instance factory throws, and lists are made as TStringList.
  rc.SetInstanceFactory(+[]() -> PSObj* { return NewAbstract("TStrings"); });
  // Adds the UTF-8 form and re-measures the list for its new memory.
  rc.RegisterVirtualMethod(+[](TPSExec& ex, PSObj* self, const u16string& s) -> int32_t {
    const int32_t i = Strs(self).Add(N(s));
    Account(ex, self);
    return i;
  }, "Add");
  // The object is stored as a handle tag, so a freed object reads back as nil through Objects[i].
  rc.RegisterVirtualMethod(+[](TPSExec& ex, PSObj* self, const u16string& s, PSObj* o) -> int32_t {
    const int32_t i = Strs(self).AddObject(N(s), TagOf(ex, o));
    Account(ex, self);
    return i;
  }, "AddObject");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, const u16string& s) {
    Strs(self).Append(N(s));
    Account(ex, self);
  }, "Append");
  // A nil source adds nothing but the list is still re-measured; a source of the wrong class
  // throws in As.
  rc.RegisterVirtualMethod(+[](TPSExec& ex, PSObj* self, PSObj* other) {
    if (TStrings* o = As<TStrings>(other)) Strs(self).AddStrings(*o);
    Account(ex, self);
  }, "AddStrings");
  rc.RegisterMethod(+[](PSObj* self) { Strs(self).BeginUpdate(); }, "BeginUpdate");
  rc.RegisterVirtualAbstractMethod(+[](PSObj* self) { Strs(self).Clear(); }, "Clear");
  rc.RegisterVirtualAbstractMethod(+[](PSObj* self, int32_t i) { Strs(self).Delete(i); }, "Delete");
  rc.RegisterMethod(+[](PSObj* self) { Strs(self).EndUpdate(); }, "EndUpdate");
  // A nil other list compares unequal.
  rc.RegisterMethod(+[](PSObj* self, PSObj* other) {
    TStrings* o = As<TStrings>(other);
    return o && Strs(self).Equals(*o);
  }, "Equals");
  rc.RegisterVirtualMethod(+[](PSObj* self, int32_t a, int32_t b) { Strs(self).Exchange(a, b); }, "Exchange");
  // A new block of the call's memory; FreeMem gives it back, and the call's end does anyway.
  rc.RegisterVirtualMethod(+[](TPSExec& ex, PSObj* self) {
    // The text is copied into a new block of the script's heap, returned as a PChar pointing at
    // it.
    return PCharAt(ex, ScriptCallContext::Of(ex).Heap().NewPChar(Strs(self).Text()));
  }, "GetText");
  rc.RegisterVirtualMethod(+[](PSObj* self, const u16string& s) -> int32_t { return Strs(self).IndexOf(N(s)); }, "IndexOf");
  rc.RegisterMethod(+[](PSObj* self, const u16string& s) -> int32_t { return Strs(self).IndexOfName(N(s)); }, "IndexOfName");
  // A nil object searches for strings with no object.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* o) -> int32_t {
    return o ? Strs(self).IndexOfObject(TagOf(ex, o)) : Strs(self).IndexOfObject(nullptr);
  }, "IndexOfObject");
  rc.RegisterVirtualAbstractMethod(+[](TPSExec& ex, PSObj* self, int32_t i, const u16string& s) {
    Strs(self).Insert(i, N(s));
    Account(ex, self);
  }, "Insert");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, int32_t i, const u16string& s, PSObj* o) {
    Strs(self).InsertObject(i, N(s), TagOf(ex, o));
    Account(ex, self);
  }, "InsertObject");
  // Opens only, so the file is not charged against the scratch room; the list is re-measured after
  // loading.
  rc.RegisterVirtualMethod(+[](TPSExec& ex, PSObj* self, const u16string& name) {
    WithFile(ex, name, false, [&](const std::string& real) { Strs(self).LoadFromFile(real); });
    Account(ex, self);
  }, "LoadFromFile");
  // Reserves twice the unread bytes: with size 1000 and position 200 it asks for 1600, then loads
  // and re-measures.
  rc.RegisterVirtualMethod(+[](TPSExec& ex, PSObj* self, PSObj* stream) {
    TStream* s = As<TStream>(stream);
    if (!s) throw ps::EPSException(ps::erNullPointerException, u"Stream is nil");
    Room(ex, (s->Size() - s->Position()) * 2);
    Strs(self).LoadFromStream(*s);
    Account(ex, self);
  }, "LoadFromStream");
  rc.RegisterVirtualMethod(+[](PSObj* self, int32_t a, int32_t b) { Strs(self).Move(a, b); }, "Move");
  // Goes through SaveWhole, so a file cut short is removed.
  rc.RegisterVirtualMethod(+[](TPSExec& ex, PSObj* self, const u16string& name) {
    SaveWhole(ex, name, [&](TStream& file) { Strs(self).SaveToStream(file); });
  }, "SaveToFile");
  // Reserves the current text's length on the target stream, then re-measures the target, not the
  // list.
  rc.RegisterVirtualMethod(+[](TPSExec& ex, PSObj* self, PSObj* stream) {
    TStream* s = As<TStream>(stream);
    if (!s) throw ps::EPSException(ps::erNullPointerException, u"Stream is nil");
    StreamRoom(ex, *s, s->Position() + static_cast<int64_t>(Strs(self).Text().size()));
    Strs(self).SaveToStream(*s);
    Account(ex, stream);
  }, "SaveToStream");
  // The PChar is read from the script's heap into a string before the list is replaced.
  rc.RegisterVirtualMethod(+[](TPSExec& ex, PSObj* self, const ps::TPSPChar& text) {
    Strs(self).SetText(PCharText(ex, text));
    Account(ex, self);
  }, "SetText");
  // Reserves 40 bytes per slot: capacity 100 asks for 4000.
  rc.RegisterPropertyHelper(+[](PSObj* self) -> int32_t { return Strs(self).GetCapacity(); },
                            +[](TPSExec& ex, PSObj* self, int32_t v) {
                              Room(ex, int64_t{v} * 40);
                              Strs(self).SetCapacity(v);
                            }, "Capacity");
  // Replaces the contents from comma text, then re-measures.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return W(Strs(self).CommaText()); },
                            +[](TPSExec& ex, PSObj* self, const u16string& v) {
                              Strs(self).SetCommaText(N(v));
                              Account(ex, self);
                            }, "CommaText");
  rc.RegisterPropertyHelper(+[](PSObj* self) -> int32_t { return Strs(self).Count(); }, nullptr, "Count");
  rc.RegisterPropertyHelper(+[](PSObj* self, int32_t i) { return W(Strs(self).Names(i)); }, nullptr, "Names");
  // Objects read back through handles, so freed objects appear as nil.
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self, int32_t i) { return ObjectOfTag(ex, Strs(self).GetObject(i)); },
                            +[](TPSExec& ex, PSObj* self, int32_t i, PSObj* o) { Strs(self).PutObject(i, TagOf(ex, o)); },
                            "Objects");
  // Values is indexed by name; setting it may add a line, so the list is re-measured.
  rc.RegisterPropertyHelper(+[](PSObj* self, const u16string& name) { return W(Strs(self).Values(N(name))); },
                            +[](TPSExec& ex, PSObj* self, const u16string& name, const u16string& v) {
                              Strs(self).SetValues(N(name), N(v));
                              Account(ex, self);
                            },
                            "Values");
  rc.RegisterPropertyHelper(+[](PSObj* self, int32_t i) { return W(Strs(self).ValueFromIndex(i)); },
                            +[](TPSExec& ex, PSObj* self, int32_t i, const u16string& v) {
                              Strs(self).SetValueFromIndex(i, N(v));
                              Account(ex, self);
                            },
                            "ValueFromIndex");
  // The default Strings property; setting an index re-measures the list.
  rc.RegisterPropertyHelper(+[](PSObj* self, int32_t i) { return W(Strs(self).Get(i)); },
                            +[](TPSExec& ex, PSObj* self, int32_t i, const u16string& v) {
                              Strs(self).Put(i, N(v));
                              Account(ex, self);
                            }, "Strings");
  // Setting Text replaces all lines, then re-measures.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return W(Strs(self).Text()); },
                            +[](TPSExec& ex, PSObj* self, const u16string& v) {
                              Strs(self).SetText(N(v));
                              Account(ex, self);
                            }, "Text");
  // No adapter is ever used here; the property keeps what the script puts there.
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self) { return ObjectOfHandle(ex, Self<ScriptObject>(self).adapter); },
                            +[](TPSExec& ex, PSObj* self, PSObj* v) { Self<ScriptObject>(self).adapter = HandleOf(ex, v); },
                            "StringsAdapter");
}

// Shorthand for string-list bindings; nil or wrong class throws.
TStringList& SList(PSObj* o) { return Self<TStringList>(o); }

void RIRegister_TStringList(TPSRuntimeClassImporter& ci) {
  auto& rc = ci.Add<Scripted<TStringList>>("TStringList");
  rc.SetInstanceFactory(+[]() -> PSObj* { return new Scripted<TStringList>; });
  // The index is copied through a plain int, so the script's variable receives the library's
  // position either way.
  rc.RegisterVirtualMethod(+[](PSObj* self, const u16string& s, int32_t& index) {
    int i = index;
    const bool found = SList(self).Find(N(s), i);
    index = i;
    return found;
  }, "Find");
  rc.RegisterVirtualMethod(+[](PSObj* self) { SList(self).Sort(); }, "Sort");
  // Only 0 to 2 are accepted, matching dupIgnore, dupAccept and dupError.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return static_cast<int32_t>(SList(self).Duplicates()); },
                            +[](PSObj* self, int32_t v) {
                              if (v < 0 || v > 2) throw EListError("Invalid duplicates value");
                              SList(self).SetDuplicates(static_cast<TDuplicates>(v));
                            }, "Duplicates");
  // Sorting behaviour follows the library list.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return SList(self).Sorted(); },
                            +[](PSObj* self, bool v) { SList(self).SetSorted(v); }, "Sorted");
  // The handler runs as the native OnChange, with the list as Sender.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return GetHandler(self, evChange); },
                            +[](TPSExec& ex, PSObj* self, const TPSProcRef& p) { SetNotify(ex, self, evChange, p, SList(self).OnChange); },
                            "OnChange");
  rc.RegisterPropertyHelper(+[](PSObj* self) { return GetHandler(self, evChanging); },
                            +[](TPSExec& ex, PSObj* self, const TPSProcRef& p) { SetNotify(ex, self, evChanging, p, SList(self).OnChanging); },
                            "OnChanging");
}

void RIRegister_THandleStream(TPSRuntimeClassImporter& ci) {
  // Instances own a duplicated descriptor that joins the call's open-file set.
  auto& rc = ci.Add<ScriptHandleStream>("THandleStream");
  // Only a handle of a file this call opened itself: any other number could reach the
  // program's own files and connections.
  rc.RegisterConstructor(+[](TPSExec& ex, int32_t handle) -> PSObj* {
    // The handle must be in the call's open set and the limit must leave room, before any
    // descriptor is made.
    const std::set<int>& open = ScriptCallContext::Of(ex).OpenFiles();
    if (!open.count(handle)) throw EStreamError("Invalid stream handle");
    if (open.size() >= ScriptCallContext::kMaxOpenFiles) throw EStreamError("Too many open files");
    // F_DUPFD_CLOEXEC gives the stream a descriptor of its own, so freeing it does not close the
    // file the handle came from.
    const int dup = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) throw EStreamError("Invalid stream handle");
    // If construction throws, the duplicate is closed here, since no stream owns it yet.
    try {
      return new ScriptHandleStream(ex, dup);
    } catch (...) {
      ::close(dup);
      throw;
    }
  }, "Create");
  // THandleStream can be made only through Create.
  rc.SetInstanceFactory(+[]() -> PSObj* { return NewAbstract("THandleStream"); });
  // Reports the stream's own duplicated descriptor, not the number passed to Create.
  rc.RegisterPropertyHelper(+[](PSObj* self) -> int32_t { return Self<THandleStream>(self).Handle(); }, nullptr, "Handle");
}

void RIRegister_TFileStream(TPSRuntimeClassImporter& ci) {
  // TFileStream can be made only through Create with a name and mode.
  auto& rc = ci.Add<ScriptFileStream>("TFileStream");
  rc.SetInstanceFactory(+[]() -> PSObj* { return NewAbstract("TFileStream"); });
  rc.RegisterConstructor(+[](TPSExec& ex, const u16string& name, uint16_t mode) -> PSObj* {
    PSObj* made = nullptr;
    // A mode whose high byte is all set counts as creating: fmCreate (0xFFFF) gives true and
    // 0x0002 gives false, which decides the scratch charge and the error wording.
    WithFile(ex, name, (mode & 0xFF00) == 0xFF00,
             [&](const std::string& real) { made = new ScriptFileStream(ex, real, mode); });
    return made;
  }, "Create");
}

void RIRegister_TCustomMemoryStream(TPSRuntimeClassImporter& ci) {
  // A plain custom memory stream can be made directly.
  auto& rc = ci.Add<Scripted<TCustomMemoryStream>>("TCustomMemoryStream");
  rc.SetInstanceFactory(+[]() -> PSObj* { return new Scripted<TCustomMemoryStream>; });
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* stream) {
    TStream* s = As<TStream>(stream);
    if (!s) throw ps::EPSException(ps::erNullPointerException, u"Stream is nil");
    // Reserves this stream's whole size beyond the target's position, then re-measures the target.
    StreamRoom(ex, *s, s->Position() + Self<TCustomMemoryStream>(self).Size());
    Self<TCustomMemoryStream>(self).SaveToStream(*s);
    Account(ex, stream);
  }, "SaveToStream");
  // Goes through SaveWhole, so a file cut short is removed.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, const u16string& name) {
    SaveWhole(ex, name, [&](TStream& file) { Self<TCustomMemoryStream>(self).SaveToStream(file); });
  }, "SaveToFile");
  // The script cannot address the program's memory: Memory gives a copy of the content in
  // the call's own heap (changing it does not change the stream).
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self) -> uint32_t {
    // An empty stream returns address 0; otherwise a new heap block of Size bytes receives the
    // content.
    auto& m = Self<TCustomMemoryStream>(self);
    const int64_t size = m.Size();
    if (size <= 0) return 0;
    ScriptHeap& heap = ScriptCallContext::Of(ex).Heap();
    const uint32_t p = heap.Alloc(size);
    std::memcpy(heap.At(p, static_cast<uint64_t>(size)), m.Memory(), static_cast<size_t>(size));
    return p;
  }, nullptr, "Memory");
}

void RIRegister_TMemoryStream(TPSRuntimeClassImporter& ci) {
  // A plain memory stream can be made directly.
  auto& rc = ci.Add<Scripted<TMemoryStream>>("TMemoryStream");
  rc.SetInstanceFactory(+[]() -> PSObj* { return new Scripted<TMemoryStream>; });
  // Clearing is not followed by Account, so the charge stays until the next re-measure.
  rc.RegisterMethod(+[](PSObj* self) { Self<TMemoryStream>(self).Clear(); }, "Clear");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* stream) {
    TStream* s = As<TStream>(stream);
    if (!s) throw ps::EPSException(ps::erNullPointerException, u"Stream is nil");
    // Reserves the source's full size before loading, whatever its position.
    Room(ex, s->Size());
    Self<TMemoryStream>(self).LoadFromStream(*s);
    Account(ex, self);
  }, "LoadFromStream");
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, const u16string& name) {
    // Opens only, so the file is not charged to the scratch room; the stream is re-measured
    // afterward.
    WithFile(ex, name, false, [&](const std::string& real) { Self<TMemoryStream>(self).LoadFromFile(real); });
    Account(ex, self);
  }, "LoadFromFile");
}

void RIRegister_TStringStream(TPSRuntimeClassImporter& ci) {
  // String streams are Scripted, so they are measured like memory streams.
  auto& rc = ci.Add<Scripted<TStringStream>>("TStringStream");
  rc.SetInstanceFactory(+[]() -> PSObj* { return new Scripted<TStringStream>(); });
  // Charges the initial content at once; on failure the new stream is deleted, since the executer
  // does not hold it yet.
  rc.RegisterConstructor(+[](TPSExec& ex, const u16string& s) -> PSObj* {
    auto* made = new Scripted<TStringStream>(N(s));
    try {
      Account(ex, made);
    } catch (...) {
      delete made;
      throw;
    }
    return made;
  }, "Create");
  // Reads count bytes from the current position and returns them as UTF-16.
  rc.RegisterMethod(+[](PSObj* self, int32_t count) { return W(Self<TStringStream>(self).ReadString(count)); },
                    "ReadString");
  // Reserves the UTF-8 length beyond the position, writes, then re-measures.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, const u16string& s) {
    TStringStream& st = Self<TStringStream>(self);
    const std::string bytes = N(s);
    StreamRoom(ex, st, st.Position() + static_cast<int64_t>(bytes.size()));
    st.WriteString(bytes);
    Account(ex, self);
  }, "WriteString");
  // Read-only copy of the whole content.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return W(Self<TStringStream>(self).DataString()); }, nullptr, "DataString");
}

// Instance is accepted and ignored: the call has one set of resources, its scratch folder's.
void RIRegister_TResourceStream(TPSRuntimeClassImporter& ci) {
  // Both constructors go through OpenResource and skip the THandle argument.
  auto& rc = ci.Add<Scripted<ResourceStream>>("TResourceStream");
  rc.RegisterConstructor(+[](TPSExec& ex, uint32_t, const u16string& name, const ps::TPSPChar& type) -> PSObj* {
    return OpenResource(ex, N(name), type);
  }, "Create");
  // The numeric ID becomes the file name in decimal, e.g. 7 becomes "7".
  rc.RegisterConstructor(+[](TPSExec& ex, uint32_t, int32_t id, const ps::TPSPChar& type) -> PSObj* {
    return OpenResource(ex, std::to_string(id), type);
  }, "CreateFromID");
}

void RIRegister_TStreamAdapter(TPSRuntimeClassImporter& ci) {
  auto& rc = ci.Add<ScriptStreamAdapter>("TStreamAdapter");
  // As only checks the class; a nil stream is allowed and stored as handle 0.
  rc.RegisterConstructor(+[](TPSExec& ex, PSObj* stream, int32_t ownership) -> PSObj* {
    As<TStream>(stream);
    return new ScriptStreamAdapter(ex, HandleOf(ex, stream), ownership);
  }, "Create");
  // Commit does nothing and always reports success.
  rc.RegisterMethod(+[](PSObj*, int32_t) -> int32_t { return 0; }, "Commit");  // S_OK
  // Revert does nothing and always returns this fixed code, never S_OK.
  rc.RegisterMethod(+[](PSObj*) -> int32_t { return static_cast<int32_t>(0x80030102u); }, "Revert");
  // Nil once the stream has been freed.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return Self<ScriptStreamAdapter>(self).Stream(); }, nullptr, "Stream");
  rc.RegisterPropertyHelper(+[](PSObj* self) { return Self<ScriptStreamAdapter>(self).ownership; },
                            +[](PSObj* self, int32_t v) { Self<ScriptStreamAdapter>(self).ownership = v; },
                            "StreamOwnership");
}

// Example: "%d of %s" with 3 and "x" gives "3 of x"; flags, widths and precisions (digits, '-',
// '.', ':') are skipped with the letter after them. A directive with no arguments left gives
// nothing, and a trailing '%' with no letter ends the text, so "100%" gives "100".
u16string FormatArgs(const u16string& pattern, const std::vector<Variant>& args) {
  // Each %-directive takes the next argument's text; "%%" is a percent sign.
  u16string r;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != u'%') {
      r += pattern[i];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == u'%') {
      r += u'%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < pattern.size() && (pattern[j] == u'-' || pattern[j] == u'.' || pattern[j] == u':' ||
                                  (pattern[j] >= u'0' && pattern[j] <= u'9')))
      ++j;
    // No conversion letter follows, so the rest of the pattern is dropped.
    if (j >= pattern.size()) break;
    if (next < args.size()) r += W(VarToUtf8(args[next++]));
    // Moves to the conversion letter, which the loop's increment then skips.
    i = j;
  }
  return r;
}

void RIRegister_TParser(TPSRuntimeClassImporter& ci) {
  auto& rc = ci.Add<Scripted<TParser>>("TParser");
  // A parser needs a stream, so it can be made only through Create.
  rc.SetInstanceFactory(+[]() -> PSObj* { return NewAbstract("TParser"); });
  // The stream must be present and of a stream class.
  rc.RegisterConstructor(+[](PSObj* stream) -> PSObj* {
    TStream* s = As<TStream>(stream);
    if (!s) throw ps::EPSException(ps::erNullPointerException, u"Stream is nil");
    return new Scripted<TParser>(*s);
  }, "Create");
  rc.RegisterMethod(+[](PSObj* self, char t) { Self<TParser>(self).CheckToken(t); }, "CheckToken");
  rc.RegisterMethod(+[](PSObj* self, const u16string& s) { Self<TParser>(self).CheckTokenSymbol(N(s)); }, "CheckTokenSymbol");
  rc.RegisterMethod(+[](PSObj* self, const u16string& s) { Self<TParser>(self).Error(N(s)); }, "Error");
  // The message is built from the pattern and arguments before the parser raises it.
  rc.RegisterMethod(+[](PSObj* self, const u16string& s, const ps::TPSConstArray& args) {
    Self<TParser>(self).Error(N(FormatArgs(s, args)));
  }, "ErrorFmt");
  rc.RegisterMethod(+[](PSObj* self, const u16string& s) { Self<TParser>(self).ErrorStr(N(s)); }, "ErrorStr");
  rc.RegisterMethod(+[](PSObj* self, PSObj* stream) {
    TStream* s = As<TStream>(stream);
    if (!s) throw ps::EPSException(ps::erNullPointerException, u"Stream is nil");
    Self<TParser>(self).HexToBinary(*s);
  }, "HexToBinary");
  rc.RegisterMethod(+[](PSObj* self) { return Self<TParser>(self).NextToken(); }, "NextToken");
  rc.RegisterMethod(+[](PSObj* self) { return Self<TParser>(self).SourcePos(); }, "SourcePos");
  rc.RegisterMethod(+[](PSObj* self) { return W(Self<TParser>(self).TokenComponentIdent()); }, "TokenComponentIdent");
  rc.RegisterMethod(+[](PSObj* self) { return Self<TParser>(self).TokenFloat(); }, "TokenFloat");
  rc.RegisterMethod(+[](PSObj* self) { return Self<TParser>(self).TokenInt(); }, "TokenInt");
  // Both names return the token through the library's wide-string reader.
  rc.RegisterMethod(+[](PSObj* self) { return Self<TParser>(self).TokenWideString(); }, "TokenString");
  rc.RegisterMethod(+[](PSObj* self) { return Self<TParser>(self).TokenWideString(); }, "TokenWideString");
  rc.RegisterMethod(+[](PSObj* self, const u16string& s) { return Self<TParser>(self).TokenSymbolIs(N(s)); }, "TokenSymbolIs");
  rc.RegisterPropertyHelper(+[](PSObj* self) { return Self<TParser>(self).FloatType(); }, nullptr, "FloatType");
  rc.RegisterPropertyHelper(+[](PSObj* self) -> int32_t { return Self<TParser>(self).SourceLine(); }, nullptr, "SourceLine");
  rc.RegisterPropertyHelper(+[](PSObj* self) { return Self<TParser>(self).Token(); }, nullptr, "Token");
}

TComponent& Comp(PSObj* o) { return Self<TComponent>(o); }

// Only bits 0 to 31 are mapped: the mask 0b101 gives the set {0, 2}.
ps::TPSSet ToSet(unsigned long bits) {
  ps::TPSSet s;
  for (int i = 0; i < 32; ++i)
    if (bits & (1ul << i)) s.set(static_cast<size_t>(i));
  return s;
}

void RIRegister_TComponent(TPSRuntimeClassImporter& ci) {
  // Script components are Scripted<TComponent> unless a script subclass makes its own.
  auto& rc = ci.Add<Scripted<TComponent>>("TComponent");
  rc.SetInstanceFactory(+[]() -> PSObj* { return new Scripted<TComponent>; });
  // A script subclass gets its instance from NewInstance; a result that is not a component is
  // deleted and fails as a type mismatch.
  rc.RegisterVirtualConstructor(+[](TPSExec& ex, const TPSRuntimeClass* cls, PSObj* owner) -> PSObj* {
    TComponent* o = As<TComponent>(owner);
    PSObj* made = cls ? cls->NewInstance() : nullptr;
    if (!made) made = new Scripted<TComponent>;
    auto* c = dynamic_cast<TComponent*>(made);
    if (!c) {
      delete made;
      WrongClass();
    }
    try {
      // The new component is not registered yet, so it is deleted here if joining its owner fails.
      c->SetInitialOwner(o);
    } catch (...) {
      delete made;
      throw;
    }
    if (o) Account(ex, owner);  // the owner frees the new component should the call end here
    return made;
  }, "Create");
  // Every owned component is checked before any is destroyed, so a busy one leaves all of them in
  // place.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self) {
    auto& c = Comp(self);
    for (int i = 0; i < c.ComponentCount(); ++i)
      if (auto* o = dynamic_cast<PSObj*>(c.Components(i)); o && o->InUse())
        throw ps::EPSException(ps::erCustomError, u"Object is in use by its own event");
    c.DestroyComponents();
    Account(ex, self);
  }, "DestroyComponents");
  rc.RegisterMethod(+[](PSObj* self) { Comp(self).Destroying(); }, "Destroying");
  rc.RegisterVirtualMethod(+[](PSObj* self, PSObj* a) { return Comp(self).ExecuteAction(As<TBasicAction>(a)); }, "ExecuteAction");
  // Returns nil when no owned component has the name.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, const u16string& name) { return Out(ex, Comp(self).FindComponent(N(name))); }, "FindComponent");
  rc.RegisterMethod(+[](PSObj* self, PSObj* c) { Comp(self).FreeNotification(As<TComponent>(c)); }, "FreeNotification");
  rc.RegisterMethod(+[](PSObj* self, PSObj* c) { Comp(self).RemoveFreeNotification(As<TComponent>(c)); },
                    "RemoveFreeNotification");
  rc.RegisterMethod(+[](PSObj*) {}, "FreeOnRelease");  // no COM objects here
  rc.RegisterVirtualMethod(+[](TPSExec& ex, PSObj* self) { return Out(ex, Comp(self).GetParentComponent()); }, "GetParentComponent");
  rc.RegisterVirtualMethod(+[](PSObj* self) { return Comp(self).HasParent(); }, "HasParent");
  // The component joins this owner, which is then re-measured.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* c) {
    Comp(self).InsertComponent(As<TComponent>(c));
    Account(ex, self);
  }, "InsertComponent");
  // The owner is re-measured after losing the component.
  rc.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* c) {
    Comp(self).RemoveComponent(As<TComponent>(c));
    Account(ex, self);
  }, "RemoveComponent");
  rc.RegisterVirtualMethod(+[](PSObj* self, PSObj* a) { return Comp(self).UpdateAction(As<TBasicAction>(a)); }, "UpdateAction");
  // Always nil, with no setter.
  rc.RegisterPropertyHelper(+[](PSObj*) -> PSObj* { return nullptr; }, nullptr, "ComObject");
  // Registers the indexed owned component before returning it.
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self, int32_t i) { return Out(ex, Comp(self).Components(i)); }, nullptr, "Components");
  rc.RegisterPropertyHelper(+[](PSObj* self) -> int32_t { return Comp(self).ComponentCount(); }, nullptr, "ComponentCount");
  rc.RegisterPropertyHelper(+[](PSObj* self) -> int32_t { return Comp(self).ComponentIndex(); },
                            +[](PSObj* self, int32_t v) { Comp(self).SetComponentIndex(v); }, "ComponentIndex");
  // The library's state bitset becomes the script's set of TComponentStateE values.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return ToSet(Comp(self).ComponentState().to_ulong()); }, nullptr,
                            "ComponentState");
  rc.RegisterPropertyHelper(+[](PSObj* self) { return ToSet(Comp(self).ComponentStyle().to_ulong()); }, nullptr,
                            "ComponentStyle");
  // DesignInfo, ComObjectRef and Tag are plain fields, read and written without checks.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return Comp(self).DesignInfo; },
                            +[](PSObj* self, int32_t v) { Comp(self).DesignInfo = v; }, "DesignInfo");
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self) { return Out(ex, Comp(self).Owner()); }, nullptr, "Owner");
  rc.RegisterPropertyHelper(+[](PSObj* self) { return Comp(self).ComObjectRef; },
                            +[](PSObj* self, uint32_t v) { Comp(self).ComObjectRef = v; }, "ComObjectRef");
  rc.RegisterPropertyHelper(+[](PSObj* self) { return W(Comp(self).Name()); },
                            +[](PSObj* self, const u16string& v) { Comp(self).SetName(N(v)); }, "Name");
  rc.RegisterPropertyHelper(+[](PSObj* self) { return Comp(self).Tag; },
                            +[](PSObj* self, int32_t v) { Comp(self).Tag = v; }, "Tag");
}

TBasicAction& Act(PSObj* o) { return Self<TBasicAction>(o); }

// Actions are Scripted, so OnExecute and OnUpdate can carry script handlers.
void RIRegister_TBasicAction(TPSRuntimeClassImporter& ci) {
  auto& rc = ci.Add<Scripted<TBasicAction>>("TBasicAction");
  rc.SetInstanceFactory(+[]() -> PSObj* { return new Scripted<TBasicAction>; });
  rc.RegisterVirtualMethod(+[](PSObj* self, PSObj* t) { return Act(self).HandlesTarget(t); }, "HandlesTarget");
  rc.RegisterVirtualMethod(+[](PSObj* self, PSObj* t) { Act(self).UpdateTarget(t); }, "UpdateTarget");
  rc.RegisterVirtualMethod(+[](PSObj* self, PSObj* t) { Act(self).ExecuteTarget(t); }, "ExecuteTarget");
  rc.RegisterVirtualMethod(+[](PSObj* self) { return Act(self).Execute(); }, "Execute");
  // RegisterChanges and UnRegisterChanges require a TBasicActionLink or nil.
  rc.RegisterMethod(+[](PSObj* self, PSObj* l) { Act(self).RegisterChanges(As<TBasicActionLink>(l)); }, "RegisterChanges");
  rc.RegisterMethod(+[](PSObj* self, PSObj* l) { Act(self).UnRegisterChanges(As<TBasicActionLink>(l)); }, "UnRegisterChanges");
  rc.RegisterVirtualMethod(+[](PSObj* self) { return Act(self).Update(); }, "Update");
  // OnExecute and OnUpdate are wired to the action's native events.
  rc.RegisterPropertyHelper(+[](PSObj* self) { return GetHandler(self, evExecute); },
                            +[](TPSExec& ex, PSObj* self, const TPSProcRef& p) { SetNotify(ex, self, evExecute, p, Act(self).OnExecute); },
                            "OnExecute");
  rc.RegisterPropertyHelper(+[](PSObj* self) { return GetHandler(self, evUpdate); },
                            +[](TPSExec& ex, PSObj* self, const TPSProcRef& p) { SetNotify(ex, self, evUpdate, p, Act(self).OnUpdate); },
                            "OnUpdate");
}

TBasicActionLink& Link(PSObj* o) { return Self<TBasicActionLink>(o); }

void RIRegister_TBasicActionLink(TPSRuntimeClassImporter& ci) {
  auto& rc = ci.Add<Scripted<TBasicActionLink>>("TBasicActionLink");
  // A link can be made directly, with no client.
  rc.SetInstanceFactory(+[]() -> PSObj* { return new Scripted<TBasicActionLink>(); });
  // The client argument is ignored; a subclass instance that is not a link is deleted and fails as
  // a type mismatch.
  rc.RegisterVirtualConstructor(+[](const TPSRuntimeClass* cls, PSObj*) -> PSObj* {
    PSObj* made = cls ? cls->NewInstance() : nullptr;
    if (!made) made = new Scripted<TBasicActionLink>();
    if (!dynamic_cast<TBasicActionLink*>(made)) {
      delete made;
      WrongClass();
    }
    return made;
  }, "Create");
  // The component argument is ignored; the link's own Execute decides.
  rc.RegisterVirtualMethod(+[](PSObj* self, PSObj*) { return Link(self).Execute(); }, "Execute");
  rc.RegisterVirtualMethod(+[](PSObj* self) { return Link(self).Update(); }, "Update");
  // Setting Action requires a TBasicAction or nil.
  rc.RegisterPropertyHelper(+[](TPSExec& ex, PSObj* self) { return Out(ex, Link(self).Action()); },
                            +[](PSObj* self, PSObj* a) { Link(self).SetAction(As<TBasicAction>(a)); }, "Action");
  rc.RegisterPropertyHelper(+[](PSObj* self) { return GetHandler(self, evLinkChange); },
                            +[](TPSExec& ex, PSObj* self, const TPSProcRef& p) { SetNotify(ex, self, evLinkChange, p, Link(self).OnChange); },
                            "OnChange");
}

// The interfaces' run-time side: methods that no object of this program implements answer
// as an object without that interface would.
void RIRegister_Interfaces(TPSRuntimeClassImporter& ci) {
  // An object used as a strings adapter keeps the list it references (as a handle, so a
  // freed list reads back as none) until it releases it.
  auto& sa = ci.AddNamed("IStringsAdapter");
  // Checks that the argument is a list (nil allowed, stored as 0), then records its handle on the
  // adapter object, which must itself be a script object.
  sa.RegisterMethod(+[](TPSExec& ex, PSObj* self, PSObj* strings) {
    As<TStrings>(strings);
    Self<ScriptObject>(self).referenced = HandleOf(ex, strings);
  }, "ReferenceStrings");
  // Forgets the referenced list without touching it.
  sa.RegisterMethod(+[](PSObj* self) { Self<ScriptObject>(self).referenced = 0; }, "ReleaseStrings");
  constexpr int32_t kNotImpl = static_cast<int32_t>(0x80004001u);  // E_NOTIMPL
  auto& com = ci.AddNamed("IComponentComObject");
  // Sets the out count to 0 and reports not implemented.
  com.RegisterMethod(+[](PSObj*, int32_t& n) {
    n = 0;
    return kNotImpl;
  }, "GetTypeInfoCount");
  // Clears the out pointer and reports not implemented.
  com.RegisterMethod(+[](PSObj*, int32_t, int32_t, uint32_t& p) {
    p = 0;
    return kNotImpl;
  }, "GetTypeInfo");
  // Every dispatch method answers not implemented, whatever its arguments.
  com.RegisterMethod(+[](PSObj*, const ps::TPSRecord&, uint32_t, int32_t, int32_t, uint32_t) { return kNotImpl; },
                     "GetIDsOfNames");
  com.RegisterMethod(+[](PSObj*, int32_t, const ps::TPSRecord&, int32_t, uint16_t, uint32_t&, uint32_t, uint32_t,
                         uint32_t) { return kNotImpl; },
                     "Invoke");
  com.RegisterMethod(+[](PSObj*, PSObj*, uint32_t) { return kNotImpl; }, "SafeCallException");
  com.RegisterMethod(+[](PSObj*) {}, "FreeOnRelease");
  auto& dn = ci.AddNamed("IDesignerNotify");
  // Both designer notifications are accepted and do nothing.
  dn.RegisterMethod(+[](PSObj*) {}, "Modified");
  dn.RegisterMethod(+[](PSObj*, PSObj*, int32_t) {}, "Notification");
}

// ======================================================================= routines

std::bitset<256> CharSet(const ps::TPSSet& s) { return s; }

}  // namespace

// Gives other parts of the program the list behind a script object: nil gives nullptr and a
// non-list throws a type mismatch.
TStrings* ScriptStrings(pascalscript::TObject* o) { return As<TStrings>(o); }

// Order matters: Declare finds parents by name, so forward AddClassN lines put TStream, TFiler,
// TPersistent, TComponent and others in place before classes whose members name them.
void SIRegister_Classes(TPSPascalCompiler& c) {
  c.AddConstantN("soFromBeginning", "LongInt").SetInt(0);
  c.AddConstantN("soFromCurrent", "LongInt").SetInt(1);
  c.AddConstantN("soFromEnd", "LongInt").SetInt(2);
  // The value TFileStream.Create's run-time binding recognises as creating.
  c.AddConstantN("fmCreate", "LongWord").SetUInt(0xFFFF);
  c.AddConstantN("toEOF", "Char").SetChar(toEOF);
  c.AddConstantN("toSymbol", "Char").SetChar(toSymbol);
  c.AddConstantN("toString", "Char").SetChar(toString);
  c.AddConstantN("toInteger", "Char").SetChar(toInteger);
  c.AddConstantN("toFloat", "Char").SetChar(toFloat);
  c.AddConstantN("toWString", "Char").SetChar(toWString);
  // Modifier bits for TShortCut values.
  c.AddConstantN("scShift", "LongWord").SetUInt(0x2000);
  c.AddConstantN("scCtrl", "LongWord").SetUInt(0x4000);
  c.AddConstantN("scAlt", "LongWord").SetUInt(0x8000);
  c.AddConstantN("scNone", "LongWord").SetUInt(0);
  c.AddTypeS("TAlignment", "( taLeftJustify, taRightJustify, taCenter )");
  c.AddTypeS("TLeftRight", "TAlignment");
  c.AddTypeS("TBiDiMode", "( bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly )");
  c.AddTypeS("TShiftStateE", "( ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble )");
  c.AddTypeS("TShiftState", "set of TShiftStateE");
  c.AddTypeS("THelpContext", "Integer");
  c.AddTypeS("TShortCut", "Word");
  c.AddTypeS("TNotifyEvent", "Procedure ( Sender : TObject)");
  c.AddTypeS("THelpEvent", "Function ( Command : Word; Data : Longint; var CallHelp : Boolean) : Boolean");
  c.AddTypeS("TGetStrProc", "Procedure ( const S : string)");
  c.AddTypeS("TDuplicates", "( dupIgnore, dupAccept, dupError )");
  c.AddClassN(c.FindClass("TObject"), "TStream");
  c.AddClassN(c.FindClass("TObject"), "TFiler");
  c.AddClassN(c.FindClass("TFiler"), "TReader");
  c.AddClassN(c.FindClass("TFiler"), "TWriter");
  c.AddClassN(c.FindClass("TObject"), "TPersistent");
  c.AddClassN(c.FindClass("TPersistent"), "TComponent");
  c.AddTypeS("TListNotification", "( lnAdded, lnExtracted, lnDeleted )");
  // The root interface is the engine's when it has one.
  if (!c.FindInterface("IUnknown")) c.AddInterface(nullptr, "{00000000-0000-0000-C000-000000000046}", "IUnknown");
  SIRegister_TList(c);
  SIRegister_IInterfaceList(c);
  SIRegister_TInterfaceList(c);
  SIRegister_TBits(c);
  SIRegister_TPersistent(c);
  c.AddClassN(c.FindClass("TPersistent"), "TCollection");
  SIRegister_TCollectionItem(c);
  SIRegister_TCollection(c);
  SIRegister_TOwnedCollection(c);
  c.AddClassN(c.FindClass("TPersistent"), "TStrings");
  SIRegister_IStringsAdapter(c);
  SIRegister_TStrings(c);
  c.AddClassN(c.FindClass("TStrings"), "TStringList");
  SIRegister_TStringList(c);
  SIRegister_TStream(c);
  SIRegister_THandleStream(c);
  SIRegister_TFileStream(c);
  SIRegister_TCustomMemoryStream(c);
  SIRegister_TMemoryStream(c);
  SIRegister_TStringStream(c);
  SIRegister_TResourceStream(c);
  // soReference is 0 and soOwned is 1; ScriptStreamAdapter deletes its stream only for 1.
  c.AddTypeS("TStreamOwnership", "( soReference, soOwned )");
  SIRegister_TStreamAdapter(c);
  // The order fixes the numbers: vaNull is 0 and vaInt64 is last, which is the upper bound
  // CheckValue accepts.
  c.AddTypeS("TValueType",
             "( vaNull, vaList, vaInt8, vaInt16, vaInt32, vaExtended, vaString, vaIdent, vaFalse, vaTrue, vaBinary, "
             "vaSet, vaLString, vaNil, vaCollection, vaSingle, vaCurrency, vaDate, vaWString, vaInt64 )");
  c.AddTypeS("TFilerFlag", "( ffInherited, ffChildPos, ffInline )");
  c.AddTypeS("TFilerFlags", "set of TFilerFlag");
  c.AddTypeS("TReaderProc", "Procedure ( Reader : TReader)");
  c.AddTypeS("TWriterProc", "Procedure ( Writer : TWriter)");
  c.AddTypeS("TStreamProc", "Procedure ( Stream : TStream)");
  SIRegister_TFiler(c);
  c.AddTypeS("TFindMethodEvent",
             "Procedure ( Reader : TReader; const MethodName : string; var Address : Pointer; var Error : Boolean)");
  c.AddTypeS("TSetNameEvent", "Procedure ( Reader : TReader; Component : TComponent; var Name : string)");
  c.AddTypeS("TReferenceNameEvent", "Procedure ( Reader : TReader; var Name : string)");
  c.AddTypeS("TReadComponentsProc", "Procedure ( Component : TComponent)");
  c.AddTypeS("TReaderError", "Procedure ( Reader : TReader; const Message : string; var Handled : Boolean)");
  SIRegister_TReader(c);
  c.AddTypeS("TFindAncestorEvent",
             "Procedure ( Writer : TWriter; Component : TComponent; const Name : string; var Ancestor, RootAncestor : TComponent)");
  SIRegister_TWriter(c);
  SIRegister_TParser(c);
  c.AddTypeS("TOperation", "( opInsert, opRemove )");
  c.AddTypeS("TComponentStateE",
             "( csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating, csFixups, "
             "csFreeNotification, csInline, csDesignInstance )");
  c.AddTypeS("TComponentState", "set of TComponentStateE");
  c.AddTypeS("TComponentStyleE", "( csInheritable, csCheckPropAvail )");
  c.AddTypeS("TComponentStyle", "set of TComponentStyleE");
  c.AddTypeS("TGetChildProc", "Procedure ( Child : TComponent)");
  c.AddTypeS("TComponentName", "string");
  SIRegister_IComponentComObject(c);
  SIRegister_IDesignerNotify(c);
  c.AddClassN(c.FindClass("TComponent"), "TBasicAction");
  SIRegister_TComponent(c);
  SIRegister_TBasicActionLink(c);
  SIRegister_TBasicAction(c);
  c.AddTypeS("TIdentMapEntry", "record Value : Integer; Name : String; end");
  c.AddDelphiFunction("Function FindGlobalComponent( const Name: string) : TComponent;");
  c.AddDelphiFunction("Function CollectionsEqual( C1, C2 : TCollection) : Boolean");
  // sofUnknown, sofBinary and sofText are 0, 1 and 2; Convert writes one of the last two into
  // OriginalFormat.
  c.AddTypeS("TStreamOriginalFormat", "( sofUnknown, sofBinary, sofText )");
  c.AddDelphiFunction("Procedure ObjectBinaryToText( Input, Output : TStream; var OriginalFormat : TStreamOriginalFormat);");
  c.AddDelphiFunction("Procedure ObjectTextToBinary( Input, Output : TStream; var OriginalFormat : TStreamOriginalFormat);");
  c.AddDelphiFunction("Procedure ObjectResourceToText( Input, Output : TStream; var OriginalFormat : TStreamOriginalFormat);");
  c.AddDelphiFunction("Procedure ObjectTextToResource( Input, Output : TStream; var OriginalFormat : TStreamOriginalFormat);");
  c.AddDelphiFunction("Function TestStreamFormat( Stream : TStream) : TStreamOriginalFormat");
  c.AddDelphiFunction("Function LineStart( Buffer, BufPos : PChar) : PChar");
  c.AddDelphiFunction("Function ExtractStrings( Separators, WhiteSpace : TSysCharSet; Content : PChar; Strings : TStrings) : Integer");
  c.AddDelphiFunction("Procedure BinToHex( Buffer, Text : PChar; BufSize : Integer)");
  c.AddDelphiFunction("Function HexToBin( Text, Buffer : PChar; BufSize : Integer) : Integer");
  c.AddDelphiFunction("Function FindRootDesigner( Obj : TPersistent) : IDesignerNotify");
}

// Bare registrations of TStream, TFiler, TReader, TWriter, TComponent, TCollection and
// TBasicAction come before their full importers, in the same order as the compile-time side.
void RIRegister_Classes(TPSRuntimeClassImporter& ci) {
  ci.AddNamed("TStream");
  ci.AddNamed("TFiler");
  ci.Add<ScriptFiler<TReader>>("TReader");
  ci.Add<ScriptFiler<TWriter>>("TWriter");
  ci.Add<Scripted<TComponent>>("TComponent");
  RIRegister_TList(ci);
  RIRegister_TInterfaceList(ci);
  RIRegister_TBits(ci);
  RIRegister_TPersistent(ci);
  ci.Add<Scripted<TCollection>>("TCollection");
  RIRegister_TCollectionItem(ci);
  RIRegister_TCollection(ci);
  RIRegister_TOwnedCollection(ci);
  RIRegister_TStrings(ci);
  RIRegister_TStringList(ci);
  RIRegister_TStream(ci);
  RIRegister_THandleStream(ci);
  RIRegister_TFileStream(ci);
  RIRegister_TCustomMemoryStream(ci);
  RIRegister_TMemoryStream(ci);
  RIRegister_TStringStream(ci);
  RIRegister_TResourceStream(ci);
  RIRegister_TStreamAdapter(ci);
  RIRegister_TFiler(ci);
  RIRegister_TReader(ci);
  RIRegister_TWriter(ci);
  RIRegister_TParser(ci);
  ci.Add<Scripted<TBasicAction>>("TBasicAction");
  RIRegister_TComponent(ci);
  RIRegister_TBasicActionLink(ci);
  RIRegister_TBasicAction(ci);
  RIRegister_Interfaces(ci);
}

void RIRegister_Classes_Routines(TPSExec& exec) {
  // No global components exist in this program.
  exec.RegisterDelphiFunction(+[](const u16string&) -> PSObj* { return nullptr; }, "FindGlobalComponent");
  // Nil collections are passed to the library as null; other classes throw.
  exec.RegisterDelphiFunction(+[](PSObj* a, PSObj* b) { return CollectionsEqual(As<TCollection>(a), As<TCollection>(b)); },
                              "CollectionsEqual");
  // OriginalFormat receives the format the input was in.
  exec.RegisterDelphiFunction(+[](TPSExec& ex, PSObj* in, PSObj* out, int32_t& f) {
    // Binary to text reports the input as sofBinary; the two text-to-other routines report
    // sofText.
    Convert(ex, in, out, f, TStreamOriginalFormat::sofBinary, [](TStream& i, TStream& o) { ObjectBinaryToText(i, o); });
  }, "ObjectBinaryToText");
  exec.RegisterDelphiFunction(+[](TPSExec& ex, PSObj* in, PSObj* out, int32_t& f) {
    Convert(ex, in, out, f, TStreamOriginalFormat::sofText, [](TStream& i, TStream& o) { ObjectTextToBinary(i, o); });
  }, "ObjectTextToBinary");
  exec.RegisterDelphiFunction(+[](TPSExec& ex, PSObj* in, PSObj* out, int32_t& f) {
    Convert(ex, in, out, f, TStreamOriginalFormat::sofBinary, [](TStream& i, TStream& o) { ObjectResourceToText(i, o); });
  }, "ObjectResourceToText");
  exec.RegisterDelphiFunction(+[](TPSExec& ex, PSObj* in, PSObj* out, int32_t& f) {
    Convert(ex, in, out, f, TStreamOriginalFormat::sofText, [](TStream& i, TStream& o) { ObjectTextToResource(i, o); });
  }, "ObjectTextToResource");
  // A nil stream gives "The stream is nil".
  exec.RegisterDelphiFunction(+[](PSObj* s) { return static_cast<int32_t>(TestStreamFormat(StreamArg(s, u"The"))); },
                              "TestStreamFormat");
  // The start of the line that holds BufPos, scanning back no further than Buffer. Two
  // pointers into one memory block compare by address; for texts, BufPos is a tail of Buffer.
  exec.RegisterDelphiFunction(+[](TPSExec& ex, const ps::TPSPChar& buffer, const ps::TPSPChar& bufPos) {
    // When BufPos lies in Buffer's block at or past it, the scan runs over real bytes: buffer at
    // 1000, BufPos at 1012 and text "ab\ncdefghijk" give span 12, the scan stops after the newline
    // at index 2, and Buffer+3 is returned.
    if (buffer.address && bufPos.address >= buffer.address) {
      const uint32_t span = bufPos.address - buffer.address;
      const std::string before = PCharBytes(ex, buffer, span);
      size_t pos = span;
      while (pos > 0 && before[pos - 1] != '\n') --pos;
      return PCharAdvance(ex, buffer, pos);
    }
    // Otherwise the two texts are compared: when BufPos's text is a suffix of Buffer's, the scan
    // starts where it begins, and when it is not, Buffer itself is returned.
    const std::string text = PCharText(ex, buffer), tail = PCharText(ex, bufPos);
    size_t pos = text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0
                     ? text.size() - tail.size()
                     : 0;
    while (pos > 0 && text[pos - 1] != '\n') --pos;
    return PCharAdvance(ex, buffer, pos);
  }, "LineStart");
  exec.RegisterDelphiFunction(+[](TPSExec& ex, const ps::TPSSet& separators, const ps::TPSSet& whiteSpace,
                                  const ps::TPSPChar& content, PSObj* strings) -> int32_t {
    // Sets become 256-bit masks; the target list is re-measured for the lines added.
    const int32_t n = ExtractStrings(CharSet(separators), CharSet(whiteSpace), PCharText(ex, content), As<TStrings>(strings));
    Account(ex, strings);
    return n;
  }, "ExtractStrings");
  // Both write into the memory their output PChar points at (no terminating zero, as the
  // standard routines do); an output text of its own receives nothing.
  exec.RegisterDelphiFunction(+[](TPSExec& ex, const ps::TPSPChar& buffer, const ps::TPSPChar& text, int32_t size) {
    // A size of zero or less writes nothing; otherwise size bytes are read from Buffer and two hex
    // characters per byte go into Text.
    if (size <= 0) return;
    PCharStore(ex, text, 0, BinToHex(PCharBytes(ex, buffer, static_cast<uint64_t>(size))), false);
  }, "BinToHex");
  exec.RegisterDelphiFunction(+[](TPSExec& ex, const ps::TPSPChar& text, const ps::TPSPChar& buffer, int32_t size) -> int32_t {
    std::string bytes;
    // A negative size is treated as 0, so nothing is converted; the bytes decoded are written into
    // Buffer and their count is returned.
    const int32_t n = HexToBin(PCharText(ex, text), bytes, std::max(0, size));
    PCharStore(ex, buffer, 0, bytes, false);
    return n;
  }, "HexToBin");
  // Always nil, since no designer is attached to any object here.
  exec.RegisterDelphiFunction(+[](PSObj*) -> PSObj* { return nullptr; }, "FindRootDesigner");
}

}  // namespace reelwink
