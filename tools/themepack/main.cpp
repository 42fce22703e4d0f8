// themepack SOURCE_DIR BUNDLE_DIR
//
// Builds the program's GNUstep theme bundle from its sources:
//   SOURCE_DIR/Info-gnustep.plist  copied into BUNDLE_DIR/Resources/
//   SOURCE_DIR/palette.txt         named colours and the colour lists GNUstep reads
//   SOURCE_DIR/drawings.txt        the nine-patch tiles and the images, drawn here
//
// palette.txt, one entry a line ("#" starts a comment line):
//   NAME = #RRGGBB[AA]                     a palette colour
//   list LIST KEY = NAME|#RRGGBB[AA]      an entry of a colour list; LIST is System (the
//                                          standard colours), Extra, ExtraHighlighted or
//                                          ExtraSelected (the theme's named colours per state)
// drawings.txt: a "tile" or "image" line opens a drawing, the shape lines under it draw it:
//   tile NAME W H stretch=X0,X1,Y0,Y1 [content=X0,X1,Y0,Y1]
//       a nine-patch tile: the drawing is W x H; the stretched columns X0..X1 and rows Y0..Y1
//       and the content area are inclusive pixel ranges of the drawing; the file gets the
//       one-pixel frame of markers GNUstep reads (ThemeTiles/NAME.9.png)
//   image NAME W H                          an image (ThemeImages/NAME.png)
//   rect X Y W H [radius=R] [fill=C] [stroke=C] [width=N]
//   circle CX CY R [fill=C] [stroke=C] [width=N]
//   line X,Y X,Y ... [width=N] colour=C
//   poly X,Y X,Y X,Y ... fill=C
// Coordinates are pixels, y down, so a 1-pixel outline sits on half pixels (0.5).

#include "Raster.h"

#include "platform/objc/AppKit.h"
#include "platform/objc/Runtime.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;
using namespace reelwink;
using theme::Canvas;
using theme::Colour;
using theme::Point;

namespace {

struct SourceError : std::runtime_error {
    SourceError(const std::string& file, int line, const std::string& what)
        : std::runtime_error(file + ":" + std::to_string(line) + ": " + what)
    {
    }
};

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Calls handle(words, number) for each line of the file that is neither empty nor a comment;
// an exception from it becomes an error naming the file and the line.
template <class Handle>
void ForEachLine(const fs::path& file, Handle handle)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::vector<std::string> words = Words(line);
        if (words.empty() || words[0][0] == '#')
            continue;
        try {
            handle(words, number);
        } catch (const std::exception& e) {
            throw SourceError(file.string(), number, e.what());
        }
    }
}

double Number(const std::string& text)
{
    size_t used = 0;
    double v = std::stod(text, &used);
    if (used != text.size())
        throw std::invalid_argument("not a number: " + text);
    return v;
}

std::vector<double> Numbers(const std::string& text, size_t count)
{
    std::vector<double> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        out.push_back(Number(part));
    if (out.size() != count)
        throw std::invalid_argument("expected " + std::to_string(count) + " numbers: " + text);
    return out;
}

class Palette {
public:
    void Define(const std::string& name, const Colour& c) { FNamed[name] = c; }
    Colour Resolve(const std::string& text) const
    {
        if (!text.empty() && text[0] == '#')
            return theme::ParseColour(text);
        auto found = FNamed.find(text);
        if (found == FNamed.end())
            throw std::invalid_argument("no colour named " + text);
        return found->second;
    }

private:
    std::map<std::string, Colour> FNamed;
};

// The colour lists GNUstep reads from a theme: the name used in palette.txt, the file (without
// ".clr") and the list's own name inside it.
struct ListKind {
    const char* Source;
    const char* File;
    const char* Name;
};
constexpr ListKind kListKinds[] = {
    {"System", "ThemeColors", "System"},
    {"Extra", "ThemeExtraColors", "ThemeExtra"},
    {"ExtraHighlighted", "ThemeExtraHighlightedColors", "ThemeExtraHighlighted"},
    {"ExtraSelected", "ThemeExtraSelectedColors", "ThemeExtraSelected"},
};

// Colours per list, keyed by the list's source name.
using ColourLists = std::map<std::string, std::map<std::string, Colour>>;

ColourLists ReadPalette(const fs::path& file, Palette& palette)
{
    ColourLists lists;
    ForEachLine(file, [&](const std::vector<std::string>& w, int) {
        if (w[0] == "list" && w.size() == 5 && w[3] == "=") {
            auto known = std::find_if(std::begin(kListKinds), std::end(kListKinds),
                                      [&](const ListKind& k) { return w[1] == k.Source; });
            if (known == std::end(kListKinds))
                throw std::invalid_argument("unknown colour list " + w[1]);
            lists[w[1]][w[2]] = palette.Resolve(w[4]);
        } else if (w.size() == 3 && w[1] == "=") {
            palette.Define(w[0], theme::ParseColour(w[2]));
        } else {
            throw std::invalid_argument("not a palette line");
        }
    });
    return lists;
}

// key=value options after the positional words of a shape line.
struct Options {
    std::map<std::string, std::string> Values;
    std::vector<std::string> Positional;

    explicit Options(const std::vector<std::string>& words)
    {
        for (size_t i = 1; i < words.size(); ++i) {
            size_t eq = words[i].find('=');
            if (eq == std::string::npos)
                Positional.push_back(words[i]);
            else
                Values[words[i].substr(0, eq)] = words[i].substr(eq + 1);
        }
    }
    std::optional<Colour> ColourOf(const std::string& key, const Palette& palette) const
    {
        auto found = Values.find(key);
        if (found == Values.end() || found->second == "none")
            return std::nullopt;
        return palette.Resolve(found->second);
    }
    double NumberOf(const std::string& key, double fallback) const
    {
        auto found = Values.find(key);
        return found == Values.end() ? fallback : Number(found->second);
    }
};

std::vector<Point> Points(const std::vector<std::string>& texts)
{
    std::vector<Point> points;
    for (const std::string& t : texts) {
        std::vector<double> xy = Numbers(t, 2);
        points.push_back({xy[0], xy[1]});
    }
    return points;
}

void DrawShape(Canvas& canvas, const std::vector<std::string>& words, const Palette& palette)
{
    Options o(words);
    std::optional<Colour> fill = o.ColourOf("fill", palette);
    std::optional<Colour> stroke = o.ColourOf("stroke", palette);
    double width = o.NumberOf("width", 1);
    const std::string& kind = words[0];
    if (kind == "rect" && o.Positional.size() == 4) {
        canvas.RoundedRect(Number(o.Positional[0]), Number(o.Positional[1]), Number(o.Positional[2]),
                           Number(o.Positional[3]), o.NumberOf("radius", 0), fill ? &*fill : nullptr,
                           stroke ? &*stroke : nullptr, width);
    } else if (kind == "circle" && o.Positional.size() == 3) {
        canvas.Circle(Number(o.Positional[0]), Number(o.Positional[1]), Number(o.Positional[2]),
                      fill ? &*fill : nullptr, stroke ? &*stroke : nullptr, width);
    } else if (kind == "line" && !o.Positional.empty()) {
        std::optional<Colour> colour = o.ColourOf("colour", palette);
        if (!colour)
            throw std::invalid_argument("a line needs colour=");
        canvas.Polyline(Points(o.Positional), width, *colour);
    } else if (kind == "poly" && o.Positional.size() >= 3 && fill) {
        canvas.Polygon(Points(o.Positional), *fill);
    } else {
        throw std::invalid_argument("not a shape line");
    }
}

struct Shape {
    std::vector<std::string> Words;
    int Line = 0;
};

struct Drawing {
    bool Tile = false;
    std::string Name;
    int Width = 0, Height = 0;
    std::vector<double> Stretch, Content;  // inclusive ranges X0,X1,Y0,Y1 of the drawing
    std::vector<Shape> Shapes;
};

// Draws every shape; an error names the line of the shape that caused it.
void DrawShapes(Canvas& canvas, const Drawing& d, const Palette& palette, const std::string& source)
{
    for (const Shape& shape : d.Shapes) {
        try {
            DrawShape(canvas, shape.Words, palette);
        } catch (const std::exception& e) {
            throw SourceError(source, shape.Line, d.Name + ": " + e.what());
        }
    }
}

// The drawing framed by the nine-patch markers: opaque black over the stretched columns (top)
// and rows (left), and over the content area (bottom, right).
void WriteTile(const Drawing& d, const Palette& palette, const std::string& source, const fs::path& file)
{
    Canvas canvas(d.Width + 2, d.Height + 2);
    Canvas inner(d.Width, d.Height);
    DrawShapes(inner, d, palette, source);
    std::vector<uint8_t> rgba = inner.Rgba();
    for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x) {
            const uint8_t* p = &rgba[(static_cast<size_t>(y) * d.Width + x) * 4];
            canvas.SetPixel(x + 1, y + 1, Colour{p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0});
        }
    const Colour black{0, 0, 0, 1};
    const std::vector<double>& c = d.Content.empty() ? d.Stretch : d.Content;
    for (int x = static_cast<int>(d.Stretch[0]); x <= static_cast<int>(d.Stretch[1]); ++x)
        canvas.SetPixel(x + 1, 0, black);
    for (int y = static_cast<int>(d.Stretch[2]); y <= static_cast<int>(d.Stretch[3]); ++y)
        canvas.SetPixel(0, y + 1, black);
    for (int x = static_cast<int>(c[0]); x <= static_cast<int>(c[1]); ++x)
        canvas.SetPixel(x + 1, d.Height + 1, black);
    for (int y = static_cast<int>(c[2]); y <= static_cast<int>(c[3]); ++y)
        canvas.SetPixel(d.Width + 1, y + 1, black);
    if (!canvas.WritePng(file.string()))
        throw std::runtime_error("cannot write " + file.string());
}

void CheckRange(const std::vector<double>& r, int width, int height)
{
    if (r[0] < 0 || r[1] < r[0] || r[1] >= width || r[2] < 0 || r[3] < r[2] || r[3] >= height)
        throw std::invalid_argument("a range lies outside the drawing");
}

std::vector<Drawing> ReadDrawings(const fs::path& file)
{
    std::vector<Drawing> drawings;
    ForEachLine(file, [&](const std::vector<std::string>& w, int number) {
        if (w[0] == "tile" || w[0] == "image") {
            Options o(w);
            if (o.Positional.size() != 3)
                throw std::invalid_argument("expected NAME W H");
            Drawing d;
            d.Tile = w[0] == "tile";
            d.Name = o.Positional[0];
            d.Width = static_cast<int>(Number(o.Positional[1]));
            d.Height = static_cast<int>(Number(o.Positional[2]));
            if (d.Tile) {
                if (!o.Values.count("stretch"))
                    throw std::invalid_argument("a tile needs stretch=");
                d.Stretch = Numbers(o.Values["stretch"], 4);
                CheckRange(d.Stretch, d.Width, d.Height);
                if (o.Values.count("content")) {
                    d.Content = Numbers(o.Values["content"], 4);
                    CheckRange(d.Content, d.Width, d.Height);
                }
            }
            drawings.push_back(std::move(d));
        } else if (drawings.empty()) {
            throw std::invalid_argument("a shape before any tile or image");
        } else {
            drawings.back().Shapes.push_back({w, number});
        }
    });
    return drawings;
}

// NSColorList writes its own archive format, which GNUstep reads back with initWithName:fromFile:.
void WriteColourList(const std::string& name, const std::map<std::string, Colour>& colours, const fs::path& file)
{
    objc::AutoreleasePool pool;
    id list = ns::initColorListWithName(ns::alloc.To(objc::ClassNamed("NSColorList")), objc::NSSTR(name));
    for (const auto& [key, c] : colours)
        ns::setColor_forKey(list, ns::colorWithCalibratedRed_green_blue_alpha(c.R, c.G, c.B, c.A), objc::NSSTR(key));
    bool written = ns::writeColorListToFile(list, objc::NSSTR(file.string()));
    ns::release(list);
    if (!written)
        throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: themepack SOURCE_DIR BUNDLE_DIR\n";
        return 2;
    }
    // GNUstep is multi-threaded from its main thread on, as in the program.
    objc::EnterMultiThreadedMode();
    fs::path source = argv[1];
    fs::path bundle = argv[2];
    fs::path staging = bundle.string() + ".new";
    try {
        Palette palette;
        ColourLists lists = ReadPalette(source / "palette.txt", palette);
        std::vector<Drawing> drawings = ReadDrawings(source / "drawings.txt");

        // Built beside the old bundle and swapped in, so a failed run leaves the last good one.
        fs::remove_all(staging);
        fs::path resources = staging / "Resources";
        fs::create_directories(resources / "ThemeTiles");
        fs::create_directories(resources / "ThemeImages");
        fs::copy_file(source / "Info-gnustep.plist", resources / "Info-gnustep.plist");
        const std::string drawingsFile = (source / "drawings.txt").string();
        for (const Drawing& d : drawings) {
            if (d.Tile) {
                WriteTile(d, palette, drawingsFile, resources / "ThemeTiles" / (d.Name + ".9.png"));
            } else {
                Canvas canvas(d.Width, d.Height);
                DrawShapes(canvas, d, palette, drawingsFile);
                fs::path out = resources / "ThemeImages" / (d.Name + ".png");
                if (!canvas.WritePng(out.string()))
                    throw std::runtime_error("cannot write " + out.string());
            }
        }
        for (const ListKind& kind : kListKinds)
            if (lists.count(kind.Source))
                WriteColourList(kind.Name, lists[kind.Source], resources / (std::string(kind.File) + ".clr"));

        fs::remove_all(bundle);
        fs::rename(staging, bundle);
    } catch (const std::exception& e) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        std::cerr << "themepack: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
