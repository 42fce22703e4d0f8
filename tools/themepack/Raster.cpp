/*
 * Draws shapes on a canvas of premultiplied RGBA doubles and writes the result as PNG. Each shape
 * method turns its geometry into a bounding box and an inside test, and hands both to Cover, which
 * samples every pixel in the box 4x4 times and blends the covered fraction source-over. SetPixel
 * writes exact values instead of blending. Rgba converts the doubles to straight-alpha bytes,
 * EncodePng wraps them in IHDR, IDAT and IEND chunks, and WritePng saves that encoding.
 */
#include "Raster.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <zlib.h>

namespace reelwink::theme {

namespace {
// With 4 samples per axis there are 16 per pixel, so coverage moves in steps of one sixteenth.
constexpr int kSamples = 4;  // per axis

// Signed distance to a rounded rectangle centred at (cx,cy) with half sizes hw and hh: negative
// inside, zero on the outline. The radius is capped at the half sizes. Example: hw=hh=5, r=2,
// point at the centre gives qx=qy=-3, outside=0, -3-2 = -5, which is five pixels inside the edge.
double SignedRoundedRectDistance(double px, double py, double cx, double cy, double hw, double hh, double r)
{
    r = std::min({r, hw, hh});
    double qx = std::fabs(px - cx) - (hw - r);
    double qy = std::fabs(py - cy) - (hh - r);
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - r;
}

// t projects p onto the line through a and b and is clamped to the segment, so the ends measure
// radially and strokes get round caps. A zero-length segment measures to a.
double SegmentDistance(Point p, Point a, Point b)
{
    double dx = b.X - a.X, dy = b.Y - a.Y;
    double len2 = dx * dx + dy * dy;
    double t = len2 == 0 ? 0 : std::clamp(((p.X - a.X) * dx + (p.Y - a.Y) * dy) / len2, 0.0, 1.0);
    return std::hypot(p.X - (a.X + t * dx), p.Y - (a.Y + t * dy));
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// PNG stores its integers most significant byte first.
void AppendBigEndian(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts only the data, while the CRC-32 covers the type and the data but not the
// length, hence typeAt.
void AppendChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    AppendBigEndian(out, static_cast<uint32_t>(data.size()));
    size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
    AppendBigEndian(out, static_cast<uint32_t>(crc));
}
}  // namespace

// Each hex pair becomes pair/255, and alpha stays 1 when only six digits are given. Example:
// "#FF8000" gives R=1, G=128/255, about 0.502, B=0 and A=1.
Colour ParseColour(const std::string& text)
{
    if (text.size() != 7 && text.size() != 9)
        throw std::invalid_argument("a colour is #RRGGBB or #RRGGBBAA: " + text);
    if (text[0] != '#')
        throw std::invalid_argument("a colour starts with #: " + text);
    double parts[4] = {0, 0, 0, 1};
    for (size_t i = 1, k = 0; i < text.size(); i += 2, ++k) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            throw std::invalid_argument("not a hexadecimal colour: " + text);
        parts[k] = (hi * 16 + lo) / 255.0;
    }
    return {parts[0], parts[1], parts[2], parts[3]};
}

Canvas::Canvas(int width, int height)
    : FWidth(width), FHeight(height), FPixels(static_cast<size_t>(width) * height * 4, 0.0)
{
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        throw std::invalid_argument("canvas size out of range");
}

// The box is widened to whole pixels with floor and ceil, then clipped to the canvas. Samples sit
// at quarter-pixel centres. Coverage times alpha blends premultiplied: out = src*a + dst*(1-a).
// Example: opaque white with 8 hits gives a=0.5, so a transparent pixel becomes (0.5,0.5,0.5,0.5),
// which Rgba turns back into white at alpha 128.
template <class Inside>
void Canvas::Cover(double x0, double y0, double x1, double y1, const Colour& colour, Inside inside)
{
    int px0 = std::max(0, static_cast<int>(std::floor(x0)));
    int py0 = std::max(0, static_cast<int>(std::floor(y0)));
    int px1 = std::min(FWidth, static_cast<int>(std::ceil(x1)));
    int py1 = std::min(FHeight, static_cast<int>(std::ceil(y1)));
    for (int y = py0; y < py1; ++y) {
        for (int x = px0; x < px1; ++x) {
            int hits = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx)
                    hits += inside(Point{x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples}) ? 1 : 0;
            if (hits == 0)
                continue;
            double a = colour.A * hits / (kSamples * kSamples);
            double* p = &FPixels[(static_cast<size_t>(y) * FWidth + x) * 4];
            p[0] = colour.R * a + p[0] * (1 - a);
            p[1] = colour.G * a + p[1] * (1 - a);
            p[2] = colour.B * a + p[2] * (1 - a);
            p[3] = a + p[3] * (1 - a);
        }
    }
}

void Canvas::RoundedRect(double x, double y, double w, double h, double radius, const Colour* fill,
                         const Colour* stroke, double strokeWidth)
{
    double cx = x + w / 2, cy = y + h / 2;
    // The stroke is the band where the absolute distance is at most half the width, so it
    // straddles the outline. Its box is therefore grown by half on each side.
    double half = stroke ? strokeWidth / 2 : 0;
    if (fill) {
        Cover(x, y, x + w, y + h, *fill, [&](Point p) {
            return SignedRoundedRectDistance(p.X, p.Y, cx, cy, w / 2, h / 2, radius) <= 0;
        });
    }
    if (stroke) {
        Cover(x - half, y - half, x + w + half, y + h + half, *stroke, [&](Point p) {
            return std::fabs(SignedRoundedRectDistance(p.X, p.Y, cx, cy, w / 2, h / 2, radius)) <= half;
        });
    }
}

void Canvas::Circle(double cx, double cy, double r, const Colour* fill, const Colour* stroke, double strokeWidth)
{
    // A circle is a square whose corner radius equals its half size.
    RoundedRect(cx - r, cy - r, 2 * r, 2 * r, r, fill, stroke, strokeWidth);
}

void Canvas::Polyline(const std::vector<Point>& points, double width, const Colour& colour)
{
    if (points.empty())
        return;
    double x0 = points[0].X, x1 = x0, y0 = points[0].Y, y1 = y0;
    for (Point p : points) {
        x0 = std::min(x0, p.X), x1 = std::max(x1, p.X), y0 = std::min(y0, p.Y), y1 = std::max(y1, p.Y);
    }
    double half = width / 2;
    // A single point draws a dot. Otherwise a sample is inside when it lies within half the width
    // of any segment, and the round ends of adjacent segments form round joins.
    Cover(x0 - half, y0 - half, x1 + half, y1 + half, colour, [&](Point p) {
        if (points.size() == 1)
            return std::hypot(p.X - points[0].X, p.Y - points[0].Y) <= half;
        for (size_t i = 1; i < points.size(); ++i)
            if (SegmentDistance(p, points[i - 1], points[i]) <= half)
                return true;
        return false;
    });
}

void Canvas::Polygon(const std::vector<Point>& points, const Colour& fill)
{
    if (points.size() < 3)
        return;
    double x0 = points[0].X, x1 = x0, y0 = points[0].Y, y1 = y0;
    for (Point p : points) {
        x0 = std::min(x0, p.X), x1 = std::max(x1, p.X), y0 = std::min(y0, p.Y), y1 = std::max(y1, p.Y);
    }
    // Even-odd crossing test: each edge that straddles p.Y and crosses the horizontal line to the
    // right of p toggles in. A horizontal edge never straddles, so b.Y-a.Y is never zero in the
    // division.
    Cover(x0, y0, x1, y1, fill, [&](Point p) {
        bool in = false;
        for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
            const Point& a = points[i];
            const Point& b = points[j];
            if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < (b.X - a.X) * (p.Y - a.Y) / (b.Y - a.Y) + a.X)
                in = !in;
        }
        return in;
    });
}

// Stored premultiplied like the blended pixels, so Rgba recovers exactly the given colour.
void Canvas::SetPixel(int x, int y, const Colour& colour)
{
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight)
        throw std::out_of_range("pixel outside the canvas");
    double* p = &FPixels[(static_cast<size_t>(y) * FWidth + x) * 4];
    p[0] = colour.R * colour.A;
    p[1] = colour.G * colour.A;
    p[2] = colour.B * colour.A;
    p[3] = colour.A;
}

// Dividing by alpha undoes the premultiplication. A pixel with zero alpha gets zero colour bytes,
// and the clamps keep rounding drift inside 0..255.
std::vector<uint8_t> Canvas::Rgba() const
{
    std::vector<uint8_t> out(FPixels.size());
    for (size_t i = 0; i < FPixels.size(); i += 4) {
        double a = FPixels[i + 3];
        for (int c = 0; c < 3; ++c)
            out[i + c] = a > 0 ? static_cast<uint8_t>(std::lround(std::clamp(FPixels[i + c] / a, 0.0, 1.0) * 255)) : 0;
        out[i + 3] = static_cast<uint8_t>(std::lround(std::clamp(a, 0.0, 1.0) * 255));
    }
    return out;
}

bool Canvas::WritePng(const std::string& path) const
{
    std::vector<uint8_t> png = EncodePng(FWidth, FHeight, Rgba());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // The stream state after flush is false when the file could not be opened or written.
    return static_cast<bool>(out.flush());
}

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba)
{
    static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> out(std::begin(kSignature), std::end(kSignature));

    std::vector<uint8_t> header;
    AppendBigEndian(header, static_cast<uint32_t>(width));
    AppendBigEndian(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, no interlace
    AppendChunk(out, "IHDR", header);

    std::vector<uint8_t> raw;
    // Each row is one filter byte followed by width*4 pixel bytes.
    raw.reserve(static_cast<size_t>(height) * (width * 4 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        auto row = rgba.begin() + static_cast<ptrdiff_t>(y) * width * 4;
        raw.insert(raw.end(), row, row + width * 4);
    }
    // compressBound gives the largest possible output. compress2 at level 9 replaces size with the
    // bytes actually produced, and the buffer is then cut to that.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
        throw std::runtime_error("cannot compress the image");
    packed.resize(size);
    AppendChunk(out, "IDAT", packed);
    AppendChunk(out, "IEND", {});
    return out;
}

}  // namespace reelwink::theme
