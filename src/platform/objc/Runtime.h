#pragma once
// Messaging the Objective-C run time from plain C++.
//
// GCC's libobjc (the run time under Debian's GNUstep) has no objc_msgSend: a message is sent by
// looking the implementation up and calling it through a function pointer of the exact C type of
// the method. Every call into the run time library lives in Runtime.cpp and Bridge.cpp, so a
// build for another run time replaces those two files only; this header declares the basic types
// itself (identical to <objc/objc.h>) and never exposes the run time's own API.
//
// Rules the rest of the program relies on:
//  - Send<R>() to a nil receiver does nothing and answers R{} (zero, nil, false, a zero struct).
//    libobjc's nil method would leave struct and double results undefined.
//  - An Objective-C exception raised inside a send is turned into an ObjcException (a C++
//    exception naming the selector, the exception's name and reason); it never unwinds further as
//    a foreign exception.
//  - Argument and result types must be exactly the method's C types. The typed operations of
//    AppKit.h carry them, so call sites never choose a type by hand.
//  - Main thread only, like AppKit itself.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

// The basic run-time types, declared exactly as GCC's <objc/objc.h> declares them.
typedef struct objc_object* id;
typedef const struct objc_selector* SEL;
typedef struct objc_class* Class;
typedef id (*IMP)(id, SEL, ...);
typedef unsigned char BOOL;

namespace reelwink {

// Foundation's scalar and struct types as 64-bit GNUstep lays them out.
using NSInteger = long;
using NSUInteger = unsigned long;
using CGFloat = double;
struct NSPoint {
    CGFloat x = 0, y = 0;
    bool operator==(const NSPoint&) const = default;
};
struct NSSize {
    CGFloat width = 0, height = 0;
    bool operator==(const NSSize&) const = default;
};
struct NSRect {
    NSPoint origin;
    NSSize size;
    bool operator==(const NSRect&) const = default;
};
struct NSRange {
    NSUInteger location = 0, length = 0;
    bool operator==(const NSRange&) const = default;
};
inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return {{x, y}, {w, h}}; }
// The smallest rectangle holding both.
inline NSRect NSUnionRect(const NSRect& a, const NSRect& b)
{
    const CGFloat left = std::min(a.origin.x, b.origin.x), bottom = std::min(a.origin.y, b.origin.y);
    const CGFloat right = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const CGFloat top = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return {{left, bottom}, {right - left, top - bottom}};
}
// The rectangle both cover; an empty one at the origin when they do not meet.
inline NSRect NSIntersectionRect(const NSRect& a, const NSRect& b)
{
    const CGFloat x = std::max(a.origin.x, b.origin.x), y = std::max(a.origin.y, b.origin.y);
    const CGFloat right = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const CGFloat top = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return right > x && top > y ? NSRect{{x, y}, {right - x, top - y}} : NSRect{};
}

namespace objc {

// A C++ exception that stands for an Objective-C exception raised inside a message send.
class ObjcException : public std::runtime_error {
public:
    ObjcException(std::string selector, std::string name, std::string reason);
    const std::string& Selector() const { return FSelector; }
    const std::string& Name() const { return FName; }
    const std::string& Reason() const { return FReason; }

private:
    std::string FSelector, FName, FReason;
};

// A message argument or result in a form a test can record and answer.
using ObjcValue = std::variant<std::monostate, id, SEL, bool, long long, unsigned long long, double,
                               NSRect, NSSize, NSPoint, NSRange, const char*, const void*>;

// Test seam: when an interceptor is installed, every send and super send is offered to it first.
// Answering true means the message was handled and `result` is its answer; false lets the message
// go to the run time. Production code never installs one.
class MessageInterceptor {
public:
    virtual ~MessageInterceptor() = default;
    virtual bool Intercept(id receiver, SEL selector, bool toSuper, const std::vector<ObjcValue>& args,
                           ObjcValue& result) = 0;
};
void SetMessageInterceptor(MessageInterceptor* interceptor);

namespace detail {
inline MessageInterceptor* g_interceptor = nullptr;

IMP Lookup(id receiver, SEL selector);
IMP LookupSuper(id receiver, Class startAbove, SEL selector);
[[noreturn]] void RethrowCurrent(SEL selector);  // call only inside catch (...)

template <class T>
ObjcValue ToValue(T v)
{
    if constexpr (std::is_same_v<T, BOOL>)
        return ObjcValue(v != 0);
    else if constexpr (std::is_same_v<T, bool>)
        return ObjcValue(v);
    else if constexpr (std::is_same_v<T, id>)
        return ObjcValue(v);
    else if constexpr (std::is_same_v<T, Class>)
        return ObjcValue(reinterpret_cast<id>(v));
    else if constexpr (std::is_same_v<T, SEL>)
        return ObjcValue(v);
    else if constexpr (std::is_enum_v<T>)
        return ObjcValue(static_cast<long long>(v));
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
        return ObjcValue(static_cast<long long>(v));
    else if constexpr (std::is_integral_v<T>)
        return ObjcValue(static_cast<unsigned long long>(v));
    else if constexpr (std::is_floating_point_v<T>)
        return ObjcValue(static_cast<double>(v));
    else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
        return ObjcValue(static_cast<const char*>(v));
    else if constexpr (std::is_pointer_v<T>)
        return ObjcValue(static_cast<const void*>(v));
    else
        return ObjcValue(v);  // NSRect, NSSize, NSPoint, NSRange
}

template <class R>
R FromValue(const ObjcValue& v)
{
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_same_v<R, id> || std::is_same_v<R, SEL> || std::is_same_v<R, const char*>) {
        if (auto p = std::get_if<R>(&v))
            return *p;
        return R{};
    } else if constexpr (std::is_same_v<R, Class>) {
        if (auto p = std::get_if<id>(&v))
            return reinterpret_cast<Class>(*p);
        return R{};
    } else if constexpr (std::is_arithmetic_v<R>) {
        if (auto p = std::get_if<bool>(&v))
            return static_cast<R>(*p);
        if (auto p = std::get_if<long long>(&v))
            return static_cast<R>(*p);
        if (auto p = std::get_if<unsigned long long>(&v))
            return static_cast<R>(*p);
        if (auto p = std::get_if<double>(&v))
            return static_cast<R>(*p);
        return R{};
    } else if constexpr (std::is_pointer_v<R>) {
        if (auto p = std::get_if<const void*>(&v))
            return static_cast<R>(const_cast<void*>(*p));
        return R{};
    } else {
        if (auto p = std::get_if<R>(&v))
            return *p;
        return R{};
    }
}

// Function pointer casts between IMP and exact method types (through void(*)(), the generic
// function pointer type, which is what the casts really are).
template <class F>
F FromImp(IMP imp)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(imp));
}
template <class F>
IMP ToImp(F function)
{
    return reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(function));
}

template <class R, class... A>
R Invoke(IMP imp, id receiver, SEL selector, A... args)
{
    try {
        return FromImp<R (*)(id, SEL, A...)>(imp)(receiver, selector, args...);
    } catch (...) {
        RethrowCurrent(selector);
    }
}
}  // namespace detail

SEL Selector(const char* name);        // registered once per name by the run time
Class ClassNamed(const char* name);    // nil when the class does not exist
// Replaces the implementation of the instance method `selector` of the Cocoa class `className`
// (for that class and every subclass that does not override it) and answers the implementation
// it replaced, which the new one calls to keep the original behaviour; nil, and nothing is
// replaced, when the class or the method does not exist. For mending a library class in place.
IMP ReplaceMethodImplementation(const char* className, const char* selector, IMP implementation);
// The same for a class method.
IMP ReplaceClassMethodImplementation(const char* className, const char* selector, IMP implementation);
std::string SelectorName(SEL selector);

// [receiver selector args...]
template <class R, class... A>
R Send(id receiver, SEL selector, A... args)
{
    if (detail::g_interceptor) [[unlikely]] {
        ObjcValue result;
        if (detail::g_interceptor->Intercept(receiver, selector, false, {detail::ToValue(args)...}, result))
            return detail::FromValue<R>(result);
    }
    if (!receiver)
        return R();
    return detail::Invoke<R, A...>(detail::Lookup(receiver, selector), receiver, selector, args...);
}

// [super selector args...] as compiled inside a method of class `implementingClass`: the search
// starts at that class's superclass.
template <class R, class... A>
R SendSuper(id receiver, Class implementingClass, SEL selector, A... args)
{
    if (detail::g_interceptor) [[unlikely]] {
        ObjcValue result;
        if (detail::g_interceptor->Intercept(receiver, selector, true, {detail::ToValue(args)...}, result))
            return detail::FromValue<R>(result);
    }
    if (!receiver)
        return R();
    return detail::Invoke<R, A...>(detail::LookupSuper(receiver, implementingClass, selector), receiver, selector,
                                   args...);
}

// NSString conversion through UTF-8. A nil string gives "". NSSTR answers an autoreleased
// NSString, so it lives until the current autorelease pool drains, and never nil: bytes that
// are not UTF-8 become U+FFFD.
std::string FromNSSTR(id nsString);
id NSSTR(const std::string& text);

// Puts GNUstep into its multi-threaded mode, once, from the calling thread, which must be the
// main thread, before the shared application exists and before any other thread sends a message.
// GNUstep otherwise switches at the first message from a thread it did not start, on that
// thread, and creates the locks of shared objects (the text storage's attribute lock among them)
// there while the main thread may be inside the code they guard: "failed to unlock mutex", a
// black window, a crash. Starting a thread of its own is what switches GNUstep on this thread.
void EnterMultiThreadedMode();
// Whether GNUstep is in its multi-threaded mode.
bool IsMultiThreaded();

// An NSAutoreleasePool for the lifetime of the object (libobjc has no pool push/pop functions).
class AutoreleasePool {
public:
    AutoreleasePool();
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

private:
    id FPool;
};

}  // namespace objc
}  // namespace reelwink
