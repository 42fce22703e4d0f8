/*
 * Writes debug lines to standard output and formats them in the Pascal manner. FormatDebugText
 * walks the format once, reading each specifier's index, flag, width and precision. It then hands
 * the chosen argument to Convert, which turns it into text through the bounded Printf. DebugStr
 * checks DebugMode first, strips user information, and writes each line and its newline under
 * output_mutex before flushing.
 */
#include "foundation/Debug.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <strings.h>

#include "foundation/KXHTTPHelper.h"

namespace reelwink {

std::atomic<bool> DebugMode{false};

namespace {

std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 511 characters is cut: vsnprintf returns the full length it wanted, so n is
// capped to what fits before the terminator. A formatting error gives an empty string.
std::string Printf(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

// The text of an argument of any kind. Reals use up to 15 significant digits, so 0.1 prints as
// 0.1.
std::string TextOf(const TFormatArg& arg) {
    const auto& v = arg.value();
    if (auto p = std::get_if<int64_t>(&v)) return std::to_string(*p);
    if (auto p = std::get_if<uint64_t>(&v)) return std::to_string(*p);
    if (auto p = std::get_if<double>(&v)) return Printf("%.15g", *p);
    return std::get<std::string>(v);
}

std::string Convert(char type, int precision, const TFormatArg& arg) {
    const auto& v = arg.value();
    const int64_t* i = std::get_if<int64_t>(&v);
    const uint64_t* u = std::get_if<uint64_t>(&v);
    const double* d = std::get_if<double>(&v);
    // Precision is clamped to 0..64; a negative precision means none was given.
    const int digits = precision < 0 ? 0 : std::min(precision, 64);
    // Whole numbers always show at least one digit: C's "%.0d" of 0 would print nothing.
    const int intDigits = std::max(digits, 1);
    switch (type) {
        case 'd':
            if (i) return Printf("%.*lld", intDigits, static_cast<long long>(*i));
            if (u) return Printf("%.*llu", intDigits, static_cast<unsigned long long>(*u));
            break;
        case 'u':
            // A negative signed value is written as its two's-complement unsigned form, so -1
            // gives 18446744073709551615.
            if (i) return Printf("%.*llu", intDigits, static_cast<unsigned long long>(*i));
            if (u) return Printf("%.*llu", intDigits, static_cast<unsigned long long>(*u));
            break;
        case 'x':
            // Hex digits are upper case, and -1 gives FFFFFFFFFFFFFFFF.
            if (i) return Printf("%.*llX", intDigits, static_cast<unsigned long long>(*i));
            if (u) return Printf("%.*llX", intDigits, static_cast<unsigned long long>(*u));
            break;
        case 'f':
        case 'n':
        case 'm':
        case 'e':
        case 'g': {
            // Integers are widened to double. A text argument holds none of the three kinds and
            // falls through to its plain text.
            double value = d ? *d : i ? static_cast<double>(*i) : u ? static_cast<double>(*u) : 0.0;
            if (!d && !i && !u) break;
            // Without a precision, f, n and m show 2 decimals and e and g show 15 digits; n and m
            // are written exactly like f.
            int p = precision >= 0 ? std::min(precision, 64) : (type == 'f' || type == 'n' || type == 'm') ? 2 : 15;
            if (type == 'e') return Printf("%.*E", p, value);
            if (type == 'g') return Printf("%.*G", p, value);
            return Printf("%.*f", p, value);
        }
        case 's': {
            std::string text = TextOf(arg);
            // Precision cuts text: "%.3s" of "abcdef" gives "abc".
            if (precision >= 0 && static_cast<size_t>(precision) < text.size()) text.resize(static_cast<size_t>(precision));
            return text;
        }
        default:
            break;
    }
    // A number given to s, or a text given to a numeric type, ends here as its plain text.
    return TextOf(arg);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::mutex output_mutex;

}  // namespace

std::string FormatDebugText(std::string_view Fmt, std::initializer_list<TFormatArg> Args) {
    std::string out;
    size_t next = 0;
    for (size_t pos = 0; pos < Fmt.size();) {
        char c = Fmt[pos];
        if (c != '%') {
            out += c;
            ++pos;
            continue;
        }
        if (pos + 1 < Fmt.size() && Fmt[pos + 1] == '%') {
            out += '%';
            pos += 2;
            continue;
        }
        size_t p = pos + 1;
        // Reads a run of digits. The value stops growing at 100000 so a long run cannot overflow,
        // but all its digits are still consumed.
        auto number = [&](int& value) {
            bool any = false;
            value = 0;
            while (p < Fmt.size() && IsDigit(Fmt[p])) {
                if (value < 100000) value = value * 10 + (Fmt[p] - '0');
                ++p;
                any = true;
            }
            return any;
        };
        int index = -1, width = 0, precision = -1, n = 0;
        size_t mark = p;
        // Digits count as an index only when a ':' follows them; otherwise they are read again as
        // the width.
        if (number(n) && p < Fmt.size() && Fmt[p] == ':')
            index = n, ++p;
        else
            p = mark;
        bool left = p < Fmt.size() && Fmt[p] == '-';
        if (left) ++p;
        number(width);
        if (p < Fmt.size() && Fmt[p] == '.') {
            ++p;
            number(precision);
        }
        // A specifier cut off by the end of Fmt is copied as it stands.
        if (p >= Fmt.size()) {
            out.append(Fmt.substr(pos));
            break;
        }
        char type = static_cast<char>(Fmt[p] | 0x20);  // types are case-insensitive
        size_t argIndex = index >= 0 ? static_cast<size_t>(index) : next;
        // An unknown type, or an index past the last argument, copies the whole specifier and
        // leaves the argument counter where it was.
        if (std::string_view("duxsfegnm").find(type) == std::string_view::npos || argIndex >= Args.size()) {
            out.append(Fmt.substr(pos, p + 1 - pos));
            pos = p + 1;
            continue;
        }
        // Unindexed specifiers continue after the last argument used, whether that one was indexed
        // or not: "%1:d %d" with 5, 6, 7 gives "6 7".
        next = argIndex + 1;
        std::string text = Convert(type, precision, *(Args.begin() + argIndex));
        // Width pads with spaces, on the right when '-' is given: "%-5d" of 42 gives "42" and
        // three spaces. Text longer than the width is never cut.
        if (text.size() < static_cast<size_t>(width)) {
            std::string pad(static_cast<size_t>(width) - text.size(), ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
        pos = p + 1;
    }
    return out;
}

bool ApplyDebugSwitch(int argc, const char* const* argv) {
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        // Nothing here switches debug mode off again.
        if (argv[i] != nullptr && strcasecmp(argv[i], "-debug") == 0) DebugMode = true;
    }
    return DebugMode;
}

void DebugStr(std::string_view S) {
    // A relaxed read is enough because the flag decides only whether to write, and guards no other
    // data.
    if (!DebugMode.load(std::memory_order_relaxed)) return;
    // A line may quote an address someone typed with a name and a password in it.
    const std::string line = TextWithoutUserInformation(S);
    std::lock_guard<std::mutex> lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Each line is flushed so it shows up at once, even when stdout is a pipe.
    std::fflush(stdout);
}

void DebugStr(std::string_view Fmt, std::initializer_list<TFormatArg> Args) {
    // The mode is checked before formatting, so nothing is formatted while debug output is off.
    if (!DebugMode.load(std::memory_order_relaxed)) return;
    DebugStr(FormatDebugText(Fmt, Args));
}

}  // namespace reelwink
