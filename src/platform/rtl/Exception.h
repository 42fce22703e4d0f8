#pragma once

#include <exception>
#include <string>
#include <utility>

namespace reelwink {

// Base of every exception the program raises itself. The message is UTF-8 text meant for
// the user or the debug log; subclasses only add the kind of failure (and sometimes a code).
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}

    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }

    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

}  // namespace reelwink
