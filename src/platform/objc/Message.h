#pragma once
// Typed Objective-C messages.
//
// Every message the program sends to a Cocoa class is declared once as an ObjcMessage with the
// class that defines it, its selector and its exact C signature (see AppKit.h). Call sites then
// cannot pass a 32-bit int where the method takes NSInteger or read a 32-bit result where it
// answers 64 bits. Each declaration registers itself in a table, from which a test checks that the
// selector exists in the installed AppKit with the same type encoding.

#include "platform/objc/Runtime.h"

#include <string>
#include <vector>

namespace reelwink::objc {

// The run-time type encoding of a C type, as GCC encodes it on x86-64.
template <class T>
struct TypeCode;
#define RW_OBJC_TYPE_CODE(type, code)                  \
    template <>                                        \
    struct TypeCode<type> {                            \
        static std::string Get() { return code; }      \
    }
RW_OBJC_TYPE_CODE(void, "v");
RW_OBJC_TYPE_CODE(id, "@");
RW_OBJC_TYPE_CODE(Class, "#");
RW_OBJC_TYPE_CODE(SEL, ":");
RW_OBJC_TYPE_CODE(BOOL, "C");
RW_OBJC_TYPE_CODE(short, "s");
RW_OBJC_TYPE_CODE(unsigned short, "S");
RW_OBJC_TYPE_CODE(int, "i");
RW_OBJC_TYPE_CODE(unsigned int, "I");
RW_OBJC_TYPE_CODE(long, "q");
RW_OBJC_TYPE_CODE(unsigned long, "Q");
RW_OBJC_TYPE_CODE(long long, "q");
RW_OBJC_TYPE_CODE(unsigned long long, "Q");
RW_OBJC_TYPE_CODE(float, "f");
RW_OBJC_TYPE_CODE(double, "d");
RW_OBJC_TYPE_CODE(const char*, "*");
RW_OBJC_TYPE_CODE(void*, "^v");
RW_OBJC_TYPE_CODE(id*, "^@");
RW_OBJC_TYPE_CODE(NSUInteger*, "^Q");
RW_OBJC_TYPE_CODE(NSPoint, "{_NSPoint=dd}");
RW_OBJC_TYPE_CODE(NSSize, "{_NSSize=dd}");
RW_OBJC_TYPE_CODE(NSRect, "{_NSRect={_NSPoint=dd}{_NSSize=dd}}");
RW_OBJC_TYPE_CODE(NSRange, "{_NSRange=QQ}");
#undef RW_OBJC_TYPE_CODE

// The encoding of a method returning R with arguments A: result, self, _cmd, arguments.
template <class R, class... A>
std::string MethodEncoding()
{
    return TypeCode<R>::Get() + "@:" + (std::string() + ... + TypeCode<A>::Get());
}

// A method encoding without frame offsets and type qualifiers, for comparing two encodings.
std::string NormalizeEncoding(const std::string& encoding);

// The encoding the run time reports for the method, normalized; "" when the class or the method
// does not exist.
std::string RuntimeMethodEncoding(const char* className, const char* selector, bool classMethod);

// The receiver of a super send: the object and the class whose superclass starts the search.
struct SuperRef {
    id Self = nullptr;
    Class ImplementingClass = nullptr;
};

// One declared message, untyped: what the conformance table holds.
class MessageInfo {
public:
    MessageInfo(const char* className, const char* selector, bool classMethod, std::string encoding);
    MessageInfo(const MessageInfo&) = delete;
    MessageInfo& operator=(const MessageInfo&) = delete;

    const char* ClassName() const { return FClassName; }
    const char* SelectorName() const { return FSelectorName; }
    bool IsClassMethod() const { return FClassMethod; }
    const std::string& Encoding() const { return FEncoding; }
    SEL Sel() const;
    Class TargetClass() const;  // the class named, for class methods

    // Every declared message of the program.
    static const std::vector<const MessageInfo*>& All();

private:
    const char* FClassName;
    const char* FSelectorName;
    bool FClassMethod;
    std::string FEncoding;
    mutable SEL FSel = nullptr;
    mutable Class FClass = nullptr;
};

template <class Signature>
class ObjcMessage;

// An instance method: msg(receiver, args...) or msg(superRef, args...).
template <class R, class... A>
class ObjcMessage<R(A...)> : public MessageInfo {
public:
    ObjcMessage(const char* className, const char* selector)
        : MessageInfo(className, selector, false, MethodEncoding<R, A...>())
    {
    }
    R operator()(id receiver, A... args) const { return Send<R, A...>(receiver, Sel(), args...); }
    R operator()(SuperRef receiver, A... args) const
    {
        return SendSuper<R, A...>(receiver.Self, receiver.ImplementingClass, Sel(), args...);
    }
};

template <class Signature>
class ObjcClassMessage;

// A class method, sent to the named class or to a given class (a subclass of it).
template <class R, class... A>
class ObjcClassMessage<R(A...)> : public MessageInfo {
public:
    ObjcClassMessage(const char* className, const char* selector)
        : MessageInfo(className, selector, true, MethodEncoding<R, A...>())
    {
    }
    R operator()(A... args) const { return Send<R, A...>(reinterpret_cast<id>(TargetClass()), Sel(), args...); }
    R To(Class receiver, A... args) const { return Send<R, A...>(reinterpret_cast<id>(receiver), Sel(), args...); }
};

}  // namespace reelwink::objc
