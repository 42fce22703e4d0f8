#pragma once
// A small anti-aliased rasteriser for the theme's tiles and images.
//
// The theme's drawings are kept as text (rounded rectangles, circles, polylines, polygons in
// pixel coordinates, y down) so that they can be read and changed in review; themepack draws
// them with this canvas and writes PNG files. Each pixel is sampled 4x4 times; shapes are
// composited source-over in premultiplied colour. Used only at build time, on one thread.

#include <cstdint>
#include <string>
#include <vector>

namespace reelwink::theme {

struct Colour {
    double R = 0, G = 0, B = 0, A = 0;  // straight (not premultiplied), 0..1
};

// "#RRGGBB" or "#RRGGBBAA"; throws std::invalid_argument otherwise.
Colour ParseColour(const std::string& text);

struct Point {
    double X = 0, Y = 0;
};

class Canvas {
public:
    Canvas(int width, int height);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    // A rectangle with corners rounded by radius; the stroke is centred on the outline.
    void RoundedRect(double x, double y, double w, double h, double radius, const Colour* fill,
                     const Colour* stroke, double strokeWidth);
    void Circle(double cx, double cy, double r, const Colour* fill, const Colour* stroke, double strokeWidth);
    // Round-capped, round-joined strokes through the points.
    void Polyline(const std::vector<Point>& points, double width, const Colour& colour);
    // Even-odd fill.
    void Polygon(const std::vector<Point>& points, const Colour& fill);
    // Sets one pixel exactly, without blending (nine-patch markers).
    void SetPixel(int x, int y, const Colour& colour);

    // Straight-alpha RGBA bytes, rows top to bottom.
    std::vector<uint8_t> Rgba() const;
    // Writes an 8-bit RGBA PNG; false when the file cannot be written.
    bool WritePng(const std::string& path) const;

private:
    template <class Inside>
    void Cover(double x0, double y0, double x1, double y1, const Colour& colour, Inside inside);

    int FWidth;
    int FHeight;
    std::vector<double> FPixels;  // premultiplied RGBA
};

// The PNG encoding of straight-alpha RGBA rows.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba);

}  // namespace reelwink::theme
