#pragma once
// A recording stand-in for Cocoa, for testing the toolkit's message sequences without a display.
//
// While a FakeCocoa lives, every message the program sends goes to it instead of the run time:
//  - +alloc makes a bare instance of the (really registered) class, so incoming messages such as
//    DoAction: still reach the C++ object through the bridge; Deliver() sends one;
//  - retain/release/addSubview:/removeFromSuperview keep a reference count, and an instance whose
//    count reaches zero is freed as Cocoa would (the bridge is told, the memory is released);
//    a message to a freed instance is a test failure;
//  - a setter stores its argument and the matching getter answers it ("setHidden:" / "isHidden",
//    "setState:" / "state"); Answer() scripts a getter;
//  - NSString traffic and autorelease pools are served quietly and not logged;
//  - initWithContentsOfFile: succeeds when the file exists, else frees the instance and answers nil;
//  - other class messages (+numberWithInt:, +indexSetWithIndexesInRange: ...) are logged (see
//    ClassMessages) and answer a new object named after the class and the arguments, such as
//    "NSNumber(1)", unless AnswerClass scripted the answer;
//  - a getter with arguments answers what Answer scripted for those arguments ("objectAtIndex: 1")
//    or for any ("dataForType:"); isKindOfClass: answers from the real classes unless scripted.
// Each logged message reads like "setFrame: (10, 0, 96, 32)" or "addSubview: Button#2".

#include "platform/objc/Runtime.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace reelwink::testing {

class FakeCocoa : public objc::MessageInterceptor {
public:
    FakeCocoa();
    ~FakeCocoa() override;

    // A fresh instance of a Cocoa class, e.g. a parent view; named for the log.
    id NewObject(const char* className, const std::string& name);
    // The messages sent to the object, in order, as text.
    std::vector<std::string> Messages(id object) const;
    void ClearMessages();
    int RetainCount(id object) const;
    bool IsFreed(id object) const;
    std::string NameOf(id object) const;
    // Scripts the answer of a getter of the object (e.g. "state" -> -1).
    void Answer(id object, const std::string& getter, objc::ObjcValue value);
    // Scripts the answer of a class message ("NSPropertyListSerialization", "propertyListFrom...").
    void AnswerClass(const std::string& className, const std::string& selector, objc::ObjcValue value);
    // The class messages sent, in order, e.g. "+[NSNumber numberWithInt: 1]".
    const std::vector<std::string>& ClassMessages() const { return FClassLog; }
    // Sends a message that the object's own registered class implements (DoAction:) through the
    // real run time, as Cocoa would.
    void Deliver(id object, const char* selector, id argument);

    bool Intercept(id receiver, SEL selector, bool toSuper, const std::vector<objc::ObjcValue>& args,
                   objc::ObjcValue& result) override;

private:
    struct Object {
        std::string name;
        int refs = 1;
        bool freed = false;
        bool quiet = false;  // strings, pools
        std::string text;    // NSString content
        std::map<std::string, objc::ObjcValue> state;
        std::vector<std::string> log;
    };
    id Make(Class cls, const std::string& name, bool quiet);
    void Release(id object);
    std::string Format(const objc::ObjcValue& value) const;
    Object* Find(id object);

    std::unique_ptr<objc::AutoreleasePool> FPool;  // for what class initialisers autorelease
    std::map<id, Object> FObjects;
    std::map<std::string, int> FCounters;
    std::map<std::string, objc::ObjcValue> FClassAnswers;
    std::vector<std::string> FClassLog;
};

}  // namespace reelwink::testing
