#pragma once
// For tests of code that declares Cocoa messages (platform/objc/Message.h): which declared
// messages the installed GNUstep lacks or defines with other C types. Header only; include it
// only where the Objective-C bridge is linked.

#include "platform/objc/Message.h"

#include <string>
#include <vector>

namespace reelwink::testing {

// One line per message that is missing or whose encoding differs from the declared one; empty
// when every message declared in the program conforms.
inline std::vector<std::string> NonConformingMessages()
{
    std::vector<std::string> problems;
    for (const objc::MessageInfo* m : objc::MessageInfo::All()) {
        std::string actual = objc::RuntimeMethodEncoding(m->ClassName(), m->SelectorName(), m->IsClassMethod());
        std::string expected = objc::NormalizeEncoding(m->Encoding());
        std::string name = std::string(m->IsClassMethod() ? "+[" : "-[") + m->ClassName() + " " + m->SelectorName() + "]";
        if (actual.empty())
            problems.push_back(name + " is missing");
        else if (actual != expected)
            problems.push_back(name + " is " + actual + ", declared " + expected);
    }
    return problems;
}

}  // namespace reelwink::testing
