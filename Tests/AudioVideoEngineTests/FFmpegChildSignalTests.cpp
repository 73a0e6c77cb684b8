#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "AudioVideoEngine/Podcast/FFmpegRunner.h"
#include "StandInScripts.h"
#include "TestSupport/TemporaryDirectory.h"

// How ffmpeg children meet the signals a terminal and the program send. Each
// case runs the runner in a forked process that leads a process group of its
// own, as the program does in a terminal's foreground, so signals sent to
// that group never reach the test.

using namespace tessary;
using tessary::testing::TemporaryDirectory;
using tessary::testing::writeScript;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

extern "C" void ignoreSignal(int) {}

// A forked "program": its own process group, SIGINT and SIGTERM caught as the
// program's Interruption catches them, one ffmpeg run through `runner`. Its
// pipe carries "ok" or the run's error text.
class ProgramStandIn {
public:
    explicit ProgramStandIn(const fs::path& ffmpeg) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            ::setpgid(0, 0);
            struct sigaction action {};
            action.sa_handler = ignoreSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(SIGINT, &action, nullptr);
            ::sigaction(SIGTERM, &action, nullptr);
            std::string message = "ok";
            try {
                FFmpegRunner({ffmpeg}).execute({});
            } catch (const std::exception& error) {
                message = error.what();
            }
            [[maybe_unused]] const auto written = ::write(ends[1], message.data(), message.size());
            ::_exit(0);
        }
        ::close(ends[1]);
        if (pid_ < 0) throw std::runtime_error("fork");
        ::setpgid(pid_, pid_); // either side may win the race; both ask for the same group
        readEnd_ = ends[0];
    }
    ~ProgramStandIn() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            (void)finish();
        }
        if (readEnd_ >= 0) ::close(readEnd_);
    }

    pid_t pid() const { return pid_; }

    // What the run said, once the stand-in has ended.
    std::string finish() {
        std::string message;
        char buffer[512];
        for (ssize_t got; (got = ::read(readEnd_, buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            message.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return message;
    }

private:
    pid_t pid_ = -1;
    int readEnd_ = -1;
    bool reaped_ = false;
};

bool waitForFile(const fs::path& path, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Gone, or a zombie nobody has reaped yet: either way no longer running.
bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

} // namespace

// Ctrl-C in a terminal signals the whole foreground process group. The
// program's first Ctrl-C lets the files in progress finish, so the ffmpeg
// at work must not get it.
TEST(FFmpegChildSignals, AnInterruptToTheProgramsGroupLeavesTheChildAtWork) {
    TemporaryDirectory dir;
    const fs::path started = dir / "started";
    const fs::path finished = dir / "finished";
    const fs::path script = writeScript(dir, "ffmpeg",
                                        "touch '" + started.string() + "'\nsleep 1\ntouch '" + finished.string() + "'\n");
    ProgramStandIn program(script);
    ASSERT_TRUE(waitForFile(started));
    ASSERT_EQ(::kill(-program.pid(), SIGINT), 0);
    EXPECT_EQ(program.finish(), "ok");
    EXPECT_TRUE(fs::exists(finished));
}

// The program's second Ctrl-C (or a kill) ends it at once: its ffmpeg goes
// with it rather than writing on for nobody.
TEST(FFmpegChildSignals, AProgramEndingAtOnceTakesItsChildWithIt) {
    TemporaryDirectory dir;
    const fs::path pidFile = dir / "pid";
    const fs::path script =
        writeScript(dir, "ffmpeg", "echo $$ > '" + pidFile.string() + ".part'\nmv '" + pidFile.string() + ".part' '" +
                                       pidFile.string() + "'\nexec sleep 30\n");
    ProgramStandIn program(script);
    ASSERT_TRUE(waitForFile(pidFile));
    const pid_t child = std::stoi(tessary::testing::readFile(pidFile));
    ASSERT_GT(child, 1);
    ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
    (void)program.finish();

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!hasEnded(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    const bool ended = hasEnded(child);
    if (!ended) ::kill(child, SIGKILL); // the stand-in this test started
    EXPECT_TRUE(ended) << "ffmpeg outlived the program";
}

// In a group of its own the child would be stopped by the terminal if it
// read from it; it reads nothing of the program's standard input.
TEST(FFmpegChildSignals, TheChildReadsNoStandardInput) {
    TemporaryDirectory dir;
    const fs::path seen = dir / "seen";
    const fs::path script = writeScript(dir, "ffmpeg", "cat > '" + seen.string() + "'\n");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const int savedInput = ::dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    const std::string secret = "the program's own input\n";
    [[maybe_unused]] const auto written = ::write(ends[1], secret.data(), secret.size());
    ::close(ends[1]);
    std::string error;
    try {
        FFmpegRunner({script}).execute({});
    } catch (const std::exception& e) {
        error = e.what();
    }
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    EXPECT_EQ(error, "");
    EXPECT_EQ(tessary::testing::readFile(seen), "");
}
