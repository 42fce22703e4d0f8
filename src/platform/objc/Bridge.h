#pragma once
// The bridge between C++ objects and Objective-C objects.
//
// A C++ class that must also be an Objective-C object derives from TOCLocal and is built on a
// class description (ClassSpec): the Objective-C class name, its Cocoa superclass, and the methods
// the class adds. The first construction registers the class with the run time under that name;
// later ones reuse it. Each construction allocates one instance with +alloc (never an
// initialiser: the layers above send the one they need) and stores a pointer back to the C++
// object in the instance variable `_rwObject`.
//
// Declaring an interface. A bridge interface is an abstract C++ struct deriving from IObjectiveC
// whose pure virtual methods are the Objective-C methods, and whose static Methods() lists them
// with RW_OBJC_EXPORT (the C++ member, and the parameter names from which the selector is made):
//
//     struct INSControlAction : objc::IObjectiveC {
//         virtual void DoAction(id Sender) = 0;
//         static std::vector<objc::MethodSpec> Methods()
//         { return {RW_OBJC_EXPORT(INSControlAction, DoAction, "Sender")}; }
//     };
//
// A class interface adds ClassName, SuperClassName and Protocols() (see RW_OBJC_CLASS). An
// incoming message finds the C++ object through the back-pointer and calls the member, so it
// reaches the most derived override. Method parameters and results use the exact C types
// (id, SEL, BOOL, NSInteger, NSUInteger, double, void*, NSRect ...).
//
// Lifetime. Neither side ever messages a dead object:
//  - when the Objective-C instance is deallocated first (a window released its views), the C++
//    object's id becomes nil, so later sends from it do nothing;
//  - when the C++ object goes first, the back-pointer is cleared (DetachObjectID before the last
//    release, or the TOCLocal destructor), and a message that arrives afterwards runs the
//    superclass's implementation if it has one, else answers zero.
// An exception escaping a C++ method is caught at the boundary and passed to the handler set with
// SetExceptionHandler; the message then answers zero.
//
// Copies. Cocoa copies some objects behind the program's back (GNUstep copies cells to track a
// click and to edit, toolbars copy their items). A copy of an instance of a registered class
// stays linked to the C++ object: its messages reach the same C++ methods. While such a message
// runs, GetSuper() (and so the layers' Super()) names the copy, so the C++ method reads and draws
// the copy it was sent to; GetObjectID() stays the original instance. A copy that is deallocated
// leaves the C++ object alone, and a C++ object that goes unlinks its copies too.

#include "platform/objc/Runtime.h"
#include "platform/objc/Message.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace reelwink::objc {

// The root of every bridge interface.
struct IObjectiveC {
    virtual ~IObjectiveC() = default;
};

// One method a registered class adds: selector, run-time type encoding, implementation.
struct MethodSpec {
    std::string Selector;
    std::string Types;
    IMP Implementation = nullptr;
};

// The selector of a method named `name` with the given parameter names (comma-separated): the
// name, ":" when there is a parameter, then "<parameter>:" for each further parameter. The first
// parameter's name never appears: ("alertDidEnd", "alert, returnCode, contextInfo") gives
// "alertDidEnd:returnCode:contextInfo:", ("sizeToFit", "") gives "sizeToFit".
std::string SelectorFor(std::string_view name, std::string_view parameterNames);

// The description of one Objective-C class to register.
struct ClassSpec {
    std::string Name;
    std::string SuperClassName = "NSObject";
    std::vector<MethodSpec> Methods;
    std::vector<std::string> Protocols;  // adopted when the run time knows them

    // The class description of interface T, with the methods of the further interfaces it implements.
    template <class T, class... Implemented>
    static ClassSpec Of()
    {
        ClassSpec classDesc{T::ClassName, T::SuperClassName, T::Methods(), T::Protocols()};
        (classDesc.Add(Implemented::Methods()), ...);
        return classDesc;
    }
    void Add(const std::vector<MethodSpec>& methods) { Methods.insert(Methods.end(), methods.begin(), methods.end()); }
};

// Registers the class on first use and answers it; later calls with the same name answer the
// same class. Throws std::logic_error when the superclass is unknown or the name belongs to a
// class that was not registered here.
Class RegisterClass(const ClassSpec& classDesc);
// The Objective-C name of a registered class.
std::string ClassNameOf(Class cls);

// Called with the selector and the message of an exception that escaped a C++ method. The
// default writes one line to standard error.
using ExceptionHandler = std::function<void(const std::string& selector, const std::string& message)>;
void SetExceptionHandler(ExceptionHandler handler);

class TOCLocal;

namespace detail {
// The C++ object of an instance or of a copy Cocoa made of it; nil for instances of other
// classes and instances whose C++ object is gone.
TOCLocal* BackPointer(id instance);

// Makes GetSuper() of the object name `instance` (a copy) while a message sent to it runs.
class ActingInstance {
public:
    ActingInstance(TOCLocal* object, id instance);
    ~ActingInstance();
    ActingInstance(const ActingInstance&) = delete;
    ActingInstance& operator=(const ActingInstance&) = delete;

private:
    TOCLocal* FObject;
    id FSaved;
};
void ReportException(SEL selector);  // inside catch (...)
IMP FallbackImplementation(id instance, SEL selector, IMP self);

template <class R, class... A>
R CallFallback(IMP self, id instance, SEL selector, A... args)
{
    IMP imp = FallbackImplementation(instance, selector, self);
    if (!imp)
        return R();
    return Invoke<R, A...>(imp, instance, selector, args...);
}

template <auto Member>
struct Exported;
template <class C, class R, class... A, R (C::*Member)(A...)>
struct Exported<Member> {
    static R Call(id instance, SEL selector, A... args)
    {
        TOCLocal* object = BackPointer(instance);
        C* target = dynamic_cast<C*>(object);
        if (!target)
            return CallFallback<R, A...>(ToImp(&Call), instance, selector, args...);
        try {
            ActingInstance acting(object, instance);
            return (target->*Member)(args...);
        } catch (...) {
            ReportException(selector);
            return R();
        }
    }
    static MethodSpec Describe(std::string_view name, std::string_view parameterNames)
    {
        if (static_cast<size_t>(std::count(parameterNames.begin(), parameterNames.end(), ',') +
                                (parameterNames.find_first_not_of(" ") != std::string_view::npos)) != sizeof...(A))
            throw std::logic_error("parameter names do not match the method " + std::string(name));
        return {SelectorFor(name, parameterNames), MethodEncoding<R, A...>(), ToImp(&Call)};
    }
};
}  // namespace detail

// The exported method Interface::Name with its parameter names ("Sender", "alert, returnCode").
#define RW_OBJC_EXPORT(Interface, Name, ParameterNames) \
    ::reelwink::objc::detail::Exported<&Interface::Name>::Describe(#Name, ParameterNames)

// As RW_OBJC_EXPORT, for a member whose C++ name differs from the method's first selector part:
// Objective-C methods such as tableView:objectValueForTableColumn:row: and
// tableView:setObjectValue:forTableColumn:row: would be C++ overloads, whose address is ambiguous.
#define RW_OBJC_EXPORT_AS(Interface, Member, Name, ParameterNames) \
    ::reelwink::objc::detail::Exported<&Interface::Member>::Describe(Name, ParameterNames)

// A class interface that adds no methods: struct CocoaBox registered as a subclass of NSBox.
#define RW_OBJC_CLASS(Name, SuperName, ...)                                                   \
    struct Name : ::reelwink::objc::IObjectiveC {                                             \
        static constexpr const char* ClassName = #Name;                                       \
        static constexpr const char* SuperClassName = #SuperName;                             \
        static std::vector<::reelwink::objc::MethodSpec> Methods() { return {}; }             \
        static std::vector<std::string> Protocols() { return {__VA_ARGS__}; }                 \
    }

// The base of every C++ object that is also an Objective-C object.
class TOCLocal : public IObjectiveC {
public:
    TOCLocal(const TOCLocal&) = delete;
    TOCLocal& operator=(const TOCLocal&) = delete;
    ~TOCLocal() override;  // clears the back-pointer; sends nothing

    // The instance; nil before construction and after the instance was deallocated.
    id GetObjectID() const { return FObjectID; }
    // The registered Objective-C class of this object. It is chosen by the constructor that calls
    // Construct (C++ constructors do not dispatch virtually, so the class description is passed
    // down the layers instead of being asked of the most derived class).
    Class GetObjectiveCClass() const { return FClass; }
    // Replaces the held instance (after an initialiser answered another object).
    void UpdateObjectID(id instance);
    // The receiver for super sends: the superclass's implementation runs.
    // While a message sent to a copy runs, the receiver is that copy (see Copies above).
    SuperRef GetSuper() const { return {FActingInstance ? FActingInstance : FObjectID, FClass}; }

    // Called by the run time hook when the instance is being deallocated.
    void InstanceDeallocated();
    // Copies Cocoa made of the instance that are still alive.
    const std::vector<id>& Copies() const { return FCopies; }
    void CopyMade(id copy);
    void CopyDeallocated(id copy);

protected:
    TOCLocal() = default;
    // Registers (on first use) and allocates one instance of the class.
    void Construct(const ClassSpec& classDesc);
    // For objects whose class adds nothing: a subclass of NSObject named after the C++ class
    // (without namespaces). Call from the most derived constructor.
    void ConstructDefault();
    // Clears the back-pointer and hands over the instance, before the last release.
    id DetachObjectID();

private:
    id FObjectID = nullptr;
    Class FClass = nullptr;
    std::vector<id> FCopies;
    id FActingInstance = nullptr;
    friend class detail::ActingInstance;
};

// Access to a Cocoa class by name: its class object, +alloc, +alloc then -init, and wrapping.
class TOCGenericImport {
public:
    explicit TOCGenericImport(const char* className);
    Class OCClass() const { return FClass; }
    id Alloc() const;
    id Create() const;
    static id Wrap(id instance) { return instance; }

private:
    Class FClass;
};

// Tells the C++ object of the instance (if any) that the instance is being deallocated. The
// registered classes call it from -dealloc; a test double that frees instances itself calls it too.
void InstanceWillDeallocate(id instance);

// The C++ class name without namespaces, as a registered default class is named.
std::string PlainClassName(const std::type_info& type);

}  // namespace reelwink::objc
