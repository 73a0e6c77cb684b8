// Start-up of the desktop program: from starting the process to its window
// being mapped and to its first paint, and its peak memory, beside minimal Qt
// Widgets programs (an empty window, one with a line of text, and a minimal
// main window with a menu bar and a toolbar) in the same run on the same X
// server (an Xvfb started here). Target: the first paint within 2 times the
// minimal main window's, with a session bus running as in any desktop
// session, on a quiet machine and under load (a busy process per core, at
// least 8); the same is then measured without a session bus.
//
// A window counts as mapped when the server shows it (viewable), and as
// painted when the pixel at its centre is no longer the black of the empty
// root window (Xvfb -br), read back from the server. A window mapped long
// before it is painted is the black window a user sees.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int launches = 9;
constexpr double targetRatio = 2.0;

struct Launch {
    double mappedMs = 0;
    double paintedMs = 0;
    double peakMB = 0;
};

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

// A server started here that writes the line naming where to reach it to a
// pipe whose descriptor its command line is given; stopped when this goes.
class Server {
public:
    template <class Command> explicit Server(Command command) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return;
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        pid_ = spawn(command(std::to_string(pipeFds[1])), environment);
        ::close(pipeFds[1]);
        std::string line;
        char c = 0;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(pipeFds[0]);
        if (pid_ > 0) line_ = line;
    }
    ~Server() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Empty when the server could not be started.
    const std::string& line() const { return line_; }

private:
    pid_t pid_ = -1;
    std::string line_;
};

// The X server; its line is the display number.
Server xvfb() {
    return Server([](const std::string& fd) {
        return std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24", "-br",
                                        "-nolisten", "tcp"};
    });
}

// A private session bus, as every desktop session has one; its line is the
// bus address. Without it the first widget with text in it makes Qt's
// accessibility bridge start a bus of its own (dbus-launch) and wait for it,
// which no user's start pays.
Server sessionBus() {
    return Server([](const std::string& fd) {
        return std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                        "--print-address=" + fd};
    });
}

// What the server shows of the program's top-level windows (100 pixels a
// side or more): whether one is viewable, and whether one's centre is painted.
struct Shown {
    bool mapped = false;
    bool painted = false;
};

Shown shown(Display* display) {
    const Window root = DefaultRootWindow(display);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) == 0) return {};
    Shown result;
    for (unsigned i = 0; i < count && !result.painted; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
        if (attributes.width < 100 || attributes.height < 100) continue;
        result.mapped = true;
        XImage* image = XGetImage(display, root, attributes.x + attributes.width / 2, attributes.y + attributes.height / 2,
                                  1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) continue;
        result.painted = (XGetPixel(image, 0, 0) & 0xFFFFFF) != 0;
        XDestroyImage(image);
    }
    if (children != nullptr) XFree(children);
    return result;
}

std::optional<Launch> launch(Display* display, const std::string& displayName, const std::string& busAddress,
                             const std::vector<std::string>& program, const fs::path& home) {
    fs::remove_all(home);
    fs::create_directories(home);
    std::vector<std::string> environment = {"DISPLAY=" + displayName, "HOME=" + home.string(),
                                            "XDG_CONFIG_HOME=" + (home / "config").string(),
                                            "XDG_DATA_HOME=" + (home / "data").string(),
                                            "XDG_RUNTIME_DIR=" + home.string(), "LC_ALL=C.UTF-8",
                                            "QT_QPA_PLATFORM=xcb"};
    if (const char* path = std::getenv("PATH")) environment.push_back(std::string("PATH=") + path);
    if (!busAddress.empty()) environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    const Clock::time_point start = Clock::now();
    const pid_t child = spawn(program, environment);
    if (child <= 0) return std::nullopt;
    const auto since = [start] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    std::optional<double> mapped, painted;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        const Shown now = shown(display);
        if (now.mapped && !mapped) mapped = since();
        if (now.painted) {
            painted = since();
            if (!mapped) mapped = painted;
            break;
        }
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ::kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    // Let the server drop the window before the next launch looks for one.
    for (int i = 0; i < 400 && shown(display).mapped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!painted) return std::nullopt;
    return Launch{*mapped, *painted, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Program {
    const char* label;
    std::vector<std::string> command;
    std::vector<double> mappedMs, paintedMs, peaksMB;
};

// A busy process per place, for the figures under load; stopped when this goes.
class Load {
public:
    explicit Load(unsigned processes) {
        for (unsigned i = 0; i < processes; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (child > 0) children_.push_back(child);
        }
    }
    ~Load() {
        for (const pid_t child : children_) ::kill(child, SIGKILL);
        for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
    std::size_t size() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
};

double loadAverage() {
    double average = 0;
    return ::getloadavg(&average, 1) == 1 ? average : 0;
}

// Launches each program `launches` times, alternating, and prints the medians
// and ratios. False when a program showed no painted window.
bool measure(Display* display, const std::string& displayName, const std::string& busAddress, const fs::path& home,
             const std::string& heading) {
    // The yardstick is the minimal main window; the others tell how much of
    // the gap any window pays for being drawn at all and for its fonts.
    Program programs[] = {{"tessary-desktop", {TESSARY_DESKTOP_PROGRAM}, {}, {}, {}},
                          {"minimal Qt main window", {MINIMAL_QT_PROGRAM, "--main-window"}, {}, {}, {}},
                          {"  empty Qt Widgets window", {MINIMAL_QT_PROGRAM}, {}, {}, {}},
                          {"  the same with one line", {MINIMAL_QT_PROGRAM, "--line"}, {}, {}, {}}};
    // A first launch of each warms the page cache; alternating keeps the
    // machine's load alike for all.
    for (Program& program : programs) (void)launch(display, displayName, busAddress, program.command, home);
    for (int i = 0; i < launches; ++i) {
        for (Program& program : programs) {
            const auto result = launch(display, displayName, busAddress, program.command, home);
            if (!result) {
                fmt::print(stderr, "{} showed no painted window\n", program.label);
                return false;
            }
            program.mappedMs.push_back(result->mappedMs);
            program.paintedMs.push_back(result->paintedMs);
            program.peaksMB.push_back(result->peakMB);
        }
    }
    fmt::print("{} (load average {:.1f}), median of {} launches:\n", heading, loadAverage(), launches);
    fmt::print("  {:<28} {:>10} {:>10} {:>12} {:>10}\n", "", "mapped", "painted", "paint-map", "peak");
    for (const Program& program : programs) {
        std::vector<double> gaps;
        for (std::size_t i = 0; i < program.paintedMs.size(); ++i)
            gaps.push_back(program.paintedMs[i] - program.mappedMs[i]);
        fmt::print("  {:<28} {:7.1f} ms {:7.1f} ms {:9.1f} ms {:7.1f} MB\n", program.label, median(program.mappedMs),
                   median(program.paintedMs), median(gaps), median(program.peaksMB));
    }
    const auto ratio = [&](const std::vector<double> Program::*figure, std::size_t yardstick) {
        return median(programs[0].*figure) / median(programs[yardstick].*figure);
    };
    fmt::print("  against the minimal main window: mapped {:.2f}x, painted {:.2f}x (target within {:.1f}x), "
               "memory {:.2f}x\n",
               ratio(&Program::mappedMs, 1), ratio(&Program::paintedMs, 1), targetRatio, ratio(&Program::peaksMB, 1));
    fmt::print("  against the window with one line of text: painted {:.2f}x, memory {:.2f}x\n",
               ratio(&Program::paintedMs, 3), ratio(&Program::peaksMB, 3));
    return true;
}

} // namespace

// A window can go between listing it and asking about it; Xlib's default
// handler would end this program for that.
int ignoreError(Display*, XErrorEvent*) { return 0; }

int main() {
    XSetErrorHandler(ignoreError);
    const Server server = xvfb();
    if (server.line().empty()) {
        fmt::print(stderr, "could not start Xvfb\n");
        return 1;
    }
    const std::string displayName = ":" + server.line();
    Display* display = nullptr;
    for (int i = 0; i < 100 && display == nullptr; ++i) {
        display = XOpenDisplay(displayName.c_str());
        if (display == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (display == nullptr) {
        fmt::print(stderr, "could not open display {}\n", displayName);
        return 1;
    }
    const fs::path home = fs::temp_directory_path() / fmt::format("tessary-bench-startup-{}", ::getpid());
    // Under load: a busy process per place, and never fewer than 8.
    const unsigned busy = std::max(8u, std::thread::hardware_concurrency());
    bool measured = false;
    {
        const Server bus = sessionBus();
        if (bus.line().empty()) {
            fmt::print(stderr, "could not start a session bus (dbus-daemon)\n");
        } else {
            measured = measure(display, displayName, bus.line(), home,
                               "Start-up under Xvfb with a session bus as in a desktop session (the target)");
            if (measured) {
                const Load load(busy);
                std::this_thread::sleep_for(std::chrono::seconds(2)); // the load average catches up a little
                fmt::print("\n");
                measured = measure(display, displayName, bus.line(), home,
                                   fmt::format("The same under load: {} busy processes", load.size()));
            }
        }
    }
    if (measured) {
        fmt::print("\n");
        measured = measure(display, displayName, {}, home,
                           "The same on a bare X server without a session bus (Qt's accessibility bridge starts one)");
    }
    XCloseDisplay(display);
    fs::remove_all(home);
    return measured ? 0 : 1;
}
