// Reading ffmpeg's texts: the stream description that "ffmpeg -i FILE" prints, and the
// "time=" field of the progress lines printed during a conversion.
//
// Numbers and times are read in one fixed form, whatever the user's locale: "." is the
// decimal separator and a time is hours:minutes:seconds with an optional "." and fraction,
// hours 0-23, minutes and seconds 0-59. Roundings go to the nearest integer, halves to the
// even neighbour.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace reelwink {

// What a probe tells about a source. Callers start from a default record; the parser fills
// only Duration, DurationMSec, FramesCount, VideoCodec, FrameSize and FPS.
struct TVideoInfo {
    std::string Duration;          // "00:01:23.040": the fraction padded to three digits
    std::int64_t DurationMSec = 0;
    std::int32_t FramesCount = 0;  // Round(DurationMSec * FPS / 1000)
    std::string VideoCodec;        // first field of the video stream line
    std::int32_t FrameWidth = 0;
    std::int32_t FrameHeight = 0;
    std::string FrameSize;         // "640x360 [SAR 1:1 DAR 16:9]"
    std::int32_t VideoBitrate = 0;
    double FPS = 0;                // 0 when not found, -1 when found but not a number
    std::string AudioCodec;
    std::int32_t AudioSamplingRate = 0;
    bool Stereo = false;
    bool Mono = false;
};

// Parses a probe text. True when a duration, a frame count, a frame rate or a frame size
// was found.
bool GetVideoInfo(const std::string& Text, TVideoInfo& VI);

// Reads the "time=" field of a progress line, as seconds ("12.34") or as a time
// ("00:00:12.34"), into milliseconds. False when the field is missing or is neither form
// ("N/A"); a negative number of seconds gives 0.
bool ParseTimeFromVStats(const std::string& Line, std::int64_t& ms);

// The fixed number and time forms, for the parser and the converter.
// A decimal number: optional sign, digits with an optional "." and fraction, optional
// exponent; surrounding blanks are not allowed.
bool TryReadDecimal(std::string_view Text, double& Value);
// A time of day "h:m:s[.fraction]" in milliseconds from midnight; the fraction is a decimal
// fraction of a second.
bool TryReadTime(std::string_view Text, std::int64_t& ms);
// Nearest integer, halves to the even neighbour; clamped to the 64-bit range (NaN gives 0).
std::int64_t RoundHalfEven(double Value);

}  // namespace reelwink
