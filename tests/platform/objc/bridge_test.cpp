// The bridge against the real Objective-C run time and GNUstep's Foundation (no display needed).
#include "platform/objc/AppKit.h"
#include "platform/objc/Bridge.h"

#include <gtest/gtest.h>
#include <objc/runtime.h>

#include <string>
#include <vector>

using namespace reelwink;
using namespace reelwink::objc;

namespace {

struct RwProbe : IObjectiveC {
    static constexpr const char* ClassName = "RwProbe";
    static constexpr const char* SuperClassName = "NSObject";
    virtual NSInteger answer(NSInteger value) = 0;
    virtual NSRect rectFor(NSRect rect, double scale) = 0;
    virtual id description() = 0;
    virtual void fail(id sender) = 0;
    static std::vector<MethodSpec> Methods()
    {
        return {RW_OBJC_EXPORT(RwProbe, answer, "value"), RW_OBJC_EXPORT(RwProbe, rectFor, "rect, scale"),
                RW_OBJC_EXPORT(RwProbe, description, ""), RW_OBJC_EXPORT(RwProbe, fail, "sender")};
    }
    static std::vector<std::string> Protocols() { return {"NSTextFieldDelegate", "NoSuchProtocolAnywhere"}; }
};

class TProbe : public TOCLocal, public RwProbe {
public:
    TProbe()
    {
        Construct(ClassSpec::Of<RwProbe>());
        UpdateObjectID(ns::init(GetSuper()));
    }
    ~TProbe() override { ns::release(DetachObjectID()); }
    NSInteger answer(NSInteger value) override { return value * 2; }
    NSRect rectFor(NSRect rect, double scale) override
    {
        return NSMakeRect(rect.origin.x * scale, rect.origin.y * scale, rect.size.width * scale,
                          rect.size.height * scale);
    }
    id description() override
    {
        std::string inherited = FromNSSTR(SendSuper<id>(GetObjectID(), GetObjectiveCClass(), Selector("description")));
        return NSSTR(inherited + " (probe)");
    }
    void fail(id) override { throw std::runtime_error("probe failed"); }
};

class TDerivedProbe : public TProbe {
public:
    NSInteger answer(NSInteger value) override { return value * 3; }
};

class TDefaultNamedObject : public TOCLocal {
public:
    TDefaultNamedObject() { ConstructDefault(); }
    ~TDefaultNamedObject() override { ns::release(DetachObjectID()); }
};

class BridgeTest : public ::testing::Test {
protected:
    AutoreleasePool pool;
    static std::string Describe(id object) { return FromNSSTR(ns::description(object)); }
    static NSInteger Answer(id object, NSInteger v) { return Send<NSInteger>(object, Selector("answer:"), v); }
};

TEST(SelectorForTest, AppliesTheNamingRule)
{
    struct Case {
        const char* name;
        const char* params;
        const char* selector;
    } cases[] = {
        {"DoAction", "Sender", "DoAction:"},
        {"textDidChange", "notification", "textDidChange:"},
        {"alertDidEnd", "alert, returnCode, contextInfo", "alertDidEnd:returnCode:contextInfo:"},
        {"tableView", "tableView,setObjectValue,forTableColumn,row", "tableView:setObjectValue:forTableColumn:row:"},
        {"numberOfRowsInTableView", " aTableView ", "numberOfRowsInTableView:"},
        {"sizeToFit", "", "sizeToFit"},
        {"toolbar", "toolbar, itemForItemIdentifier, willBeInsertedIntoToolbar",
         "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectorFor(c.name, c.params), c.selector) << c.name;
}

TEST(SelectorForTest, ExportRefusesParameterNamesThatDoNotMatchTheMethod)
{
    EXPECT_THROW(RW_OBJC_EXPORT(RwProbe, rectFor, "rect"), std::logic_error);
    EXPECT_THROW(RW_OBJC_EXPORT(RwProbe, description, "extra"), std::logic_error);
}

TEST_F(BridgeTest, ClassIsRegisteredOnceWithBackPointerMethodsAndKnownProtocols)
{
    TProbe a, b;
    Class cls = a.GetObjectiveCClass();
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls, b.GetObjectiveCClass());
    EXPECT_STREQ(class_getName(cls), "RwProbe");
    EXPECT_STREQ(class_getName(class_getSuperclass(cls)), "NSObject");
    EXPECT_NE(class_getInstanceVariable(cls, "_rwObject"), nullptr);
    Method m = class_getInstanceMethod(cls, sel_registerName("rectFor:scale:"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(NormalizeEncoding(method_getTypeEncoding(m)),
              "{_NSRect={_NSPoint=dd}{_NSSize=dd}}@:{_NSRect={_NSPoint=dd}{_NSSize=dd}}d");
    Protocol* known = objc_getProtocol("NSTextFieldDelegate");
    ASSERT_NE(known, nullptr);
    EXPECT_TRUE(class_conformsToProtocol(cls, known));
    EXPECT_NE(a.GetObjectID(), b.GetObjectID());
}

TEST_F(BridgeTest, IncomingMessagesReachTheMostDerivedOverride)
{
    TProbe base;
    TDerivedProbe derived;
    EXPECT_EQ(Answer(base.GetObjectID(), 7), 14);
    EXPECT_EQ(Answer(derived.GetObjectID(), 7), 21);
    NSRect r = Send<NSRect>(base.GetObjectID(), Selector("rectFor:scale:"), NSMakeRect(1, 2, 3, 4), 2.5);
    EXPECT_EQ(r, NSMakeRect(2.5, 5, 7.5, 10));
}

TEST_F(BridgeTest, SuperCallRunsTheSuperclassImplementation)
{
    TProbe probe;
    std::string text = Describe(probe.GetObjectID());
    EXPECT_EQ(text.rfind("<RwProbe", 0), 0u) << text;
    EXPECT_NE(text.find(" (probe)"), std::string::npos) << text;
}

TEST_F(BridgeTest, InstanceOutlivingItsObjectFallsBackToTheSuperclassOrZero)
{
    auto probe = std::make_unique<TProbe>();
    id instance = ns::retain(probe->GetObjectID());
    probe.reset();
    std::string text = Describe(instance);  // NSObject's own description
    EXPECT_EQ(text.rfind("<RwProbe", 0), 0u) << text;
    EXPECT_EQ(text.find("(probe)"), std::string::npos) << text;
    EXPECT_EQ(Answer(instance, 7), 0);  // NSObject has no answer:
    ns::release(instance);
}

TEST_F(BridgeTest, InstanceDeallocatedFirstLeavesTheObjectWithNil)
{
    TProbe probe;
    id instance = probe.GetObjectID();
    EXPECT_EQ(ns::retainCount(instance), 1u);
    ns::release(instance);  // Cocoa let go of it
    EXPECT_EQ(probe.GetObjectID(), nullptr);
    EXPECT_EQ(ns::retainCount(probe.GetObjectID()), 0u);  // a message to nil
}

TEST_F(BridgeTest, UpdateObjectIDMovesTheBackPointer)
{
    TProbe probe;
    id first = ns::retain(probe.GetObjectID());
    id second = ns::alloc.To(probe.GetObjectiveCClass());
    probe.UpdateObjectID(second);
    EXPECT_EQ(Answer(second, 5), 10);
    EXPECT_EQ(Answer(first, 5), 0);  // no longer the object's instance
    ns::release(first);
    ns::release(first);
}

TEST_F(BridgeTest, NilReceiverAnswersZero)
{
    id none = nullptr;
    EXPECT_EQ(ns::frame(none), NSRect{});
    EXPECT_EQ(ns::doubleValue(none), 0.0);
    EXPECT_EQ(ns::state(none), 0);
    EXPECT_EQ(ns::title(none), nullptr);
    EXPECT_EQ(FromNSSTR(none), "");
}

TEST_F(BridgeTest, StringsRoundTripThroughUtf8)
{
    const std::string text = "Grüße – naïve ✓ Ω";
    EXPECT_EQ(FromNSSTR(NSSTR(text)), text);
    EXPECT_EQ(FromNSSTR(NSSTR("")), "");
}

TEST_F(BridgeTest, ObjectiveCExceptionBecomesACppException)
{
    id array = ns::arrayWithObject(NSSTR("only"));
    try {
        ns::objectAtIndex(array, 7);
        FAIL() << "no exception";
    } catch (const ObjcException& e) {
        EXPECT_EQ(e.Name(), "NSRangeException");
        EXPECT_EQ(e.Selector(), "objectAtIndex:");
        EXPECT_NE(std::string(e.what()).find("NSRangeException"), std::string::npos);
    }
    EXPECT_EQ(FromNSSTR(ns::objectAtIndex(array, 0)), "only");  // and the run time goes on
}

TEST_F(BridgeTest, CppExceptionStopsAtTheBoundary)
{
    std::vector<std::string> reports;
    SetExceptionHandler([&](const std::string& selector, const std::string& message) {
        reports.push_back(selector + ": " + message);
    });
    TProbe probe;
    EXPECT_NO_THROW(Send<void>(probe.GetObjectID(), Selector("fail:"), probe.GetObjectID()));
    EXPECT_EQ(reports, (std::vector<std::string>{"fail:: probe failed"}));
    SetExceptionHandler(nullptr);
    EXPECT_NO_THROW(Send<void>(probe.GetObjectID(), Selector("fail:"), probe.GetObjectID()));
}

TEST_F(BridgeTest, ObjectWithoutClassDescriptionGetsADefaultNamedClass)
{
    TDefaultNamedObject object;
    EXPECT_STREQ(class_getName(object.GetObjectiveCClass()), "TDefaultNamedObject");
    EXPECT_STREQ(class_getName(class_getSuperclass(object.GetObjectiveCClass())), "NSObject");

    EXPECT_EQ(PlainClassName(typeid(TProbe)), "TProbe");
    EXPECT_EQ(PlainClassName(typeid(std::vector<int>)), "vector<int, std::allocator<int> >");
}

TEST_F(BridgeTest, RegistrationRefusesClashesAndUnknownSuperclasses)
{
    EXPECT_THROW(RegisterClass({"NSView", "NSObject", {}, {}}), std::logic_error);
    EXPECT_THROW(RegisterClass({"RwOrphan", "NoSuchCocoaClass", {}, {}}), std::logic_error);
    ClassSpec twice{"RwTwice", "NSObject", RwProbe::Methods(), {}};
    twice.Add(RwProbe::Methods());
    EXPECT_THROW(RegisterClass(twice), std::logic_error);
}

TEST(TypedMessageTest, EncodingsFollowTheCTypes)
{
    EXPECT_EQ((MethodEncoding<void, NSRect>()), "v@:{_NSRect={_NSPoint=dd}{_NSSize=dd}}");
    EXPECT_EQ((MethodEncoding<BOOL, NSInteger, NSUInteger, double, SEL>()), "C@:qQd:");
    EXPECT_EQ((MethodEncoding<id, const char*, void*>()), "@@:*^v");
    EXPECT_EQ(NormalizeEncoding("r*16@0:8"), "*@:");
    EXPECT_EQ(NormalizeEncoding("v40@0:8{_NSRange=QQ}16Vq32"), "v@:{_NSRange=QQ}q");
}

}  // namespace
