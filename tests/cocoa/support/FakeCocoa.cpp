/*
 * Records, instead of sending, the Objective-C messages the bridge routes through its interceptor
 * while a FakeCocoa lives, so tests can read each object's log, reference count and freed state.
 * Instances are real allocations of the registered classes, tracked in FObjects by address with a
 * name, a count, a map of stored and scripted answers, and a log. Intercept is the single entry
 * point: class messages make or script objects, and instance messages update counts and state.
 * Messages that a bridged class implements itself fall through to the run time. Release frees an
 * instance once its count reaches zero, and the destructor frees the rest.
 */
#include "FakeCocoa.h"

#include "platform/objc/Bridge.h"

#include <gtest/gtest.h>
#include <objc/runtime.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace reelwink::testing {

namespace {
// "setHidden:" -> "hidden"; "isHidden" -> "hidden"; "state" -> "state".
std::string StateKey(const std::string& selector, bool& isSetter)
{
    // Reset first, so a caller's flag never carries over from an earlier call.
    isSetter = false;
    std::string key = selector;
    // A setter has exactly one colon, at its end, and an upper-case letter after "set", so
    // "settle" and "setObject:forKey:" stay getters; "setFrame:" has 9 characters, and the 5 from
    // index 3 give "Frame".
    if (key.rfind("set", 0) == 0 && key.size() > 4 && key.back() == ':' &&
        key.find(':') == key.size() - 1 && std::isupper(static_cast<unsigned char>(key[3]))) {
        isSetter = true;
        key = key.substr(3, key.size() - 4);
    } else if (key.rfind("is", 0) == 0 && key.size() > 2 && std::isupper(static_cast<unsigned char>(key[2]))) {
        // Drops the "is" of a boolean getter, so "isHidden" becomes "Hidden" and then shares its
        // key with "setHidden:".
        key = key.substr(2);
    }
    // Only the first letter is lowered, which maps both spellings to one key.
    if (!key.empty())
        key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    return key;
}

// %g keeps logs short: 10.0 prints as "10" and 0.5 as "0.5".
std::string Number(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}
// Walks the superclass chain and compares class pointers, so an instance counts as a kind of each
// of its ancestors.
bool IsKindOf(Class cls, id classObject)
{
    for (; cls; cls = class_getSuperclass(cls))
        if (reinterpret_cast<id>(cls) == classObject)
            return true;
    return false;
}
}  // namespace

// The pool is made before the interceptor is installed, in member-initialiser order.
FakeCocoa::FakeCocoa() : FPool(std::make_unique<objc::AutoreleasePool>()) { objc::SetMessageInterceptor(this); }

FakeCocoa::~FakeCocoa()
{
    // The interceptor is removed first, so the disposal below and the pool's reset are not routed
    // back into this object.
    objc::SetMessageInterceptor(nullptr);
    for (auto& [object, data] : FObjects)
        if (!data.freed) {
            // The bridge is told before the memory goes, in the same order Release uses.
            objc::InstanceWillDeallocate(object);
            object_dispose(object);
        }
    FPool.reset();
}

id FakeCocoa::Make(Class cls, const std::string& name, bool quiet)
{
    id object = class_createInstance(cls, 0);
    // Assigning a fresh Object resets refs to 1 and freed to false even when the map already has
    // an entry for this address.
    Object& data = FObjects[object] = Object{};  // the address of a freed instance may come back
    data.name = name;
    data.quiet = quiet;
    return object;
}

id FakeCocoa::NewObject(const char* className, const std::string& name)
{
    Class cls = objc_lookUpClass(className);
    EXPECT_NE(cls, nullptr) << className;
    return Make(cls, name, false);
}

FakeCocoa::Object* FakeCocoa::Find(id object)
{
    auto it = FObjects.find(object);
    return it == FObjects.end() ? nullptr : &it->second;
}

std::vector<std::string> FakeCocoa::Messages(id object) const
{
    auto it = FObjects.find(object);
    // An object the fake did not make answers an empty log rather than a failure.
    return it == FObjects.end() ? std::vector<std::string>{} : it->second.log;
}

void FakeCocoa::ClearMessages()
{
    for (auto& [object, data] : FObjects)
        data.log.clear();
}

int FakeCocoa::RetainCount(id object) const
{
    auto it = FObjects.find(object);
    // Freed and unknown objects both answer 0; IsFreed tells them apart.
    return it == FObjects.end() || it->second.freed ? 0 : it->second.refs;
}

bool FakeCocoa::IsFreed(id object) const
{
    auto it = FObjects.find(object);
    return it != FObjects.end() && it->second.freed;
}

std::string FakeCocoa::NameOf(id object) const
{
    if (!object)
        return "nil";
    auto it = FObjects.find(object);
    if (it == FObjects.end()) {
        // A real string, such as an exported constant: its text.
        if (IsKindOf(object_getClass(object), reinterpret_cast<id>(objc_lookUpClass("NSString")))) {
            objc::SetMessageInterceptor(nullptr);
            std::string text = objc::FromNSSTR(object);
            objc::SetMessageInterceptor(const_cast<FakeCocoa*>(this));
            return "\"" + text + "\"";
        }
        // Any other unknown object shows as "?" in logs.
        return "?";
    }
    // Quiet objects show as their quoted text: a string made by stringWithUTF8String: shows its
    // content, and a pool shows as two quotes.
    if (it->second.quiet)
        return "\"" + it->second.text + "\"";
    return it->second.name;
}

void FakeCocoa::Answer(id object, const std::string& getter, objc::ObjcValue value)
{
    // The getter goes through StateKey, so scripting "isHidden" or "hidden" fills the entry a
    // later setHidden: overwrites; "objectAtIndex: 1" stays as its own key. Unknown objects are
    // ignored.
    bool setter = false;
    if (Object* data = Find(object))
        data->state[StateKey(getter, setter)] = value;
}

void FakeCocoa::AnswerClass(const std::string& className, const std::string& selector, objc::ObjcValue value)
{
    // Class name and selector are joined by a space, the same key Intercept looks up.
    FClassAnswers[className + " " + selector] = value;
}

void FakeCocoa::Deliver(id object, const char* selector, id argument)
{
    // The implementation is looked up with the interceptor removed; it is installed again before
    // the call, so messages the handler sends are recorded.
    objc::SetMessageInterceptor(nullptr);
    IMP imp = class_getMethodImplementation(object_getClass(object), sel_registerName(selector));
    objc::SetMessageInterceptor(this);
    // The IMP is called directly rather than sent, so Intercept never sees this selector.
    objc::detail::FromImp<void (*)(id, SEL, id)>(imp)(object, sel_registerName(selector), argument);
}

void FakeCocoa::Release(id object)
{
    Object* data = Find(object);
    if (!data || data->freed)
        return;
    // Only the step down to zero frees: a count of 2 goes to 1 and the object stays.
    if (--data->refs > 0)
        return;
    // The map entry stays after freeing, so any later message to the address is caught as a
    // message to a freed object until Make reuses it.
    objc::InstanceWillDeallocate(object);
    data->freed = true;
    object_dispose(object);
}

std::string FakeCocoa::Format(const objc::ObjcValue& value) const
{
    // Formats each alternative the way logs show it: ids through NameOf, booleans as YES/NO,
    // geometry in parentheses and ranges in braces.
    struct Visitor {
        const FakeCocoa& fake;
        std::string operator()(std::monostate) const { return ""; }
        std::string operator()(id v) const { return fake.NameOf(v); }
        std::string operator()(SEL v) const { return objc::SelectorName(v); }
        std::string operator()(bool v) const { return v ? "YES" : "NO"; }
        std::string operator()(long long v) const { return std::to_string(v); }
        std::string operator()(unsigned long long v) const { return std::to_string(v); }
        std::string operator()(double v) const { return Number(v); }
        std::string operator()(const NSRect& r) const
        {
            return "(" + Number(r.origin.x) + ", " + Number(r.origin.y) + ", " + Number(r.size.width) + ", " +
                   Number(r.size.height) + ")";
        }
        std::string operator()(const NSSize& s) const { return "(" + Number(s.width) + ", " + Number(s.height) + ")"; }
        std::string operator()(const NSPoint& p) const { return "(" + Number(p.x) + ", " + Number(p.y) + ")"; }
        std::string operator()(const NSRange& r) const
        {
            return "{" + std::to_string(r.location) + ", " + std::to_string(r.length) + "}";
        }
        std::string operator()(const char* v) const { return v ? "\"" + std::string(v) + "\"" : "NULL"; }
        // Opaque pointers log only whether they are null, so logs do not depend on addresses.
        std::string operator()(const void* v) const { return v ? "ptr" : "NULL"; }
    };
    return std::visit(Visitor{*this}, value);
}

bool FakeCocoa::Intercept(id receiver, SEL selector, bool toSuper, const std::vector<objc::ObjcValue>& args,
                          objc::ObjcValue& result)
{
    const std::string sel = objc::SelectorName(selector);
    if (!receiver)
        return false;  // the run time's nil rule applies
    Class cls = object_getClass(receiver);
    // When the receiver's class is a metaclass, the receiver is itself a class and this is a class
    // message.
    if (class_isMetaClass(cls)) {
        Class target = reinterpret_cast<Class>(receiver);
        const std::string className = class_getName(target);
        // alloc makes an uninitialised instance numbered per class: the second NSButton alloc is
        // named "NSButton#2". Pools are quiet, so they stay out of logs.
        if (sel == "alloc") {
            bool quiet = className == "NSAutoreleasePool";
            int n = ++FCounters[className];
            result = Make(target, className + "#" + std::to_string(n), quiet);
            return true;
        }
        // The C string's bytes are copied into text. The instance is quiet, so its messages are
        // answered but not logged.
        if (sel == "stringWithUTF8String:") {
            id string = Make(objc_lookUpClass("NSString"), "", true);
            FObjects[string].text = std::get<const char*>(args.at(0));
            result = string;
            return true;
        }
        std::string arguments;
        for (size_t i = 0; i < args.size(); ++i)
            arguments += (i == 0 ? "" : ", ") + Format(args[i]);
        FClassLog.push_back("+[" + className + " " + sel + (args.empty() ? "" : " " + arguments) + "]");
        // A scripted answer wins. Otherwise the answer is a new object named after the call, which
        // later shows up by that name in other objects' logs.
        if (auto it = FClassAnswers.find(className + " " + sel); it != FClassAnswers.end())
            result = it->second;
        else
            result = Make(target, className + "(" + arguments + ")", false);
        return true;
    }

    Object* data = Find(receiver);
    // Reported as a failure but answered as handled, so the message never reaches the run time.
    if (!data) {
        ADD_FAILURE() << "message " << sel << " to an object the fake did not make";
        return true;
    }
    if (data->freed) {
        ADD_FAILURE() << "message " << sel << " to the freed object " << data->name;
        return true;
    }
    // Methods that a class registered through the bridge adds are incoming messages: deliver them.
    if (!toSuper && class_getInstanceVariable(cls, "_rwObject")) {
        unsigned int n = 0;
        Method* methods = class_copyMethodList(cls, &n);
        bool own = false;
        for (unsigned int i = 0; i < n && !own; ++i)
            own = method_getName(methods[i]) == selector ||
                  objc::SelectorName(method_getName(methods[i])) == sel;
        // class_copyMethodList hands back a malloc'd array, or null when there are no methods;
        // free accepts either.
        std::free(methods);
        if (own && sel != "dealloc")
            return false;
    }
    // Quiet objects answer only these four selectors, and any other message has an empty result.
    // Their release still counts down, so a string freed at zero fails the test if it is used
    // again.
    if (data->quiet) {
        if (sel == "UTF8String")
            result = static_cast<const char*>(data->text.c_str());
        else if (sel == "release")
            Release(receiver);
        else if (sel == "init")
            result = receiver;
        else if (sel == "isKindOfClass:")
            result = IsKindOf(cls, std::get<id>(args.at(0)));
        return true;
    }

    // The message is logged before it is acted on, so a message that frees the object still
    // appears in its log.
    std::string entry = sel;
    for (size_t i = 0; i < args.size(); ++i)
        entry += (i == 0 ? " " : ", ") + Format(args[i]);
    data->log.push_back(entry);

    // retain and autorelease answer the receiver. autorelease does not count down.
    if (sel == "retain") {
        ++data->refs;
        result = receiver;
    } else if (sel == "release") {
        Release(receiver);
    } else if (sel == "autorelease") {
        result = receiver;
    } else if (sel == "addSubview:") {
        id child = std::get<id>(args.at(0));
        if (Object* c = Find(child)) {
            ++c->refs;
            c->state["superview"] = receiver;
        }
    } else if (sel == "removeFromSuperview") {
        // Only a view that was added gives back the reference addSubview: took, so a second
        // removeFromSuperview does nothing.
        if (data->state.count("superview")) {
            data->state.erase("superview");
            Release(receiver);
        }
    } else if (sel == "initWithContentsOfFile:") {
        // Succeeds only for a path string the fake made whose file stat finds. Otherwise the count
        // is forced to 1, so this single Release frees the instance whatever retains it had, and
        // the answer is nil.
        struct stat st{};
        id path = std::get<id>(args.at(0));
        Object* p = Find(path);
        if (p && ::stat(p->text.c_str(), &st) == 0) {
            result = receiver;
        } else {
            data->refs = 1;
            Release(receiver);
            result = static_cast<id>(nullptr);
        }
    } else if (sel.rfind("init", 0) == 0) {
        result = receiver;
    } else {
        bool setter = false;
        std::string key = StateKey(sel, setter);
        // A setter stores its argument only when it has exactly one.
        if (setter && args.size() == 1)
            data->state[key] = args[0];
        else if (!setter) {
            // An answer scripted for these very arguments ("objectAtIndex: 1"), else for any.
            std::string withArgs = key;
            for (size_t i = 0; i < args.size(); ++i)
                withArgs += (i == 0 ? " " : ", ") + Format(args[i]);
            // objectAtIndex: with 1 looks up "objectAtIndex: 1" first and then "objectAtIndex:".
            auto it = data->state.find(withArgs);
            if (it == data->state.end())
                it = data->state.find(key);
            if (it != data->state.end())
                result = it->second;
            else if (sel == "isKindOfClass:")
                result = IsKindOf(cls, std::get<id>(args.at(0)));
        }
    }
    // Every instance message counts as handled here, so only the own-class messages above reach
    // the run time.
    return true;
}

}  // namespace reelwink::testing
