// Benchmarks of the panel against the limits it cannot beat, printed as one
// table: each figure, its baseline measured in the same run, their ratio.
//
//   bench_panel PATH/TO/panneau16
//
// Rows:
//   frame rate   500 output events through the real handler path, against
//                1 / (median raw write of the frame + 10 ms)
//   latency      mouse release delivered -> whole frame at the far end,
//                against a raw write of the same frame to the same pty
//   start-up     process start -> first paint of the panel (its keeper
//                process started first, as the program does), against a
//                window of the same size with one label in the panel's font
//                (which pays for the font database as any window with text
//                does), and against an empty window, started the same way
//   start-up, X  the real panneau16 on a real X server (Xvfb): process start
//                -> its window mapped and first drawn (X DAMAGE), against
//                the same two windows started the same way
//   start-up, Wayland  the same on a real Wayland compositor (sway,
//                headless): process start -> the compositor maps its window,
//                which it does at the window's first drawn frame
//   last words   SIGKILL to a process holding S3 -> the keeper's off frame
//                whole at the far end, against a raw write reaching it
//   memory       peak resident memory of the same processes; the panel's
//                figure adds what its keeper holds of its own
//   idle         CPU ticks and context switches of panneau16 left alone
//                for 10 s (target: none)
//   holder look  opening's look through /proc for another program holding
//                the device, with 0, 2,000 and 8,000 other processes of 100
//                descriptors each, against `fuser -s` on the same device
//                (median of 3 each, taken in turn)
//   refusal      the same crowds and another program holding the device,
//                started after them (/proc lists it last): a whole opening
//                refused for it, against `fuser -s` finding it
//
//   bench_panel PATH/TO/panneau16 --holder-look   that row alone

#include "forminternals.h"
#include "crowd.h"
#include "exclusive.h"
#include "keeper.h"
#include "otherprogram.h"
#include "panelbench.h"
#include "privatelocks.h"
#include "ports.h"
#include "ptypair.h"
#include "shipped.h"
#include "startup.h"
#include "keeperlink.h"
#include "unit1.h"
#include "widgetplaces.h"
#include "xserver.h"

#ifdef PANNEAU16_BENCH_WAYLAND
#include "compositor.h"
#include <sys/socket.h>
#include <sys/un.h>
#endif

#include <QApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <glob.h>
#include <optional>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#ifdef PANNEAU16_BENCH_XVFB
#include <xcb/damage.h>
#include <xcb/xcb.h>
#endif

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

struct Row {
    std::string name, unit;
    double figure, baseline;
    std::string target;
};

// Whether the figure meets its target: "met", "MISSED", or "-" where the
// target sets no bound. Targets: ">= R" and "<= R" on the ratio,
// "overhead <= X ms" on the difference, "0 ..." on the figure itself.
const char *verdict(const Row &r)
{
    double bound = 0;
    bool met;
    if (std::sscanf(r.target.c_str(), ">= %lf", &bound) == 1)
        met = r.baseline != 0 && r.figure / r.baseline >= bound;
    else if (std::sscanf(r.target.c_str(), "<= %lf", &bound) == 1)
        met = r.baseline != 0 && r.figure / r.baseline <= bound;
    else if (std::sscanf(r.target.c_str(), "overhead <= %lf", &bound) == 1)
        met = r.figure - r.baseline <= bound;
    else if (r.target.rfind("0 ", 0) == 0)
        met = r.figure == 0;
    else
        return "-";
    return met ? "met" : "MISSED";
}

void printTable(const std::vector<Row> &rows)
{
    std::printf("| measure | panneau16 | baseline | ratio | target | verdict |\n|---|---|---|---|---|---|\n");
    for (const Row &r : rows) {
        char ratio[32] = "-";
        if (r.baseline != 0)
            std::snprintf(ratio, sizeof ratio, "%.3f", r.figure / r.baseline);
        std::printf("| %s | %.3f %s | %.3f %s | %s | %s | %s |\n", r.name.c_str(), r.figure, r.unit.c_str(),
                    r.baseline, r.unit.c_str(), ratio, r.target.c_str(), verdict(r));
    }
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_panel: %s\n", what);
    std::exit(1);
}

// A panel connected to a pty with its keeper, shown offscreen, and a raw descriptor of the
// same device for the baselines: taken first, since the port keeps later
// openers out.
struct Connected : PanelOnPty {
    TForm1 &form = *window;
    int raw = -1;
    seriallink::TKeeper keeper {KeeperProcessName};
    std::optional<TKeeperLink> link;
    Connected()
    {
        link.emplace(keeper, form);
        raw = ::open(pty.slavePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (raw < 0)
            fail("cannot open the pty for the raw writes");
        if (!open())
            fail("the panel could not open its port");
        if (!show())
            fail("the panel window was never exposed");
    }
    // The link goes, then the window, before the keeper they use.
    ~Connected()
    {
        ::close(raw);
        link.reset();
        window.reset();
    }
    QPoint centreOf(int n) const { return ::centreOf(form, form.SpeedButton(n)); }
};

// Times from a start mark to the moment the far end holds `size` new bytes.
class ArrivalWatch {
public:
    explicit ArrivalWatch(const PtyPair &pty) : m_pty(pty) {}
    void expect(std::size_t size)
    {
        m_done = false;
        m_thread = std::thread([this, size] {
            std::string got = m_pty.read(2000, size);
            m_arrived = Clock::now();
            m_done = got.size() == size;
        });
    }
    Clock::time_point wait()
    {
        m_thread.join();
        if (!m_done)
            fail("a frame never arrived at the far end");
        return m_arrived;
    }

private:
    const PtyPair &m_pty;
    std::thread m_thread;
    Clock::time_point m_arrived;
    std::atomic<bool> m_done {false};
};

std::vector<double> rawWrites(const PtyPair &board, int fd, const std::string &frame, int n, bool toArrival)
{
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
        ArrivalWatch watch(board);
        if (toArrival)
            watch.expect(frame.size());
        const auto t0 = Clock::now();
        if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            fail("a raw write failed");
        const auto t1 = Clock::now();
        if (toArrival) {
            const auto arrived = watch.wait();
            times.push_back(ms(arrived - t0));
        } else {
            times.push_back(ms(t1 - t0));
            if (board.read(2000, frame.size()).size() != frame.size())
                fail("a raw frame never arrived at the far end");
        }
    }
    return times;
}

std::vector<Row> frameRateAndLatency()
{
    std::vector<Row> rows;
    Connected c;
    QWindow *window = c.form.windowHandle();
    const std::string frame = "S5N$#";

    // raw write of the frame on a descriptor of our own to the same device
    const int fd = c.raw;
    const double rawWrite = percentile(rawWrites(c.pty, fd, frame, 500, false), 0.5);

    // 500 successive clicks, with the real 10 ms pause after each frame
    std::atomic<bool> reading {true};
    std::size_t received = 0;
    std::thread reader([&] {
        while (received < 500 * frame.size() && reading)
            received += c.pty.read(100, 1).size();
    });
    const auto start = Clock::now();
    std::vector<double> each;
    for (int i = 0; i < 500; ++i) {
        const auto t = Clock::now();
        QTest::mouseClick(window, Qt::LeftButton, {}, c.centreOf(5));
        each.push_back(ms(Clock::now() - t));
    }
    const double elapsed = ms(Clock::now() - start);
    std::fprintf(stderr, "per click: median %.3f ms, 99th %.3f ms, max %.3f ms\n", percentile(each, 0.5),
                 percentile(each, 0.99), percentile(each, 1.0));
    reading = false;
    reader.join();
    if (received != 500 * frame.size())
        fail("frame rate: not every frame arrived");
    rows.push_back({"sustained frame rate", "frames/s", 500 / (elapsed / 1000), 1000 / (rawWrite + 10), ">= 0.98"});

    // click-to-wire: mouse release delivered -> whole frame at the far end
    logicOf(c.form).Pause = [](std::chrono::milliseconds) {}; // the pause comes after the frame is out
    std::vector<double> click;
    for (int i = 0; i < 1000; ++i) {
        QTest::mousePress(window, Qt::LeftButton, {}, c.centreOf(5));
        ArrivalWatch watch(c.pty);
        watch.expect(frame.size());
        const auto t0 = Clock::now();
        QTest::mouseRelease(window, Qt::LeftButton, {}, c.centreOf(5));
        click.push_back(ms(watch.wait() - t0));
    }
    const std::vector<double> raw = rawWrites(c.pty, fd, frame, 1000, true);
    rows.push_back({"click-to-wire latency, median", "ms", percentile(click, 0.5), percentile(raw, 0.5),
                    "overhead <= 0.5 ms"});
    rows.push_back({"click-to-wire latency, 99th percentile", "ms", percentile(click, 0.99), percentile(raw, 0.99), "-"});
    return rows;
}

// Starts a program with its output thrown away, on the given Qt platform
// (and X display); returns its PID.
pid_t startQuietly(const std::vector<std::string> &argv, const char *platform, const char *display = nullptr)
{
    StartOptions how {.environment = {{"QT_QPA_PLATFORM", platform}}};
    if (display)
        how.environment.push_back({"DISPLAY", display});
    return startProgram(argv, how);
}

// The baselines: an empty window of the panel's size, or one with a label
// in the panel's font.
std::unique_ptr<QWidget> baselineWindow(bool label)
{
    auto window = std::make_unique<QWidget>();
    window->resize(584, 486);
    if (label) {
        QFont font;
        font.setFamilies({"MS Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans Condensed"});
        font.setPixelSize(11);
        window->setFont(font);
        auto *text = new QLabel("Panneau de commande 16 canaux", window.get());
        text->move(16, 16);
    }
    return window;
}

// Kilobytes of a process's own: peak resident for the process itself,
// private pages for a forked helper (what it shares with its parent is
// counted there).
long memoryKiB(pid_t pid, const char *field)
{
    std::ifstream file(std::string("/proc/") + std::to_string(pid) + (std::strcmp(field, "VmHWM:") == 0 ? "/status" : "/smaps_rollup"));
    std::string line;
    long total = 0;
    while (std::getline(file, line))
        if (line.rfind(field, 0) == 0 || (std::strcmp(field, "Private") == 0 && line.rfind("Private_", 0) == 0))
            total += std::stol(line.substr(line.find(':') + 1));
    return total;
}

// Child modes: start the way the program starts, report the first paint
// (and the memory held then).
enum class ChildKind { Panel, Empty, Label };
int childMain(int argc, char *argv[], ChildKind kind)
{
    struct FirstPaint : QObject {
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint && !seen) {
                seen = true;
                const auto now = std::chrono::system_clock::now().time_since_epoch();
                std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
                std::fflush(stdout);
                QTimer::singleShot(200, qApp, [this] {
                    std::printf("%ld %ld\n", memoryKiB(getpid(), "VmHWM:"), keeper ? memoryKiB(keeper->Pid(), "Private") : 0L);
                    std::fflush(stdout);
                    QCoreApplication::quit();
                });
            }
            return false;
        }
        bool seen = false;
        const seriallink::TKeeper *keeper = nullptr;
    } firstPaint;
    // The panel exactly as the program starts it.
    if (kind == ChildKind::Panel)
        return RunPanel(argc, argv, [&](TForm1 &form, seriallink::TKeeper &keeper) {
            firstPaint.keeper = &keeper;
            form.installEventFilter(&firstPaint);
        });
    QApplication application(argc, argv);
    QApplication::setStyle("Fusion");
    std::unique_ptr<QWidget> window = baselineWindow(kind == ChildKind::Label);
    window->installEventFilter(&firstPaint);
    window->show();
    return application.exec();
}

// The keeper's last words: SIGKILL to a process holding S3 on its port,
// with its keeper armed with the off frame -> that frame whole at the far
// end; against a raw write of the same frame to a pty reaching its far end.
// The owner's signs of life, at the window's pace, from its one thread,
// until it is killed.
[[noreturn]] void answerUntilKilled(seriallink::TKeeper &keeper)
{
    for (;;) {
        keeper.SignOfLife();
        std::this_thread::sleep_for(std::chrono::milliseconds(seriallink::SignOfLifeMs));
    }
}

// An owner holding S3 on a line of its own, giving signs of life; the
// board has read its on frame.
struct HoldingOwner {
    PtyPair board {false};
    pid_t pid = 0;
    HoldingOwner()
    {
        int ready[2];
        if (pipe(ready) != 0)
            fail("pipe");
        pid = fork();
        if (pid == 0) {
            ::close(ready[0]);
            seriallink::TKeeper keeper(KeeperProcessName);
            seriallink::TComPort port;
            port.SetWatcher(&keeper);
            if (!openOn(port, board.slavePath()).empty())
                _exit(1);
            seriallink::TArmedSet armed {};
            armed[2] = seriallink::ArmedSlot("S3F$#");
            keeper.Arm(armed);
            port.WriteText("S3N$#");
            keeper.Written();
            (void)!::write(ready[1], "r", 1);
            answerUntilKilled(keeper);
        }
        ::close(ready[1]);
        char r = 0;
        if (::read(ready[0], &r, 1) != 1 || board.read(2000, 5) != "S3N$#")
            fail("the holding process did not hold S3");
        ::close(ready[0]);
    }
    ~HoldingOwner()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        // (its keeper, ours once orphaned, goes once it has written; the
        // busy loops are not waited for)
        for (int i = 0; i < 200 && waitpid(-1, nullptr, WNOHANG) >= 0; ++i)
            usleep(1000);
    }
};

// The baseline of a keeper's off frame: the same frame written straight to
// a line of its own, once more.
void rawOffFrame(std::vector<double> &raw)
{
    PtyPair direct(false);
    const int fd = ::open(direct.slavePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    for (double t : rawWrites(direct, fd, "S3F$#", 1, true))
        raw.push_back(t);
    ::close(fd);
}

// The dead-man watch: an owner that stops answering (SIGSTOP) while it
// holds S3, to the keeper's off frame on the wire; and how often a hold is
// cut by an owner merely starved, beside a busy loop on every core twice
// over (the safe side of a slow window is off; this counts it).
std::vector<Row> watch()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::vector<double> stopped, raw;
    for (int i = 0; i < 30; ++i) {
        HoldingOwner owner;
        const auto stop = Clock::now();
        kill(owner.pid, SIGSTOP);
        if (owner.board.read(3000, 5) != "S3F$#")
            fail("the keeper's watch never wrote the off frame");
        stopped.push_back(ms(Clock::now() - stop));
        kill(owner.pid, SIGCONT);
        rawOffFrame(raw);
    }
    std::vector<pid_t> busy;
    for (unsigned i = 0; i < 2 * std::thread::hardware_concurrency(); ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // (never outlives the bench)
            for (;;)
                __asm__ volatile(""); // (busy, and not optimised away)
        }
        busy.push_back(pid);
    }
    int cut = 0;
    constexpr int Holds = 5;
    for (int i = 0; i < Holds; ++i) {
        HoldingOwner owner;
        cut += owner.board.read(5000, 5) == "S3F$#";
    }
    for (pid_t pid : busy)
        kill(pid, SIGKILL);
    for (pid_t pid : busy)
        waitpid(pid, nullptr, 0);
    std::printf("holds of 5 s cut by a starved owner beside %zu busy loops: %d of %d\n", busy.size(), cut, Holds);
    return {{"panel stopped to the keeper's off frame on the wire, median of 30", "ms", percentile(stopped, 0.5),
             percentile(raw, 0.5), "overhead <= 500 ms"},
            {"holds of 5 s cut by a starved owner, 2 busy loops a core, of 5", "holds", double(cut), 0, "-"}};
}

std::vector<Row> deathToOffFrame()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1); // orphaned keepers are reaped here
    std::vector<double> death, raw;
    const std::string off = "S3F$#";
    for (int i = 0; i < 30; ++i) {
        {
            HoldingOwner owner;
            const auto killed = Clock::now();
            kill(owner.pid, SIGKILL);
            if (owner.board.read(2000, off.size()) != off)
                fail("the keeper's off frame never arrived");
            death.push_back(ms(Clock::now() - killed));
        }
        rawOffFrame(raw);
    }
    return {{"panel killed to the keeper's off frame on the wire, median of 30", "ms", percentile(death, 0.5),
             percentile(raw, 0.5), "-"}};
}

struct ChildRun {
    double startupMs = 0;
    double peakKiB = 0;
};

ChildRun runChild(const char *self, const char *mode)
{
    int out[2];
    if (pipe(out) != 0)
        std::abort();
    const auto before = std::chrono::system_clock::now().time_since_epoch();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        ::close(out[0]);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(self, self, mode, static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[128];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    waitpid(pid, nullptr, 0);
    ChildRun run;
    long long paintedAt = 0;
    long peak = 0, keeper = 0;
    std::istringstream lines(text);
    if (lines >> paintedAt >> peak >> keeper) {
        run.startupMs = (paintedAt - std::chrono::duration_cast<std::chrono::microseconds>(before).count()) / 1000.0;
        run.peakKiB = static_cast<double>(peak + keeper);
    } else {
        fail("a start-up child reported nothing");
    }
    return run;
}

std::vector<Row> startupAndMemory(const char *self)
{
    std::vector<double> panelStart, labelStart, emptyStart, panelMem, labelMem, emptyMem;
    for (int i = 0; i < 15; ++i) {
        const ChildRun p = runChild(self, "--child-panel");
        const ChildRun l = runChild(self, "--child-label");
        const ChildRun e = runChild(self, "--child-empty");
        panelStart.push_back(p.startupMs);
        labelStart.push_back(l.startupMs);
        emptyStart.push_back(e.startupMs);
        panelMem.push_back(p.peakKiB / 1024);
        labelMem.push_back(l.peakKiB / 1024);
        emptyMem.push_back(e.peakKiB / 1024);
    }
    const double panelStartup = percentile(panelStart, 0.5), panelMemory = percentile(panelMem, 0.5);
    return {
        {"start-up to first paint (offscreen), against one label, median of 15", "ms", panelStartup,
         percentile(labelStart, 0.5), "<= 1.1"},
        {"start-up to first paint (offscreen), against an empty window", "ms", panelStartup,
         percentile(emptyStart, 0.5), "-"},
        {"peak memory with the keeper, against one label, median of 15", "MiB", panelMemory,
         percentile(labelMem, 0.5), "<= 1.1"},
        {"peak memory with the keeper, against an empty window", "MiB", panelMemory, percentile(emptyMem, 0.5), "-"},
    };
}

#ifdef PANNEAU16_BENCH_XVFB
// Starts the program on the X server and times process start -> its first
// top-level window mapped and drawn into. 0 when that never happened.
double firstDrawnOnX(const std::string &display, const std::vector<std::string> &argv)
{
    xcb_connection_t *x = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(x))
        return 0;
    xcb_discard_reply(x, xcb_damage_query_version(x, 1, 1).sequence);
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(x, &xcb_damage_id);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    const auto start = Clock::now();
    const pid_t pid = startQuietly(argv, "xcb", display.c_str());
    double drawn = 0;
    std::vector<xcb_window_t> mapped;
    while (drawn == 0) {
        xcb_generic_event_t *e = xcb_wait_for_event(x);
        if (!e)
            break;
        const uint8_t type = e->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto *c = reinterpret_cast<xcb_create_notify_event_t *>(e);
            xcb_damage_create(x, xcb_generate_id(x), c->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            xcb_flush(x);
        } else if (type == XCB_MAP_NOTIFY) {
            mapped.push_back(reinterpret_cast<xcb_map_notify_event_t *>(e)->window);
        } else if (type == damage->first_event + XCB_DAMAGE_NOTIFY) {
            const auto *d = reinterpret_cast<xcb_damage_notify_event_t *>(e);
            if (std::find(mapped.begin(), mapped.end(), d->drawable) != mapped.end())
                drawn = ms(Clock::now() - start);
        }
        free(e);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    xcb_disconnect(x);
    return drawn;
}

std::vector<Row> startupOnX(const char *panneau16, const char *self)
{
    XServer server;
    if (server.display().empty())
        return {};
    std::vector<double> panel, label, empty;
    for (int i = 0; i < 15; ++i) {
        panel.push_back(firstDrawnOnX(server.display(), {panneau16}));
        label.push_back(firstDrawnOnX(server.display(), {self, "--child-idle-label"}));
        empty.push_back(firstDrawnOnX(server.display(), {self, "--child-idle-empty"}));
    }
    const double p = percentile(panel, 0.5);
    return {{"start-up to first drawn window on X (Xvfb), against one label, median of 15", "ms", p,
             percentile(label, 0.5), "<= 1.1"},
            {"start-up to first drawn window on X (Xvfb), against an empty window", "ms", p, percentile(empty, 0.5),
             "-"}};
}
#endif

#ifdef PANNEAU16_BENCH_WAYLAND
bool readExactly(int fd, char *into, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::read(fd, into + done, size - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readIpcMessage(int fd, uint32_t &type, std::string &payload)
{
    char header[14];
    if (!readExactly(fd, header, sizeof header) || std::memcmp(header, "i3-ipc", 6) != 0)
        return false;
    uint32_t size = 0;
    std::memcpy(&size, header + 6, 4);
    std::memcpy(&type, header + 10, 4);
    payload.resize(size);
    return readExactly(fd, payload.data(), size);
}

// The compositor's IPC (the i3 protocol): a connection subscribed to window
// events; -1 when it could not be made.
int subscribeToWindows(const std::string &socketPath)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string payload = R"(["window"])";
    std::string message = "i3-ipc";
    const uint32_t header[2] {static_cast<uint32_t>(payload.size()), 2}; // SUBSCRIBE
    message.append(reinterpret_cast<const char *>(header), sizeof header);
    message += payload;
    uint32_t type = 0;
    std::string reply;
    if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())
        || !readIpcMessage(fd, type, reply) || reply.find("true") == std::string::npos) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Starts the program on the compositor and times process start -> its
// window mapped (the compositor's "new" window event). 0 when that never
// happened.
double firstMappedOnWayland(const Sway &sway, const std::string &runtime, const std::vector<std::string> &argv)
{
    const int events = subscribeToWindows(sway.ipc());
    if (events < 0)
        return 0;
    const auto start = Clock::now();
    const pid_t pid = startProgram(argv, {.environment = {{"QT_QPA_PLATFORM", "wayland"},
                                                          {"WAYLAND_DISPLAY", sway.display()},
                                                          {"XDG_RUNTIME_DIR", runtime}}});
    double mapped = 0;
    uint32_t type = 0;
    std::string payload;
    while (mapped == 0 && readIpcMessage(events, type, payload))
        if (type == 0x80000003u && payload.find(R"("change": "new")") != std::string::npos)
            mapped = ms(Clock::now() - start);
    ::close(events);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return mapped;
}

std::vector<Row> startupOnWayland(const char *panneau16, const char *self)
{
    Sway sway;
    QTemporaryDir runtime;
    if (!sway.why().empty()) {
        std::fprintf(stderr, "no Wayland row: %s\n", sway.why().c_str());
        return {};
    }
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const std::string dir = runtime.path().toStdString();
    std::vector<double> panel, label, empty;
    for (int i = 0; i < 15; ++i) {
        panel.push_back(firstMappedOnWayland(sway, dir, {panneau16}));
        label.push_back(firstMappedOnWayland(sway, dir, {self, "--child-idle-label"}));
        empty.push_back(firstMappedOnWayland(sway, dir, {self, "--child-idle-empty"}));
    }
    const double p = percentile(panel, 0.5);
    return {{"start-up to first drawn window on Wayland (sway), against one label, median of 15", "ms", p,
             percentile(label, 0.5), "<= 1.1"},
            {"start-up to first drawn window on Wayland (sway), against an empty window", "ms", p,
             percentile(empty, 0.5), "-"}};
}
#endif

// CPU ticks and context switches of all the process's threads.
std::pair<long, long> processCost(pid_t pid)
{
    long ticks = 0, switches = 0;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string f;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15)
            ticks += std::stol(f); // utime, stime
    glob_t tasks {};
    glob(("/proc/" + std::to_string(pid) + "/task/*/status").c_str(), 0, nullptr, &tasks);
    for (std::size_t i = 0; i < tasks.gl_pathc; ++i) {
        std::ifstream status(tasks.gl_pathv[i]);
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches", 0) == 0)
                switches += std::stol(line.substr(line.find(':') + 1));
    }
    globfree(&tasks);
    return {ticks, switches};
}

std::vector<Row> idle(const char *panneau16, const char *self)
{
    const auto measure = [](const std::vector<std::string> &argv) {
        const pid_t pid = startQuietly(argv, "offscreen");
        std::this_thread::sleep_for(2s); // started and painted
        const auto before = processCost(pid);
        std::this_thread::sleep_for(10s);
        const auto after = processCost(pid);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return std::pair {after.first - before.first, after.second - before.second};
    };
    const auto panel = measure({panneau16});
    const auto empty = measure({self, "--child-idle-empty"});
    return {
        {"idle CPU over 10 s", "ticks", double(panel.first), double(empty.first), "0 ticks"},
        {"idle context switches over 10 s", "switches", double(panel.second), double(empty.second), "0 wake-ups"},
    };
}

// The milliseconds `fuser -s` takes on that device; `found`: whether it
// said some process has it open.
double fuserTime(const std::string &device, bool &found)
{
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("fuser", "fuser", "-s", device.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        fail("fuser did not run (psmisc)");
    found = WEXITSTATUS(status) == 0;
    return ms(Clock::now() - start);
}

std::vector<Row> holderLook()
{
    std::vector<Row> rows, refusals;
    for (int others : {0, 2000, 8000}) {
        const Crowd crowd(others);
        if (crowd.started() != others)
            fail("could not start the other processes");
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            fail("no pseudo-terminal");
        const std::string slave = ptsname(master);
        struct stat st {};
        if (stat(slave.c_str(), &st) != 0)
            fail("no pseudo-terminal slave");
        std::vector<double> look, fuser;
        bool found = false;
        for (int run = 0; run < 3; ++run) {
            const auto start = Clock::now();
            if (seriallink::LookForHolder(st.st_rdev).holder != 0)
                fail("the look found a holder where there is none");
            look.push_back(ms(Clock::now() - start));
            fuser.push_back(fuserTime(slave, found));
        }
        const std::string crowdName = std::to_string(others) + " other processes x 100 descriptors";
        rows.push_back({"holder look, " + crowdName, "ms", percentile(look, 0.5), percentile(fuser, 0.5), "<= 0.5"});

        const OtherProgram holder(slave, OtherProgram::PlainOpen);
        if (!holder.holding)
            fail("the other program could not open the pseudo-terminal");
        std::vector<double> refusal, fuserFinds;
        for (int run = 0; run < 3; ++run) {
            seriallink::TComPort port;
            seriallink::TComSettings settings;
            settings.Port = slave;
            port.SetSettings(settings);
            const auto start = Clock::now();
            try {
                port.OpenPort();
                fail("the port opened beside another program holding the device");
            } catch (const seriallink::EComPort &e) {
                if (e.Errno() != EBUSY)
                    fail((std::string("the port was refused otherwise: ") + e.what()).c_str());
            }
            refusal.push_back(ms(Clock::now() - start));
            fuserFinds.push_back(fuserTime(slave, found));
            if (!found)
                fail("fuser did not find the other program");
        }
        refusals.push_back({"refusal, a holder after " + crowdName, "ms", percentile(refusal, 0.5),
                            percentile(fuserFinds, 0.5), "<= 0.5"});
        close(master);
    }
    rows.insert(rows.end(), refusals.begin(), refusals.end());
    return rows;
}

} // namespace

int main(int argc, char *argv[])
{
    const PrivateLockDirectory locks;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--child-panel")
        return childMain(argc, argv, ChildKind::Panel);
    if (mode == "--child-empty")
        return childMain(argc, argv, ChildKind::Empty);
    if (mode == "--child-label")
        return childMain(argc, argv, ChildKind::Label);
    if (mode == "--child-idle-empty" || mode == "--child-idle-label") {
        QApplication application(argc, argv);
        const auto window = baselineWindow(mode == "--child-idle-label");
        window->show();
        return application.exec();
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH/TO/panneau16 [--start-up]\n", argv[0]);
        return 2;
    }

    // --start-up: the start-up and memory rows alone.
    const bool startupOnly = argc > 2 && std::strcmp(argv[2], "--start-up") == 0;
    std::vector<Row> rows;
    const auto add = [&rows](const std::vector<Row> &more) { rows.insert(rows.end(), more.begin(), more.end()); };
    if (argc > 2 && std::strcmp(argv[2], "--holder-look") == 0) {
        printTable(holderLook());
        return 0;
    }
    if (argc > 2 && std::strcmp(argv[2], "--watch") == 0) {
        printTable(watch());
        return 0;
    }
    if (!startupOnly) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int qargc = 1;
        QApplication application(qargc, argv);
        QApplication::setStyle("Fusion");
        add(frameRateAndLatency());
    }
    if (!startupOnly)
        add(deathToOffFrame());
    if (!startupOnly)
        add(watch());
    add(startupAndMemory(argv[0]));
#ifdef PANNEAU16_BENCH_XVFB
    add(startupOnX(argv[1], argv[0]));
#endif
#ifdef PANNEAU16_BENCH_WAYLAND
    add(startupOnWayland(argv[1], argv[0]));
#endif
    if (!startupOnly)
        add(idle(argv[1], argv[0]));
    if (!startupOnly)
        add(holderLook());
    printTable(rows);
    return 0;
}
