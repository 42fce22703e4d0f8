#include "platform/objc/Runtime.h"

#include "platform/rtl/WideString.h"

#include <objc/message.h>
#include <objc/runtime.h>
#include <unwind.h>

#include <typeinfo>

// The Itanium C++ ABI's record of a caught exception, needed to reach the object of a foreign
// (Objective-C) exception caught by catch (...). The layout is fixed by the ABI.
namespace {
struct CxaException {
    std::type_info* exceptionType;
    void (*exceptionDestructor)(void*);
    void (*unexpectedHandler)();
    void (*terminateHandler)();
    CxaException* nextException;
    int handlerCount;
    int handlerSwitchValue;
    const unsigned char* actionRecord;
    const unsigned char* languageSpecificData;
    _Unwind_Ptr catchTemp;
    void* adjustedPtr;
    _Unwind_Exception unwindHeader;
};
struct CxaEhGlobals {
    CxaException* caughtExceptions;
    unsigned int uncaughtExceptions;
};
}  // namespace
extern "C" CxaEhGlobals* __cxa_get_globals() noexcept;
namespace {
// "GNUCOBJC": the class libobjc gives the exceptions it throws; the thrown object follows the
// unwinder's header.
constexpr _Unwind_Exception_Class kObjcExceptionClass = 0x474E55434F424A43ULL;
// "GNUCC++" followed by 0 (a primary) or 1 (a dependent exception): GCC's C++ exceptions.
constexpr _Unwind_Exception_Class kCxxExceptionClassPrefix = 0x474E5543432B2BULL;

_Unwind_Exception* CaughtHeader()
{
    CxaEhGlobals* globals = __cxa_get_globals();
    if (!globals || !globals->caughtExceptions)
        return nullptr;
    return &globals->caughtExceptions->unwindHeader;
}
}  // namespace


namespace reelwink::objc {

ObjcException::ObjcException(std::string selector, std::string name, std::string reason)
    : std::runtime_error("Objective-C exception " + (name.empty() ? std::string("(unknown)") : name) + " in -" +
                         selector + (reason.empty() ? std::string() : ": " + reason)),
      FSelector(std::move(selector)),
      FName(std::move(name)),
      FReason(std::move(reason))
{
}

void SetMessageInterceptor(MessageInterceptor* interceptor) { detail::g_interceptor = interceptor; }

namespace detail {

IMP Lookup(id receiver, SEL selector) { return objc_msg_lookup(receiver, selector); }

IMP LookupSuper(id receiver, Class implementingClass, SEL selector)
{
    objc_super super{receiver, class_getSuperclass(implementingClass)};
    return objc_msg_lookup_super(&super, selector);
}

namespace {
// The thrown object of the foreign exception being handled, or nil.
id CaughtObjcObject()
{
    _Unwind_Exception* header = CaughtHeader();
    if (!header || header->exception_class != kObjcExceptionClass)
        return nullptr;
    return *reinterpret_cast<id*>(header + 1);
}

std::string StringAnswer(id object, const char* selector)
{
    if (!object || !class_respondsToSelector(object_getClass(object), Selector(selector)))
        return {};
    return FromNSSTR(Send<id>(object, Selector(selector)));
}
}  // namespace

void RethrowCurrent(SEL selector)
{
    _Unwind_Exception* header = CaughtHeader();
    if (header && (header->exception_class >> 8) == kCxxExceptionClassPrefix)
        throw;  // a C++ exception from a method of ours: it keeps its type
    id thrown = CaughtObjcObject();
    throw ObjcException(SelectorName(selector), StringAnswer(thrown, "name"), StringAnswer(thrown, "reason"));
}

}  // namespace detail

SEL Selector(const char* name) { return sel_registerName(name); }

Class ClassNamed(const char* name) { return objc_lookUpClass(name); }

namespace {
IMP ReplaceImplementation(const char* className, const char* selector, IMP implementation, bool classMethod)
{
    Class cls = objc_lookUpClass(className);
    SEL sel = sel_registerName(selector);
    Method method = !cls ? nullptr : classMethod ? class_getClassMethod(cls, sel) : class_getInstanceMethod(cls, sel);
    if (!method)
        return nullptr;
    // The method may be inherited: replace it on this class itself (its metaclass for a class
    // method), keeping its types.
    IMP original = method_getImplementation(method);
    class_replaceMethod(classMethod ? object_getClass(reinterpret_cast<id>(cls)) : cls, sel, implementation,
                        method_getTypeEncoding(method));
    return original;
}
}  // namespace

IMP ReplaceMethodImplementation(const char* className, const char* selector, IMP implementation)
{
    return ReplaceImplementation(className, selector, implementation, false);
}

IMP ReplaceClassMethodImplementation(const char* className, const char* selector, IMP implementation)
{
    return ReplaceImplementation(className, selector, implementation, true);
}

std::string SelectorName(SEL selector)
{
    const char* name = selector ? sel_getName(selector) : nullptr;
    return name ? name : "";
}

std::string FromNSSTR(id nsString)
{
    static SEL utf8 = Selector("UTF8String");
    const char* text = Send<const char*>(nsString, utf8);
    return text ? text : "";
}

id NSSTR(const std::string& text)
{
    static SEL make = Selector("stringWithUTF8String:");
    id stringClass = reinterpret_cast<id>(ClassNamed("NSString"));
    if (id made = Send<id>(stringClass, make, text.c_str()))
        return made;
    // Cocoa takes no malformed UTF-8 and would give nil, and a control would show nothing of the
    // text: what is not UTF-8 shows as U+FFFD, the rest as it is.
    const std::string readable = Utf16ToUtf8(Utf8ToUtf16(text));
    if (id made = Send<id>(stringClass, make, readable.c_str()))
        return made;
    return Send<id>(stringClass, make, "");
}

void EnterMultiThreadedMode()
{
    if (IsMultiThreaded())
        return;
    AutoreleasePool pool;
    // A detached thread that only asks a class for itself: the switch, and its notification,
    // happen here when the thread is started.
    id threadClass = reinterpret_cast<id>(ClassNamed("NSThread"));
    Send<void>(threadClass, Selector("detachNewThreadSelector:toTarget:withObject:"), Selector("class"),
               reinterpret_cast<id>(ClassNamed("NSObject")), static_cast<id>(nullptr));
}

bool IsMultiThreaded()
{
    return Send<BOOL>(reinterpret_cast<id>(ClassNamed("NSThread")), Selector("isMultiThreaded")) != 0;
}

AutoreleasePool::AutoreleasePool()
{
    static SEL alloc = Selector("alloc"), init = Selector("init");
    FPool = Send<id>(Send<id>(reinterpret_cast<id>(ClassNamed("NSAutoreleasePool")), alloc), init);
}

AutoreleasePool::~AutoreleasePool()
{
    static SEL release = Selector("release");
    Send<void>(FPool, release);
}

}  // namespace reelwink::objc
