/*
 * Links C++ objects to Objective-C instances at runtime. RegisterClass builds a runtime subclass
 * per ClassSpec, adds a hidden back-pointer ivar, and installs dealloc and copyWithZone: hooks
 * that chain to the Cocoa implementation. TOCLocal allocates an instance, writes itself into that
 * ivar and tracks copies, and every link is cleared on destruction, detach or dealloc. Alongside
 * sit helpers for building selectors, reporting exceptions, trimming demangled class names and
 * normalizing method type encodings, plus a table of MessageInfo records and accessors for
 * exported string constants.
 */
#include "platform/objc/Bridge.h"

#include "platform/objc/AppKit.h"

#include <cxxabi.h>
#include <objc/runtime.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>

namespace reelwink::objc {

namespace {

// Name of the ivar that holds the TOCLocal pointer inside instances of registered classes.
constexpr const char* kBackPointerIvar = "_rwObject";

// Classes registered here, by name, so a repeated RegisterClass returns the first class instead of
// reaching the runtime's duplicate-name check.
std::map<std::string, Class>& Registry()
{
    static std::map<std::string, Class> registry;
    return registry;
}

// Per-class ivar offsets, including -1 for classes that lack the ivar, so each class is looked up
// at most once.
std::unordered_map<Class, ptrdiff_t>& IvarOffsets()
{
    static std::unordered_map<Class, ptrdiff_t> offsets;
    return offsets;
}

// Offset of the back-pointer in instances of cls; -1 when the class has none.
ptrdiff_t BackPointerOffset(Class cls)
{
    auto& offsets = IvarOffsets();
    auto it = offsets.find(cls);
    if (it != offsets.end())
        return it->second;
    Ivar ivar = class_getInstanceVariable(cls, kBackPointerIvar);
    ptrdiff_t offset = ivar ? ivar_getOffset(ivar) : -1;
    offsets.emplace(cls, offset);
    return offset;
}

TOCLocal** BackPointerSlot(id instance)
{
    if (!instance)
        return nullptr;
    ptrdiff_t offset = BackPointerOffset(object_getClass(instance));
    if (offset < 0)
        return nullptr;
    // The slot lies at the instance address plus the ivar offset.
    return reinterpret_cast<TOCLocal**>(reinterpret_cast<char*>(instance) + offset);
}

void WriteBackPointer(id instance, TOCLocal* object)
{
    if (TOCLocal** slot = BackPointerSlot(instance))
        *slot = object;
}

ExceptionHandler& Handler()
{
    // Default handler: print the selector and message to stderr.
    static ExceptionHandler handler = [](const std::string& selector, const std::string& message) {
        std::fprintf(stderr, "Exception in -%s: %s\n", selector.c_str(), message.c_str());
    };
    return handler;
}

void DeallocHook(id self, SEL selector);

// Each hook has a single IMP value, which FallbackImplementation compares against to skip the hook
// in every registered class.
IMP DeallocImp() { return detail::ToImp(&DeallocHook); }

id CopyHook(id self, SEL selector, void* zone);

IMP CopyImp() { return detail::ToImp(&CopyHook); }

// -copyWithZone: of a registered class: Cocoa's copy, linked to the original's C++ object.
id CopyHook(id self, SEL selector, void* zone)
{
    // No inherited implementation means there is nothing to copy from, so nil is returned.
    IMP super = detail::FallbackImplementation(self, selector, CopyImp());
    if (!super)
        return nullptr;
    id copy = detail::FromImp<id (*)(id, SEL, void*)>(super)(self, selector, zone);
    TOCLocal* object = detail::BackPointer(self);
    // A copy that is the instance itself is already linked, so only a distinct copy is recorded.
    if (copy && copy != self) {
        WriteBackPointer(copy, object);  // a copy of an unlinked instance stays unlinked
        if (object)
            object->CopyMade(copy);
    }
    return copy;
}

void DeallocHook(id self, SEL selector)
{
    // The link must be dropped before the inherited dealloc releases the instance memory that
    // holds the ivar.
    InstanceWillDeallocate(self);
    if (IMP super = detail::FallbackImplementation(self, selector, DeallocImp()))
        detail::FromImp<void (*)(id, SEL)>(super)(self, selector);
}

}  // namespace

// Builds a selector from a name and comma-separated parameter names; the first parameter takes the
// name as its label. Example: ("set", "x, y") gives "set:y:", (",b") gives "set:b:", and "" gives
// "set".
std::string SelectorFor(std::string_view name, std::string_view parameterNames)
{
    auto trim = [](std::string_view s) {
        size_t b = s.find_first_not_of(" \t");
        if (b == std::string_view::npos)
            return std::string_view();
        size_t e = s.find_last_not_of(" \t");
        return s.substr(b, e - b + 1);
    };
    std::string selector(name);
    std::vector<std::string_view> params;
    for (std::string_view rest = parameterNames;;) {
        size_t comma = rest.find(',');
        std::string_view part = trim(rest.substr(0, comma));
        // An empty part counts only when a comma follows it, so an empty list or a trailing comma
        // adds no parameter.
        if (!part.empty() || comma != std::string_view::npos)
            params.push_back(part);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (params.empty())
        return selector;
    selector += ':';
    for (size_t i = 1; i < params.size(); ++i)
        selector.append(params[i]).append(":");
    return selector;
}

// Throws std::logic_error if another class already uses the name, the superclass is unknown or a
// method selector repeats.
Class RegisterClass(const ClassSpec& classDesc)
{
    auto& registry = Registry();
    if (auto it = registry.find(classDesc.Name); it != registry.end())
        return it->second;
    if (objc_lookUpClass(classDesc.Name.c_str()))
        throw std::logic_error("an Objective-C class named " + classDesc.Name + " already exists");
    Class super = objc_lookUpClass(classDesc.SuperClassName.c_str());
    if (!super)
        throw std::logic_error("unknown Objective-C class " + classDesc.SuperClassName + " (superclass of " + classDesc.Name +
                               ")");
    Class cls = objc_allocateClassPair(super, classDesc.Name.c_str(), 0);
    if (!cls)
        throw std::logic_error("cannot register the Objective-C class " + classDesc.Name);
    // Only the first registered class in a chain adds the ivar, and subclasses reuse the inherited
    // slot. Alignment 3 is log2 of 8 bytes.
    if (!class_getInstanceVariable(super, kBackPointerIvar))
        class_addIvar(cls, kBackPointerIvar, sizeof(void*), 3, "^v");
    for (const MethodSpec& m : classDesc.Methods) {
        // class_addMethod fails on a repeated selector. The unregistered pair is disposed of
        // before throwing.
        if (!class_addMethod(cls, Selector(m.Selector.c_str()), m.Implementation, m.Types.c_str())) {
            objc_disposeClassPair(cls);
            throw std::logic_error("method " + m.Selector + " declared twice for " + classDesc.Name);
        }
    }
    class_addMethod(cls, Selector("dealloc"), DeallocImp(), "v@:");
    // The copy hook is installed only when the superclass already copies, and it reuses that
    // method's type encoding.
    if (Method copy = class_getInstanceMethod(super, Selector("copyWithZone:")))
        class_addMethod(cls, Selector("copyWithZone:"), CopyImp(), method_getTypeEncoding(copy));
    // Protocol names the runtime does not know are skipped.
    for (const std::string& name : classDesc.Protocols)
        if (Protocol* protocol = objc_getProtocol(name.c_str()))
            class_addProtocol(cls, protocol);
    objc_registerClassPair(cls);
    registry.emplace(classDesc.Name, cls);
    return cls;
}

std::string ClassNameOf(Class cls)
{
    const char* name = cls ? class_getName(cls) : nullptr;
    return name ? name : "";
}

void SetExceptionHandler(ExceptionHandler handler) { Handler() = std::move(handler); }

// The primary instance clears the object's ObjectID. A copy is only removed from the object's copy
// list.
void InstanceWillDeallocate(id instance)
{
    TOCLocal* object = detail::BackPointer(instance);
    if (!object)
        return;
    if (object->GetObjectID() == instance)
        object->InstanceDeallocated();
    else
        object->CopyDeallocated(instance);
}

namespace detail {

// Returns the linked object only if it still claims this instance, as primary or as a recorded
// copy.
TOCLocal* BackPointer(id instance)
{
    TOCLocal** slot = BackPointerSlot(instance);
    if (!slot || !*slot)
        return nullptr;
    // A stale pointer never reaches here: the C++ object clears it in its instance and in every
    // copy it knows of; a copy it does not know (made before the link) carries a foreign one.
    TOCLocal* object = *slot;
    if (object->GetObjectID() == instance)
        return object;
    const std::vector<id>& copies = object->Copies();
    return std::find(copies.begin(), copies.end(), instance) != copies.end() ? object : nullptr;
}

// Scoped: sets the instance being messaged, or nullptr for the primary one. The destructor
// restores the previous value, so nested scopes unwind correctly.
ActingInstance::ActingInstance(TOCLocal* object, id instance) : FObject(object), FSaved(object->FActingInstance)
{
    object->FActingInstance = instance == object->FObjectID ? nullptr : instance;
}

ActingInstance::~ActingInstance() { FObject->FActingInstance = FSaved; }

// Must run inside a catch block, because the bare rethrow recovers the active exception's message.
void ReportException(SEL selector)
{
    std::string message;
    try {
        throw;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown exception";
    }
    try {
        // An empty handler set via SetExceptionHandler disables reporting.
        if (Handler())
            Handler()(SelectorName(selector), message);
    } catch (...) {
        // The handler must not throw across the boundary either.
    }
}

IMP FallbackImplementation(id instance, SEL selector, IMP self)
{
    // Skip the classes whose implementation is this very function, then take the next one's.
    Class cls = object_getClass(instance);
    // Registered subclasses of registered classes all carry the same hook, so the walk passes
    // every one of them.
    while (cls && class_getMethodImplementation(cls, selector) == self)
        cls = class_getSuperclass(cls);
    // class_getMethodImplementation can return a forwarding IMP for selectors the class lacks, so
    // responding is checked first.
    if (!cls || !class_respondsToSelector(cls, selector))
        return nullptr;
    return class_getMethodImplementation(cls, selector);
}

}  // namespace detail

TOCLocal::~TOCLocal()
{
    for (id copy : FCopies)
        WriteBackPointer(copy, nullptr);
    FCopies.clear();
    // Cleared only when the slot still names this object, so an instance relinked to another
    // object keeps that link.
    if (FObjectID && detail::BackPointer(FObjectID) == this)
        WriteBackPointer(FObjectID, nullptr);
    FObjectID = nullptr;
}

void TOCLocal::CopyMade(id copy) { FCopies.push_back(copy); }

void TOCLocal::CopyDeallocated(id copy)
{
    std::erase(FCopies, copy);
    WriteBackPointer(copy, nullptr);
}

// Registers or reuses the class, allocates an uninitialized instance and links it to this object.
void TOCLocal::Construct(const ClassSpec& classDesc)
{
    FClass = RegisterClass(classDesc);
    FObjectID = ns::alloc.To(FClass);
    WriteBackPointer(FObjectID, this);
}

void TOCLocal::ConstructDefault()
{
    ClassSpec classDesc;
    // Example: a dynamic type reelwink::ui::Panel registers as "Panel".
    classDesc.Name = PlainClassName(typeid(*this));
    Construct(classDesc);
}

void TOCLocal::UpdateObjectID(id instance)
{
    if (instance == FObjectID)
        return;
    // The old instance is unlinked only if it still points here.
    if (FObjectID && detail::BackPointer(FObjectID) == this)
        WriteBackPointer(FObjectID, nullptr);
    FObjectID = instance;
    WriteBackPointer(FObjectID, this);
}

// Hands the instance to the caller unlinked. Recorded copies keep their links.
id TOCLocal::DetachObjectID()
{
    id instance = FObjectID;
    if (instance && detail::BackPointer(instance) == this)
        WriteBackPointer(instance, nullptr);
    FObjectID = nullptr;
    return instance;
}

void TOCLocal::InstanceDeallocated()
{
    WriteBackPointer(FObjectID, nullptr);
    FObjectID = nullptr;
}

TOCGenericImport::TOCGenericImport(const char* className) : FClass(objc_lookUpClass(className))
{
    if (!FClass)
        throw std::logic_error(std::string("unknown Objective-C class ") + className);
}

id TOCGenericImport::Alloc() const { return ns::alloc.To(FClass); }

// Allocation followed by ns::init.
id TOCGenericImport::Create() const { return ns::init(Alloc()); }

// Example: "reelwink::ui::Panel<std::string>" gives "Panel<std::string>", because "::" inside
// angle brackets is ignored. If demangling fails, the raw type name is used.
std::string PlainClassName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    // Drop the namespaces: the part after the last "::" outside template arguments.
    size_t start = 0;
    int depth = 0;
    // The bound leaves room to read name[i + 1].
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == '<')
            ++depth;
        else if (name[i] == '>')
            --depth;
        else if (depth == 0 && name[i] == ':' && name[i + 1] == ':')
            start = i + 2;
    }
    return name.substr(start);
}

// --- typed messages ---

std::string NormalizeEncoding(const std::string& encoding)
{
    // Frame offsets and type qualifiers go; struct names ("{_NSRect=") stay as written.
    std::string out;
    // Set after '{' and kept until '=' or '}', so letters and digits in struct names are not
    // stripped as qualifiers or offsets.
    bool inName = false;
    for (char c : encoding) {
        if (inName) {
            out += c;
            inName = c != '=' && c != '}';
            continue;
        }
        // Digits are frame sizes and offsets. The letters are type qualifiers such as const and
        // in/out.
        if ((c >= '0' && c <= '9') || c == 'r' || c == 'n' || c == 'N' || c == 'o' || c == 'O' || c == 'R' ||
            c == 'V')
            continue;
        // Example: "v24@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16" gives
        // "v@:{CGRect={CGPoint=dd}{CGSize=dd}}".
        out += c;
        inName = c == '{';
    }
    return out;
}

// Returns an empty string when the class, the method or its encoding is missing.
std::string RuntimeMethodEncoding(const char* className, const char* selector, bool classMethod)
{
    Class cls = objc_lookUpClass(className);
    if (!cls)
        return {};
    SEL sel = Selector(selector);
    Method method = classMethod ? class_getClassMethod(cls, sel) : class_getInstanceMethod(cls, sel);
    if (!method)
        return {};
    const char* types = method_getTypeEncoding(method);
    return types ? NormalizeEncoding(types) : std::string();
}

namespace {
// Every MessageInfo appends itself on construction, and no entry is ever removed.
std::vector<const MessageInfo*>& MessageTable()
{
    static std::vector<const MessageInfo*> table;
    return table;
}
}  // namespace

MessageInfo::MessageInfo(const char* className, const char* selector, bool classMethod, std::string encoding)
    : FClassName(className), FSelectorName(selector), FClassMethod(classMethod), FEncoding(std::move(encoding))
{
    MessageTable().push_back(this);
}

const std::vector<const MessageInfo*>& MessageInfo::All() { return MessageTable(); }

SEL MessageInfo::Sel() const
{
    // Resolved on first use and cached.
    if (!FSel)
        FSel = Selector(FSelectorName);
    return FSel;
}

Class MessageInfo::TargetClass() const
{
    // A failed lookup leaves FClass null, so the lookup is retried on the next call.
    if (!FClass)
        FClass = objc_lookUpClass(FClassName);
    return FClass;
}

// --- exported string constants ---

}  // namespace reelwink::objc

extern "C" {
// Declares each listed constant as an extern C object of type id.
#define RW_DECLARE_EXPORTED(name) extern id name;
RW_APPKIT_STRING_CONSTANTS(RW_DECLARE_EXPORTED)
#undef RW_DECLARE_EXPORTED
}

namespace reelwink::ns {
// For each constant, defines nameValue() returning the global's current value.
#define RW_DEFINE_EXPORTED(name) \
    id name##Value() { return ::name; }
RW_APPKIT_STRING_CONSTANTS(RW_DEFINE_EXPORTED)
#undef RW_DEFINE_EXPORTED
}  // namespace reelwink::ns
