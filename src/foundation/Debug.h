#pragma once
// Debug lines on standard output, written only while DebugMode is set (the "-debug" switch).
// Lines carry no time stamp or prefix; each line is written whole, even from several threads.
// Never pass a password or a key to these functions; addresses inside a line are written
// without their user information (TextWithoutUserInformation).

#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace reelwink {

// False at start; set by the start-up from the command line.
extern std::atomic<bool> DebugMode;

// One argument of a formatted debug line: an integer, a real or a text.
class TFormatArg {
public:
    template <std::signed_integral T>
    TFormatArg(T v) : value_(static_cast<int64_t>(v)) {}
    template <std::unsigned_integral T>
    TFormatArg(T v) : value_(static_cast<uint64_t>(v)) {}
    TFormatArg(bool v) : value_(std::string(v ? "True" : "False")) {}
    TFormatArg(double v) : value_(v) {}
    TFormatArg(const char* v) : value_(std::string(v != nullptr ? v : "")) {}
    TFormatArg(std::string v) : value_(std::move(v)) {}
    TFormatArg(std::string_view v) : value_(std::string(v)) {}

    const std::variant<int64_t, uint64_t, double, std::string>& value() const { return value_; }

private:
    std::variant<int64_t, uint64_t, double, std::string> value_;
};

// Fills Fmt in the manner of the Pascal Format function: %[index:][-][width][.precision]type
// with the types d, u, x, s, f, e, g, n, m and %%. An argument of another kind than its
// specifier asks for is written as its text; a specifier without argument stays as it is.
std::string FormatDebugText(std::string_view Fmt, std::initializer_list<TFormatArg> Args);

// Switches DebugMode on when any argument after the program name is "-debug" in any letter
// case ("--debug" is not the switch). Returns DebugMode.
bool ApplyDebugSwitch(int argc, const char* const* argv);

void DebugStr(std::string_view S);
void DebugStr(std::string_view Fmt, std::initializer_list<TFormatArg> Args);

}  // namespace reelwink
