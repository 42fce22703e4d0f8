#pragma once
// The real reelwink program under openbox on the private display, and what a test needs to drive
// it as a desktop user does: where its windows lie, clicks and keys through xdotool, and pictures
// of the screen. Windows are X ids in decimal, as xdotool gives them.
#include "app/support/ProgramGuiTest.h"
#include "foundation/ListFile.h"
#include "support/GuiApp.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace reelwink::testing {

struct ScreenRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
};

// Where a window's client area lies on the screen.
inline ScreenRect ClientArea(const std::string& Window)
{
    const std::string text = ProgramOutput({"xwininfo", "-id", Window});
    auto value = [&](const std::string& label) {
        const size_t at = text.find(label);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
    };
    return {value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"), value("Height:")};
}

// The bounding box of a picture's pixels of a colour; Width 0 when there are none.
inline ScreenRect BoundsOf(const ScreenImage& Image, ScreenImage::Pixel Colour, int Tolerance)
{
    int left = Image.Width, top = Image.Height, right = -1, bottom = -1;
    for (int y = 0; y < Image.Height; ++y)
        for (int x = 0; x < Image.Width; ++x) {
            const auto p = Image.At(x, y);
            if (std::abs(p.R - Colour.R) <= Tolerance && std::abs(p.G - Colour.G) <= Tolerance &&
                std::abs(p.B - Colour.B) <= Tolerance) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    return right < 0 ? ScreenRect{} : ScreenRect{left, top, right - left + 1, bottom - top + 1};
}

inline std::string WindowProperty(const std::string& Window, const std::string& Name)
{
    return ProgramOutput({"xprop", "-id", Window, Name});
}

inline ScreenImage Picture(const ScreenRect& R) { return CaptureScreen(R.X, R.Y, R.Width, R.Height); }

// The windows of the program on the screen. A search that meets a window going away while it
// walks the tree fails: it is asked again (the main window is always there).
inline std::set<std::string> ShownWindows()
{
    std::set<std::string> ids;
    WaitFor(
        [&] {
            std::istringstream in(ProgramOutput({"xdotool", "search", "--onlyvisible", "--class", "reelwink"}));
            for (std::string id; in >> id;)
                ids.insert(id);
            return !ids.empty();
        },
        5);
    return ids;
}

// A window of the program that was not among Before, once one is shown; empty after the bound.
inline std::string WindowOpened(const std::set<std::string>& Before, double Seconds = 10)
{
    std::string found;
    WaitFor(
        [&] {
            for (const std::string& id : ShownWindows())
                if (!Before.contains(id))
                    found = id;
            return !found.empty();
        },
        Seconds);
    return found;
}

// A new window of a dialog's or a sheet's height, once one is shown: a tool tip that a pointer
// resting after a click calls up meanwhile is passed over.
inline std::string DialogOpened(const std::set<std::string>& Before, double Seconds = 10)
{
    std::string found;
    WaitFor(
        [&] {
            for (const std::string& id : ShownWindows())
                if (!Before.contains(id) && ClientArea(id).Height > 60)
                    found = id;
            return !found.empty();
        },
        Seconds);
    return found;
}

inline bool WindowClosed(const std::string& Window, double Seconds = 10)
{
    return WaitFor([&] { return !ShownWindows().contains(Window); }, Seconds);
}

// A click as a hand makes it: move, rest, press, rest, release.
inline bool ClickAt(int X, int Y, int Button = 1)
{
    const std::string b = std::to_string(Button);
    return RunProgram({"xdotool", "mousemove", std::to_string(X), std::to_string(Y), "sleep", "0.1", "mousedown", b,
                       "sleep", "0.08", "mouseup", b}) == 0;
}

inline bool Key(const std::string& Name) { return RunProgram({"xdotool", "key", Name}) == 0; }

// The window that has the keyboard, as the X server has it.
inline std::string Focused()
{
    std::istringstream in(ProgramOutput({"xdotool", "getwindowfocus"}));
    std::string id;
    in >> id;
    return id;
}

// The runs of a picture's columns that hold ink, runs less than Gap apart joined: the words of a
// line of text, the items of a menu bar or a toolbar.
inline std::vector<InkRun> Words(const ScreenImage& Image, int Gap)
{
    std::vector<InkRun> words;
    for (const InkRun& run : InkRuns(Image, true))
        if (!words.empty() && run.First - words.back().Last < Gap)
            words.back().Last = run.Last;
        else
            words.push_back(run);
    return words;
}

// The menu bar's File, Edit and Action titles where they are drawn along the top of Window's
// client area (after the program's icon and name), once drawn; fewer when they never were.
inline std::vector<InkRun> MenuBarTitles(const ScreenRect& Window)
{
    std::vector<InkRun> titles;
    WaitFor(
        [&] {
            titles = Words(Picture({Window.X, Window.Y + 3, Window.Width, 14}), 4);
            return titles.size() >= 4;
        },
        10);
    if (titles.size() >= 3)
        titles.erase(titles.begin(), titles.end() - 3);
    return titles;
}

// A text preference as the program has stored it in its file, read afresh (a store object of
// the test would answer from what it read first); empty when absent.
inline std::string StoredString(const std::string& Key)
{
    const std::string text = ReadAll(DefaultSettingsFile());
    const size_t key = text.find("key=\"" + Key + "\"");
    const size_t data = key == std::string::npos ? key : text.find("data=\"", key);
    const size_t end = data == std::string::npos ? data : text.find('"', data + 6);
    if (end == std::string::npos)
        return {};
    std::string value = text.substr(data + 6, end - data - 6);
    for (auto [entity, character] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"},
                                     {"&amp;", "&"}})
        for (size_t at; (at = value.find(entity)) != std::string::npos;)
            value.replace(at, std::string(entity).size(), character);
    return value;
}

class ProgramUnderOpenboxTest : public ::testing::Test {
protected:
    std::optional<WindowManager> openbox;
    SpawnedProgram program;
    std::string main;   // the main window
    ScreenRect window;  // its client area

    void SetUp() override
    {
        openbox.emplace();
        ASSERT_TRUE(openbox->Running()) << "openbox owns the screen";
        PrepareProfile(false, (std::filesystem::path(XvfbSandbox()) / "out").string());
    }

    void TearDown() override
    {
        if (program.Pid > 0) {
            if (pid_t child = ChildOf(program.Pid); child > 0)
                kill(child, SIGKILL);
            int status = 0;
            WaitFor([&] { return ProgramFinished(program, &status); }, 10);
        }
        openbox.reset();
    }

    // Starts the program (or a command line that runs it) and waits until openbox has framed its
    // main window and the menu bar is drawn.
    void Start(const std::vector<std::string>& CommandLine = {})
    {
        program = SpawnProgram(CommandLine.empty() ? std::vector<std::string>{std::string(RW_BINARY_DIR) + "/bin/reelwink"}
                                                   : CommandLine);
        ASSERT_GT(program.Pid, 0);
        ASSERT_TRUE(WaitFor(
            [&] {
                std::istringstream in(ProgramOutput({"xdotool", "search", "--onlyvisible", "--name", "^Reelwink$"}));
                in >> main;
                return !main.empty() &&
                       WindowProperty(main, "_NET_FRAME_EXTENTS").find("_NET_FRAME_EXTENTS(CARDINAL) = ") !=
                           std::string::npos;
            },
            30))
            << "the main window appears, framed";
        window = ClientArea(main);
        ASSERT_GT(window.Width, 0);
        ASSERT_TRUE(WaitFor([&] { return Picture({window.X, window.Y, window.Width, 20}).ShareDarkerThan(110) > 0.01; },
                            10))
            << "the menu bar is drawn";
    }

    // A list saved in the profile before the start.
    static void SaveList(const std::vector<std::shared_ptr<TTreeViewRecord>>& Rows)
    {
        std::filesystem::create_directories(SaveFolder());
        std::string xml;
        ASSERT_TRUE(ArrayToXML(Rows, xml));
        std::ofstream(SaveFolder() / "Default.xml") << xml;
    }

    bool Running()
    {
        int status = 0;
        return !ProgramFinished(program, &status);
    }
};

}  // namespace reelwink::testing
