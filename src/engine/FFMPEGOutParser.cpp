/*
 * Reads ffmpeg's probe and progress texts in a fixed, locale-free form. Small digit and trim
 * helpers sit under RoundHalfEven, TryReadDecimal and TryReadTime, and TryReadTime uses the other
 * two for its fraction. ParseTimeFromVStats and GetVideoInfo cut fields out with ParseFromString,
 * then hand them to these readers. In GetVideoInfo each video field is searched for with a pattern
 * built from the field found before it, so the order of those searches matters.
 */
#include "engine/FFMPEGOutParser.h"

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <charconv>
#include <cmath>

#include "foundation/Debug.h"
#include "foundation/StringUtils.h"

namespace reelwink {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An empty string is rejected, so an empty hour, minute or second field fails the time reader.
bool AllDigits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!IsDigit(c))
            return false;
    return true;
}

// A whole number of at most 9 digits.
bool ReadSmallNumber(std::string_view s, std::int64_t& value)
{
    // The 9-digit cap keeps the value at most 999999999, far from int64 overflow, so the loop
    // needs no overflow check.
    if (!AllDigits(s) || s.size() > 9)
        return false;
    value = 0;
    for (char c : s)
        value = value * 10 + (c - '0');
    return true;
}

std::string Trim(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    // Every byte up to ' ' counts as blank, control characters included; the unsigned cast keeps
    // bytes above 127 from counting as blank.
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The caller's rounding mode is
// restored afterwards.
std::int64_t RoundHalfEven(double Value)
{
    // nearbyint follows the rounding mode, which is to-nearest-even unless someone changed it.
    const int saved = std::fegetround();
    if (saved != FE_TONEAREST)
        std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(Value);
    if (saved != FE_TONEAREST)
        std::fesetround(saved);
    // ffmpeg's text may hold any number; converting one outside the range is undefined.
    if (std::isnan(r))
        return 0;
    // 0x1p63 is 2^63, the first value above INT64_MAX; -2^63 itself fits, so only values below it
    // are clamped.
    if (r >= 0x1p63)
        return INT64_MAX;
    if (r < -0x1p63)
        return INT64_MIN;
    return static_cast<std::int64_t>(r);
}

bool TryReadDecimal(std::string_view Text, double& Value)
{
    std::size_t i = 0;
    const std::size_t n = Text.size();
    bool negative = false;
    // The sign is taken here and applied after from_chars, which parses from start and so never
    // sees a '+'.
    if (i < n && (Text[i] == '+' || Text[i] == '-'))
        negative = Text[i++] == '-';
    const std::size_t start = i;
    std::size_t digits = 0;
    while (i < n && IsDigit(Text[i]))
        ++i, ++digits;
    if (i < n && Text[i] == '.') {
        ++i;
        while (i < n && IsDigit(Text[i]))
            ++i, ++digits;
    }
    // A lone "." or sign has no digits and is rejected.
    if (digits == 0)
        return false;
    if (i < n && (Text[i] == 'e' || Text[i] == 'E')) {
        ++i;
        if (i < n && (Text[i] == '+' || Text[i] == '-'))
            ++i;
        // An exponent needs at least one digit: "1e" and "1e+" fail.
        if (i >= n || !IsDigit(Text[i]))
            return false;
        while (i < n && IsDigit(Text[i]))
            ++i;
    }
    // Any trailing character, a blank included, fails the whole text.
    if (i != n)
        return false;
    double v = 0;
    const auto res = std::from_chars(Text.data() + start, Text.data() + n, v);
    if (res.ec != std::errc() || res.ptr != Text.data() + n || !std::isfinite(v))
        return false;
    Value = negative ? -v : v;
    return true;
}

bool TryReadTime(std::string_view Text, std::int64_t& ms)
{
    // "1:02:03.5" splits into h=1, m=2, seconds "03" and fraction "5". A third colon stays in the
    // seconds part and fails ReadSmallNumber.
    const std::size_t c1 = Text.find(':');
    if (c1 == std::string_view::npos)
        return false;
    const std::size_t c2 = Text.find(':', c1 + 1);
    if (c2 == std::string_view::npos)
        return false;
    std::string_view secondsPart = Text.substr(c2 + 1);
    std::string_view fraction;
    const std::size_t dot = secondsPart.find('.');
    if (dot != std::string_view::npos) {
        fraction = secondsPart.substr(dot + 1);
        secondsPart = secondsPart.substr(0, dot);
        // A dot with nothing after it ("12:00:00.") fails, because AllDigits rejects the empty
        // fraction.
        if (!AllDigits(fraction))
            return false;
    }
    std::int64_t h = 0, m = 0, s = 0;
    if (!ReadSmallNumber(Text.substr(0, c1), h) || !ReadSmallNumber(Text.substr(c1 + 1, c2 - c1 - 1), m) ||
        !ReadSmallNumber(secondsPart, s))
        return false;
    if (h > 23 || m > 59 || s > 59)
        return false;
    std::int64_t frac = 0;
    if (!fraction.empty()) {
        // A decimal fraction of a second: ".5" is 500 ms, ".04" 40 ms, ".3456" 346 ms.
        double f = 0;
        if (!TryReadDecimal("0." + std::string(fraction), f))
            return false;
        frac = RoundHalfEven(f * 1000.0);
    }
    // "00:01:23.040" gives (0*60+1)*60+23 = 83 s, so 83000 + 40 = 83040 ms.
    ms = ((h * 60 + m) * 60 + s) * 1000 + frac;
    return true;
}

bool ParseTimeFromVStats(const std::string& Line, std::int64_t& ms)
{
    // Reset first, so ms is 0 on every false return.
    ms = 0;
    std::string value;
    if (!ParseFromString("time=%PARAM% ", Line, value))
        return false;
    value = Trim(value);
    double f = 0;
    std::int64_t t = 0;
    const bool isNumber = TryReadDecimal(value, f);
    if (!isNumber) {
        f = 0;
        if (!TryReadTime(value, t))
            return false;
    }
    // "12.34" gives 12340 ms. A negative number leaves ms at 0 but still returns true, and so does
    // a zero time.
    if (f > 0)
        ms = RoundHalfEven(f * 1000.0);
    else if (f == 0 && t != 0)
        ms = t;
    return true;
}

bool GetVideoInfo(const std::string& Text, TVideoInfo& VI)
{
    DebugStr("GetVideoInfo()");

    std::string d;
    if (ParseFromString("Duration: %PARAM%, start", Text, d)) {
        std::string fraction;
        // The fraction after the first "." is padded only in the Duration string: "00:01:23.04"
        // becomes "00:01:23.040". TryReadTime reads the fraction as a decimal either way.
        if (ParseFromString(".%PARAM%", d, fraction)) {
            if (fraction.size() == 1)
                d += "00";
            else if (fraction.size() == 2)
                d += "0";
        }
        DebugStr("Duration found: " + d);
        VI.Duration = d;
        std::int64_t ms = 0;
        if (TryReadTime(d, ms))
            VI.DurationMSec = ms;
        else
            DebugStr("TryStrToTime(" + d + ") FAILED!");
    } else {
        DebugStr("Failed to get video duration");
    }

    ParseFromString(": Video: %PARAM%,", Text, VI.VideoCodec);
    std::string pixelFormat;
    // An empty codec or pixel format changes these patterns, so the later fields may match
    // elsewhere or not at all.
    ParseFromString(": Video: " + VI.VideoCodec + ", %PARAM%,", Text, pixelFormat);
    ParseFromString(", " + pixelFormat + ", %PARAM%,", Text, VI.FrameSize);

    VI.FPS = 0;
    std::string fps;
    double value = 0;
    // The rate is first looked for after a bitrate ("kb/s, 25 fps"). Only the fallback after the
    // frame size marks an unreadable rate with -1.
    if (ParseFromString("/s, %PARAM% fps", Text, fps) && TryReadDecimal(fps, value)) {
        VI.FPS = value;
    } else if (ParseFromString(VI.FrameSize + ", %PARAM% fps", Text, fps)) {
        if (TryReadDecimal(fps, value)) {
            VI.FPS = value;
            DebugStr("FPS found: " + fps);
        } else {
            VI.FPS = -1;
            DebugStr("TryStrToFloat(" + fps + ") FAILED!");
        }
    }

    // 83040 ms at 25 fps gives 2076 frames. An FPS of -1 gives a negative count.
    VI.FramesCount = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        RoundHalfEven(static_cast<double>(VI.DurationMSec) * VI.FPS / 1000.0), INT32_MIN, INT32_MAX));
    return VI.DurationMSec > 0 || VI.FramesCount > 0 || VI.FPS > 0 || !VI.FrameSize.empty();
}

}  // namespace reelwink
