// What a user of the main window feels, measured under a private Xvfb (started by the program
// itself), each beside a reference measured in the same run; medians of several rounds.
//
//  1. Start to first window: the program from exec until its main window is mapped, and until
//     its first paint (the window's pixels no longer one flat colour), beside a bare GNUstep
//     program built the same way (this one with --bare-window: the same libraries and the
//     program's theme) that shows one empty window. Both are watched from this process through
//     the X server: the map as an event of the root window, the paint by reading a column and a
//     row of the window's pixels every millisecond; and the processor time each had used by
//     its first paint. Goal: under 0.5 s, and the first paint at most 1.4 times the bare
//     window's.
//  2. A 100,000-item list loaded and shown, then scrolled end to end in 200 jumps with a redraw
//     of the grid after each, beside the toolkit's grid showing the same rows from memory.
//     Goal: load and show under 1 s; no scroll-and-display step above 50 ms.
//  3. Twenty downloads reporting progress at once (2,000 reports per second each, through the
//     main dispatcher into the core, as real jobs do), while a probe thread asks the main thread
//     for a call every 20 ms: the time until the call is handled, beside the same probe with
//     the window idle. Goal: under 50 ms.
//  4. An idle window: the program's processor time over 10 s once its start has settled (no
//     job, nothing to draw), with an empty list and with a 100,000-item list, beside the bare
//     window's over the same 10 s. Goal: within 0.01 s of the bare window's.
//
// Usage: bench_gui [rounds]   (default 5; RW_BENCH_NO_START leaves out 1 and 4,
// RW_BENCH_START_ONLY runs only 1 and 4)
#include "app/core/MainFormCore.h"
#include "app/core/RealServices.h"
#include "app/gui/AppKitApp.h"
#include "app/gui/MainForm.h"
#include "app/gui/MainLoop.h"
#include "cocoa/Theme.h"
#include "cocoa/Tools.h"
#include "foundation/ListFile.h"
#include "foundation/Settings.h"
#include "foundation/Tools.h"
#include "foundation/Types.h"
#include "platform/threads/MainDispatcher.h"
#include "support/XvfbHarness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status  // Xlib's name for int, and a field of the list's items

extern char** environ;

using namespace reelwink;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& reference,
            const char* referenceName)
{
    double a = Median(ours), b = Median(reference);
    std::printf("%-44s %9.1f ms   %-28s %9.1f ms   ratio %.2f\n", what, a, referenceName, b, b > 0 ? a / b : 0);
}

// ---- 1. Start to first window ----

pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct StartTimes {
    double mapped = -1;   // ms from exec to the window's map; -1 when none came within 20 s
    double painted = -1;  // ms from exec to its first paint
    double cpu = -1;      // ms of processor time the program had used by its first paint
};

// The processor time all threads of a process have had so far, in ms (the scheduler's own
// count, exact to the nanosecond, unlike the clock ticks of its rusage).
double ProcessorMs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double ns = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream stat(task.path() / "schedstat");
        double onCpu = 0;
        if (stat >> onCpu)
            ns += onCpu;
    }
    return ns / 1e6;
}

// The top-level window named Title among the root's children, or 0.
Window NamedWindow(Display* display, const std::string& title)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
        for (unsigned i = 0; i < count && !found; ++i) {
            // The UTF-8 name, else the old one.
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* value = nullptr;
            if (XGetWindowProperty(display, children[i], netName, 0, 256, False, AnyPropertyType, &type, &format,
                                   &items, &after, &value) == Success && value) {
                if (title == std::string(reinterpret_cast<char*>(value), items))
                    found = children[i];
                XFree(value);
            }
            char* name = nullptr;
            if (!found && XFetchName(display, children[i], &name) && name) {
                if (title == name)
                    found = children[i];
                XFree(name);
            }
        }
        XFree(children);
    }
    return found;
}

// True once the window's middle column or middle row holds more than one colour: something
// has been drawn into it (a window the server has only cleared is one flat colour).
bool Painted(Display* display, Window window)
{
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable)
        return false;
    for (bool column : {true, false}) {
        XImage* image = column ? XGetImage(display, window, a.width / 2, 0, 1, a.height, AllPlanes, ZPixmap)
                               : XGetImage(display, window, 0, a.height / 2, a.width, 1, AllPlanes, ZPixmap);
        if (!image)
            continue;
        const int n = column ? a.height : a.width;
        const unsigned long first = XGetPixel(image, 0, 0);
        bool mixed = false;
        for (int i = 1; i < n && !mixed; ++i)
            mixed = (column ? XGetPixel(image, 0, i) : XGetPixel(image, i, 0)) != first;
        XDestroyImage(image);
        if (mixed)
            return true;
    }
    return false;
}

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }  // a window that goes while it is read

// A quit, not a kill: a GNUstep program killed in the middle of registering with its daemons
// leaves them waiting, and the next program's launch waits with them.
void EndProgram(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 250 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

StartTimes TimeToWindow(const std::vector<std::string>& program, const std::string& title)
{
    StartTimes times;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return times;
    XSetErrorHandler(IgnoreXErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    auto start = Clock::now();
    pid_t pid = Spawn(program);
    Window window = 0;
    while (Clock::now() - start < std::chrono::seconds(20) && times.painted < 0) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !window) {
                window = NamedWindow(display, title);
                if (window)
                    times.mapped = Ms(Clock::now() - start);
            }
        }
        if (!window) {
            // The name may come after the map.
            if ((window = NamedWindow(display, title)) && times.mapped < 0) {
                XWindowAttributes a{};
                if (XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable)
                    times.mapped = Ms(Clock::now() - start);
                else
                    window = 0;
            }
        }
        if (window && Painted(display, window)) {
            times.painted = Ms(Clock::now() - start);
            times.cpu = ProcessorMs(pid);
        }
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    XCloseDisplay(display);
    EndProgram(pid);
    return times;
}

int BareWindow()
{
    objc::AutoreleasePool pool;
    UseProgramTheme(GetResourcesPath());  // the same look as the program's window
    id app = NSApp();
    id window = ns::initWithContentRect_styleMask_backing_defer(ns::alloc.To(objc::ClassNamed("NSWindow")),
                                                                NSMakeRect(100, 100, 711, 524),
                                                                ns::NSTitledWindowMask, ns::NSBackingStoreBuffered, 1);
    ns::setWindowTitle(window, objc::NSSTR("BareWindow"));
    ns::makeKeyAndOrderFront(window, nullptr);
    ns::run(app);
    return 0;
}

void BenchStart(int rounds, const std::string& self)
{
    std::vector<double> oursMapped, oursPainted, bareMapped, barePainted, oursCpu, bareCpu;
    const std::string program = std::string(RW_BINARY_DIR) + "/bin/reelwink";
    // A first start of each outside the rounds: the daemons GNUstep starts on demand.
    TimeToWindow({program}, "Reelwink");
    TimeToWindow({self, "--bare-window"}, "BareWindow");
    for (int i = 0; i < rounds; ++i) {
        // Alternated, so that a change in the machine's load falls on both.
        for (int which : i % 2 ? std::vector<int>{1, 0} : std::vector<int>{0, 1}) {
            const StartTimes t = which == 0 ? TimeToWindow({program}, "Reelwink")
                                            : TimeToWindow({self, "--bare-window"}, "BareWindow");
            (which == 0 ? oursMapped : bareMapped).push_back(t.mapped);
            (which == 0 ? oursPainted : barePainted).push_back(t.painted);
            (which == 0 ? oursCpu : bareCpu).push_back(t.cpu);
        }
    }
    Report("start to the window mapped", oursMapped, bareMapped, "bare themed GNUstep window");
    Report("start to first paint (goal < 500, 1.4x)", oursPainted, barePainted, "bare themed GNUstep window");
    // The same start in processor time, which a busy machine stretches far less than the clock.
    Report("processor time to first paint", oursCpu, bareCpu, "bare themed GNUstep window");
}

// ---- 4. An idle window ----

// Starts the program, waits for its window's first paint and for its start to settle (a second
// in which it used under 5 ms of processor time, within 60 s), then answers the processor time
// it uses over the next 10 s, in ms; -1 when the window never came.
double IdleProcessorMs(const std::vector<std::string>& program, const std::string& title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    XSetErrorHandler(IgnoreXErrors);
    const pid_t pid = Spawn(program);
    bool painted = false;
    for (auto start = Clock::now(); !painted && Clock::now() - start < std::chrono::seconds(60);) {
        const Window window = NamedWindow(display, title);
        painted = window && Painted(display, window);
        if (!painted)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(display);
    double idle = -1;
    if (painted) {
        for (auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(60);) {
            const double before = ProcessorMs(pid);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (ProcessorMs(pid) - before < 5)
                break;
        }
        const double before = ProcessorMs(pid);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        idle = ProcessorMs(pid) - before;
    }
    EndProgram(pid);
    return idle;
}

void BenchIdle(int rounds, const std::string& self)
{
    const std::string program = std::string(RW_BINARY_DIR) + "/bin/reelwink";
    const std::string list = std::string(std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "") +
                             "/Reelwink Project/Reelwink/Save/Default.xml";
    std::vector<double> empty, large, bare;
    // Fewer rounds than the start: each takes over ten seconds.
    for (int i = 0; i < std::max(1, rounds / 2); ++i) {
        std::filesystem::remove(list);
        empty.push_back(IdleProcessorMs({program}, "Reelwink"));
        bare.push_back(IdleProcessorMs({self, "--bare-window"}, "BareWindow"));
        TTreeViewArray items;
        for (int n = 0; n < 100000; ++n) {
            auto item = std::make_shared<TTreeViewRecord>();
            item->URL = "https://example.org/watch?v=" + std::to_string(n);
            item->Name = "Item " + std::to_string(n);
            items.push_back(item);
        }
        std::filesystem::create_directories(std::filesystem::path(list).parent_path());
        std::string xml;
        if (ArrayToXML(items, xml))
            std::ofstream(list) << xml;
        large.push_back(IdleProcessorMs({program}, "Reelwink"));
    }
    std::filesystem::remove(list);
    Report("idle 10 s, processor time, empty list", empty, bare, "bare themed GNUstep window");
    Report("idle 10 s, processor time, 100,000 items", large, bare, "bare themed GNUstep window");
}

// ---- In-process: the main window with fake jobs ----

void PumpOnce(double wait)
{
    objc::AutoreleasePool pool;
    id event = ns::nextEventMatchingMask_untilDate_inMode_dequeue(
        NSApp(), ns::NSAnyEventMask, ns::dateWithTimeIntervalSinceNow(wait), ns::NSDefaultRunLoopModeValue(), 1);
    if (event)
        ns::sendEvent(NSApp(), event);
}

class TIdleJob : public IJob {
public:
    void Start() override {}
    void Abort() override { FAborted = true; }
    bool Aborted() const override { return FAborted; }
    std::string OutputFilePath() const override { return ""; }

private:
    bool FAborted = false;
};

class TIdleJobs : public IJobFactory {
public:
    IJob* CreateDownloader(const TDownloadJobSettings&, IJobEvents&) override
    {
        return Jobs.emplace_back(std::make_unique<TIdleJob>()).get();
    }
    IJob* CreateConverter(const TConvertJobSettings&, IJobEvents&) override
    {
        return Jobs.emplace_back(std::make_unique<TIdleJob>()).get();
    }
    std::vector<std::unique_ptr<TIdleJob>> Jobs;
};

TIdleJobs g_jobs;
TRealSettingsStore* g_settings;
TRealCatalogueLoader g_catalogue;
TRealFileOpener g_opener;
TMemoryClipboard g_clipboard;

// The automatic shutdown is never asked for here; refuse should it be.
class TRefusingShutdownRequester : public IShutdownRequester {
public:
    bool RequestShutdown() override { return false; }
} g_shutdown;

TReelwinkMainForm* MakeForm()
{
    TCoreServices services;
    services.Jobs = &g_jobs;
    services.Catalogue = &g_catalogue;
    services.Settings = g_settings;
    services.Opener = &g_opener;
    services.Clipboard = &g_clipboard;
    TReelwinkMainForm* form = TReelwinkMainForm::Create(NSApp(), services, g_shutdown);
    ns::setApplicationDelegate(NSApp(), form->GetObjectID());
    form->applicationDidFinishLaunching(nullptr);
    for (int i = 0; i < 50; ++i)
        PumpOnce(0.01);
    // The start-up catalogue update ends before anything is measured (bounded: 30 s).
    for (int i = 0; i < 3000 && form->CatalogueUpdateRunning(); ++i)
        PumpOnce(0.01);
    return form;
}

// Scrolls the grid from its first row to its last in 200 equal jumps, redrawing the scroll view
// after each; answers the step times.
std::vector<double> ScrollEndToEnd(id scroll, id table, int rows)
{
    constexpr int kSteps = 200;
    std::vector<double> steps;
    id clip = ns::contentClipView(scroll);
    double end = ns::rectOfRow(table, rows - 1).origin.y;
    for (int i = 0; i <= kSteps; ++i) {
        auto t = Clock::now();
        ns::scrollToPoint(clip, NSPoint{0, end * i / kSteps});
        ns::reflectScrolledClipView(scroll, clip);
        ns::display(scroll);
        steps.push_back(Ms(Clock::now() - t));
    }
    return steps;
}

void BenchList(TReelwinkMainForm* form, int rounds)
{
    constexpr int kItems = 100000;
    TTreeViewArray items;
    for (int i = 0; i < kItems; ++i) {
        auto r = std::make_shared<TTreeViewRecord>();
        r->URL = "https://example.org/watch?v=" + std::to_string(i);
        r->Name = "Video number " + std::to_string(i);
        r->Status = i % 3 == 0 ? "OK" : i % 3 == 1 ? "Error" : "Queued";
        r->Progress = i % 101;
        items.push_back(r);
    }
    std::string xml;
    ArrayToXML(items, xml);
    std::string file = std::filesystem::temp_directory_path() / "rw_bench_list.xml";
    std::ofstream(file) << xml;

    // The reference: the toolkit's grid with the same rows from memory, in a window of the
    // same size.
    id refWindow = ns::initWithContentRect_styleMask_backing_defer(
        ns::alloc.To(objc::ClassNamed("NSWindow")), ns::frame(form->View()), ns::NSTitledWindowMask,
        ns::NSBackingStoreBuffered, 0);
    TCocoaScrollView refScroll;
    refScroll.SetParent(ns::contentView(refWindow));
    refScroll.SetBounds(10, 10, 685, 230);
    ns::setHasVerticalScroller(refScroll.GetObjectID(), 1);
    TCocoaTableView refGrid;
    for (const char* c : {"URL", "Name", "Progress", "Status"})
        refGrid.AddColumn(c);
    refGrid.SetOnGetValue([&](TOCLocal*, int row, const std::string& col, std::string& value) {
        const TTreeViewRecord& r = *items[static_cast<size_t>(row)];
        value = col == "URL" ? r.URL : col == "Name" ? r.Name : col == "Status" ? r.Status
                                                                                : std::to_string(r.Progress) + "%";
    });
    ns::setDocumentView(refScroll.GetObjectID(), refGrid.GetObjectID());
    ns::makeKeyAndOrderFront(refWindow, nullptr);

    std::vector<double> load, refLoad, maxStep, refMaxStep, medianStep, refMedianStep;
    for (int round = 0; round < rounds; ++round) {
        form->Core().ClearList(false);
        refGrid.SetRowCount(0);
        PumpOnce(0.01);

        auto t = Clock::now();
        form->Core().LoadFromBatchXML(file);
        ns::displayWindow(form->Window());
        load.push_back(Ms(Clock::now() - t));

        t = Clock::now();
        TTreeViewArray reread;
        XMLToArray(file, reread);
        refGrid.SetRowCount(static_cast<int>(reread.size()));
        ns::displayWindow(refWindow);
        refLoad.push_back(Ms(Clock::now() - t));

        auto steps = ScrollEndToEnd(form->GridScrollView().GetObjectID(), form->Grid().GetObjectID(), kItems);
        auto refSteps = ScrollEndToEnd(refScroll.GetObjectID(), refGrid.GetObjectID(), kItems);
        maxStep.push_back(*std::max_element(steps.begin(), steps.end()));
        refMaxStep.push_back(*std::max_element(refSteps.begin(), refSteps.end()));
        medianStep.push_back(Median(steps));
        refMedianStep.push_back(Median(refSteps));
    }
    Report("100,000 items loaded and shown (goal < 1 s)", load, refLoad, "read file + toolkit grid");
    Report("scroll step, median", medianStep, refMedianStep, "toolkit grid");
    Report("scroll step, slowest of a pass (goal < 50)", maxStep, refMaxStep, "toolkit grid");
    form->Core().ClearList(false);
    ns::orderOut(refWindow, nullptr);
    std::filesystem::remove(file);
}

// Probes the main thread every 20 ms for `seconds`: the latency of each probe call.
std::vector<double> Probe(double seconds)
{
    std::vector<double> latencies;
    std::atomic<bool> done{false};
    std::thread prober([&] {
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            auto t = Clock::now();
            MainDispatcher::instance().invoke([] {});
            latencies.push_back(Ms(Clock::now() - t));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        done = true;
        MainDispatcher::instance().wake();
    });
    while (!done)
        PumpOnce(0.05);
    prober.join();
    return latencies;
}

void BenchProgress(TReelwinkMainForm* form, int rounds)
{
    constexpr int kDownloads = 20;
    TReelwinkMainFormCore& core = form->Core();
    core.ClearList(false);
    for (int i = 0; i < kDownloads; ++i) {
        TTreeViewRecord r;
        r.URL = "https://example.org/" + std::to_string(i);
        r.Name = "Download " + std::to_string(i);
        core.AddItemToTreeList(r);
    }
    ChangeOptions([](TOptionGlobals& o) { o.MaxDownloadersThreads = kDownloads; });
    g_jobs.Jobs.clear();
    core.btnDownloadClick();
    std::vector<IJob*> running;
    for (auto& j : g_jobs.Jobs)
        running.push_back(j.get());

    std::vector<double> idleMedian, idleMax, busyMedian, busyMax;
    for (int round = 0; round < rounds; ++round) {
        auto idle = Probe(1.0);
        idleMedian.push_back(Median(idle));
        idleMax.push_back(*std::max_element(idle.begin(), idle.end()));

        std::atomic<bool> stop{false};
        std::vector<std::thread> workers;
        for (IJob* job : running)
            workers.emplace_back([&core, job, &stop] {
                TProgressData p;
                p.DataSize = 100 << 20;
                for (int n = 0; !stop; ++n) {
                    p.PercentsDone = static_cast<uint8_t>(n % 101);
                    MainDispatcher::instance().post(job, [&core, job, p] { core.OnProgress(job, p); });
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            });
        auto busy = Probe(2.0);
        stop = true;
        for (auto& w : workers)
            w.join();
        for (int i = 0; i < 20; ++i)
            PumpOnce(0.01);
        busyMedian.push_back(Median(busy));
        busyMax.push_back(*std::max_element(busy.begin(), busy.end()));
    }
    Report("main-thread call, 20 downloads, median", busyMedian, idleMedian, "idle window");
    Report("main-thread call, 20 downloads, slowest (goal < 50)", busyMax, idleMax, "idle window");
    core.btnAbortClick();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0)
        return BareWindow();
    testing::RunUnderPrivateXvfb();
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("Reelwink main window benchmarks, %d rounds, medians\n", rounds);
    if (!std::getenv("RW_BENCH_NO_START")) {
        BenchStart(rounds, argv[0]);
        BenchIdle(rounds, argv[0]);
    }
    if (std::getenv("RW_BENCH_START_ONLY"))
        return 0;

    InitializeTypes();
    static TRealSettingsStore settings(DefaultSettingsFile());
    g_settings = &settings;
    objc::AutoreleasePool pool;
    UseProgramTheme(GetResourcesPath());
    UseBuiltInImageReaders();
    NSApp();
    KeepChildProcessesToTheirStarters();
    TReelwinkMainForm* form = MakeForm();
    BenchList(form, rounds);
    BenchProgress(form, rounds);
    std::fflush(stdout);
    std::_Exit(0);  // jobs and windows go with the process
}
