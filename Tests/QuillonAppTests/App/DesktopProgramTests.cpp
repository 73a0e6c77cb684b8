// The built tessary-desktop as a user's shell starts it: what its command line
// does before any window, and how it ends when the session asks it to.
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The program the build made (the test target depends on it).
std::optional<fs::path> desktopProgram() {
    // The error code overload keeps a missing path from throwing, so the caller can fail with a
    // message of its own.
    std::error_code error;
    const fs::path program(TESSARY_DESKTOP_PROGRAM);
    if (!fs::is_regular_file(program, error)) return std::nullopt;
    return program;
}

// A private runtime folder with a stand-in for the running program listening
// on its socket: it records what a launch hands over and takes it.
class RunningStandIn {
public:
    // The socket must bear this name in the folder the launch gets as XDG_RUNTIME_DIR, or the
    // launch won't find it. Once listen() succeeds the kernel queues connections, so a launch can
    // connect before take() is called.
    explicit RunningStandIn(const fs::path& runtime) : path_(runtime / "tessary-desktop.socket") {
        // Close-on-exec keeps the launched program from inheriting the listening socket.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and the copy stops one byte short, so the path stays terminated.
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 4) != 0)
            ADD_FAILURE() << "cannot listen on " << path_;
    }
    ~RunningStandIn() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    RunningStandIn(const RunningStandIn&) = delete;
    RunningStandIn& operator=(const RunningStandIn&) = delete;

    // A waiting connection makes the listening socket readable. The zero timeout only looks,
    // without accepting, so call this after the launch has ended; before that, false may just mean
    // not yet.
    bool contacted() const {
        pollfd waiting{fd_, POLLIN, 0};
        return ::poll(&waiting, 1, 0) > 0;
    }
    // The message of the next launch, answered as taken; empty when none comes.
    QJsonObject take(int milliseconds = 10000) const {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, milliseconds) <= 0) return {};
        const int client = ::accept(fd_, nullptr, nullptr);
        QByteArray bytes;
        char chunk[4096];
        // A message is a length of four bytes, big-endian, followed by that much JSON. With a
        // length of 20 the loop reads on until 24 bytes are there, however recv() splits them; the
        // first test keeps the length from being read before its four bytes have arrived.
        while (bytes.size() < 4 || bytes.size() < 4 + qFromBigEndian<quint32>(bytes.constData())) {
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            // The other end closed or an error: what came so far is parsed below, and JSON cut
            // short gives an empty object.
            if (got <= 0) break;
            bytes.append(chunk, got);
        }
        // The answer goes out before the JSON is parsed, so the launch is told it was taken
        // whatever the message holds. MSG_NOSIGNAL keeps a launch that has already gone from
        // ending the test run with SIGPIPE.
        const char accepted = 'A';
        (void)::send(client, &accepted, 1, MSG_NOSIGNAL);
        ::close(client);
        return QJsonDocument::fromJson(bytes.mid(4)).object();
    }

private:
    fs::path path_;
    int fd_ = -1;
};

// Gives each test a fresh home folder and an environment built from nothing, so neither the user's
// settings nor a tessary-desktop running in their session can affect the result.
class DesktopProgram : public ::testing::Test {
protected:
    void SetUp() override {
        const auto found = desktopProgram();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty program path.
        ASSERT_TRUE(found) << "tessary-desktop was not built: " << TESSARY_DESKTOP_PROGRAM;
        program = QString::fromStdString(found->string());
        // The folder doubles as XDG_RUNTIME_DIR, which by the XDG rules must be open to its owner
        // alone (mode 0700).
        fs::permissions(home.path(), fs::perms::owner_all, fs::perm_options::replace);
        environment.insert("HOME", QString::fromStdString(home.path().string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.path().string()));
        // PATH is the one value carried over from the caller; the rest of the caller's
        // environment, DISPLAY included, stays out.
        environment.insert("PATH", qEnvironmentVariable("PATH"));
        environment.insert("LC_ALL", "C.UTF-8");
        // Without a display: a launch that opened a window would fail here.
        environment.insert("QT_QPA_PLATFORM", "xcb");
    }

    struct Ended {
        int status = -1;
        bool crashed = false;
        QString out, err;
    };
    // Blocks until the program ends, so it suits launches that end by themselves. A test that must
    // answer the launch through RunningStandIn::take() starts its own QProcess instead, because
    // nothing could call take() during this wait.
    Ended run(const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(home.path().string()));
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForStarted());
        if (!process.waitForFinished(30000)) process.kill();
        return {process.exitCode(), process.exitStatus() == QProcess::CrashExit,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    tessary::testing::TemporaryDirectory home;
    QProcessEnvironment environment;
    QString program;
};

struct InfoCase {
    const char* name;
    QStringList arguments;
    // Only the start of the output, so the version row holds whatever the number after
    // "tessary-desktop " is.
    const char* printed;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in a failure instead
// of its raw bytes.
void PrintTo(const InfoCase& given, std::ostream* out) { *out << given.name; }

// WithParamInterface adds just the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class DesktopProgramInfo : public DesktopProgram, public ::testing::WithParamInterface<InfoCase> {};

} // namespace

TEST_P(DesktopProgramInfo, PrintsToStandardOutputAndEndsWithoutAWindowOrTheRunningProgram) {
    // Listening before the launch, so that any attempt to reach the running program is seen by
    // contacted() at the end.
    const RunningStandIn running(home.path());
    const Ended ended = run(GetParam().arguments);
    EXPECT_FALSE(ended.crashed);
    EXPECT_EQ(ended.status, 0) << ended.err.toStdString();
    EXPECT_TRUE(ended.out.startsWith(QLatin1String(GetParam().printed))) << ended.out.toStdString();
    EXPECT_TRUE(ended.out.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(ended.err.isEmpty()) << ended.err.toStdString();
    EXPECT_FALSE(running.contacted());
}

INSTANTIATE_TEST_SUITE_P(Options, DesktopProgramInfo,
                         ::testing::Values(InfoCase{"Help", {"--help"}, "Usage: tessary-desktop"},
                                           InfoCase{"ShortHelp", {"-h", "a.jpg"}, "Usage: tessary-desktop"},
                                           InfoCase{"Version", {"--version"}, "tessary-desktop "}),
                         tessary::testing::CaseName());

TEST_F(DesktopProgram, RefusesAnUnknownOptionInOneLineWithTheUsageStatus) {
    const RunningStandIn running(home.path());
    const Ended ended = run({"--frobnicate", "a.jpg"});
    // 64 is EX_USAGE in sysexits.h, which sets a wrong command line apart from the status 1 of a
    // launch with no files selected.
    EXPECT_EQ(ended.status, 64);
    EXPECT_TRUE(ended.out.isEmpty());
    EXPECT_TRUE(ended.err.contains("--frobnicate")) << ended.err.toStdString();
    EXPECT_EQ(ended.err.count(QLatin1Char('\n')), 1) << ended.err.toStdString();
    EXPECT_FALSE(running.contacted());
}

TEST_F(DesktopProgram, PlainFileArgumentsAreHandedToTheRunningProgramAsFiles) {
    const RunningStandIn running(home.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(home.path().string()));
    process.start(program, {"photo.jpg", "--", "-odd.jpg"});
    // Taken between start and wait, while the launch is still there to get its answer.
    const QJsonObject message = running.take();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(message.value("kind").toString(), "open");
    // Relative names are made absolute against the launch's working directory, since the running
    // program may have another. Neither file exists here, so the hand-over doesn't depend on that.
    EXPECT_EQ(message.value("paths").toArray(),
              (QJsonArray{QString::fromStdString((home / "photo.jpg").string()),
                          QString::fromStdString((home / "-odd.jpg").string())}));
}

TEST_F(DesktopProgram, AFileManagerLaunchLeavesOutPathsThatAreNotAbsolute) {
    const RunningStandIn running(home.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(home.path().string()));
    // What a file name with a line break in it becomes when split apart.
    process.start(program, {"--service", "--", "/photos/pic.jpg", "..", "rest.jpg"});
    // Unlike a plain launch, "--service" doesn't resolve relative paths: of the three given, only
    // "/photos/pic.jpg" is handed over.
    const QJsonObject message = running.take();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(message.value("kind").toString(), "service");
    EXPECT_EQ(message.value("paths").toArray(), QJsonArray{"/photos/pic.jpg"});
}

TEST_F(DesktopProgram, AFileManagerLaunchWithOnlyRelativePathsSelectsNothing) {
    const RunningStandIn running(home.path());
    const Ended ended = run({"--service", "--", "..", "pic.jpg"});
    EXPECT_EQ(ended.status, 1);
    EXPECT_TRUE(ended.err.contains("No files were selected.")) << ended.err.toStdString();
    EXPECT_FALSE(running.contacted());
}

// A logout sends SIGTERM: the program ends as a quit does, saving its state
// and taking its socket with it, so the next start finds none left over.
TEST_F(DesktopProgram, ATerminationSignalEndsItAsAQuit) {
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(home.path().string()));
    process.start(program, QStringList{});
    ASSERT_TRUE(process.waitForStarted());
    const fs::path socket = home / "tessary-desktop.socket";
    // The socket shows that the start has got far enough; a signal sent right after the process
    // starts could arrive before the program is ready to handle it.
    QDeadlineTimer deadline(20000);
    while (!fs::exists(socket) && !deadline.hasExpired()) QThread::msleep(10);
    ASSERT_TRUE(fs::exists(socket)) << process.readAllStandardError().toStdString();
    QThread::msleep(300); // the window on screen

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    // The shell's convention for an end by signal, 128 + 15 = 143, but returned by the program
    // itself, as the normal exit above shows.
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(socket));
    bool saved = false;
    // The iterator throws on a folder that doesn't exist, so without this check a missing save
    // would end in an exception instead of the message below. Any regular file directly inside a
    // folder named "tessary" counts.
    if (fs::exists(home / "config"))
        for (const auto& entry : fs::recursive_directory_iterator(home / "config"))
            saved = saved || (entry.is_regular_file() && entry.path().parent_path().filename() == "tessary");
    EXPECT_TRUE(saved) << "the settings are written at the quit";
}
