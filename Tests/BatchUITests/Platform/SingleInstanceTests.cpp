/*
 * Exercises how a second launch passes its files to the program already running, from the message
 * rules up to real sockets and processes. The table tests feed paths, variant names, command lines
 * and message bodies straight to the parsing code, with no socket involved. The location tests
 * steer SingleInstance::locate() through environment variables. The server tests put a
 * SingleInstance in a temporary folder, call listen(), then connect from this process, a helper
 * program or a forked child. Server and test share one thread, so waits have to keep the Qt event
 * loop turning or the server could not answer.
 */
#include "BatchUI/Platform/Linux/LinuxLaunchArguments.h"
#include "BatchUI/Platform/Linux/SingleInstance.h"
#include "BatchUITests/Fakes/SystemLogFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessary::ui;
using tessary::testing::TemporaryDirectory;
using Kind = InstanceRequest::Kind;

namespace {

// Polls done() while pumping the event loop, so a server and a client living in this same thread
// can both make progress. The condition is tested before the deadline, so one that already holds
// returns true even with a limit of zero. False means the limit ran out, which callers either
// assert on or turn into a result of their own.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending, so this pause keeps the loop from
        // using a whole core while it waits.
        QThread::msleep(1);
    }
    return true;
}

// Pumps the loop for the full span with no early exit. Tests use it before checking that nothing
// was announced: without it a late signal would still be queued and the check would pass too
// early.
void spin(std::chrono::milliseconds span) {
    QDeadlineTimer deadline(span);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The file name has to equal the one locate() picks, since the location tests compare its result
// with this path.
QString socketIn(const TemporaryDirectory& folder) {
    return QString::fromStdString((folder / "tessary-desktop.socket").string());
}

// Matches a part of a line, so tests depend on the telling words of a log message and not on its
// full wording.
bool logHas(const SystemLogFake& log, const QString& part) {
    for (const auto& line : log.lines)
        if (line.text.contains(part)) return true;
    return false;
}

// Builds the wire form by hand: a four-byte big-endian length, then the body. "open /a.jpg" has 11
// bytes, so it goes out as 00 00 00 0b followed by the text. Unlike InstanceMessage::encode, which
// starts from a request, this accepts bodies that are not valid messages.
QByteArray framed(const QByteArray& body) {
    QByteArray bytes(4, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), bytes.data());
    return bytes + body;
}

// A server on a fresh private folder, with what it announced.
struct Listener {
    // Connects the signal but does not listen. Each test calls listen() itself, which leaves room
    // to put a stale socket or an ordinary file at the path first. The lambda holds this, so a
    // Listener has to stay where it was built.
    Listener() : instance(socketIn(folder), log) {
        QObject::connect(&instance, &SingleInstance::received,
                         [this](const InstanceRequest& r) { received.push_back(r); });
    }
    // The order of these members matters: instance is built from folder and log, so both must be
    // declared before it. They are also destroyed after it, so the folder and the log outlive the
    // server.
    TemporaryDirectory folder;
    SystemLogFake log;
    SingleInstance instance;
    std::vector<InstanceRequest> received;
};

// Sends bytes from this process and returns the one-byte answer, or 0 when
// the server closed without one.
char sendRaw(const QString& socketPath, const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // A connection that never comes about also ends in 0, so a caller comparing with acceptedReply
    // or refusedReply fails in that case too.
    if (!waitFor([&] { return socket.state() == QLocalSocket::ConnectedState; })) return 0;
    socket.write(bytes);
    // Two ways out: an answer has arrived, or the server closed the connection. Without the
    // second, a close with no answer would hold the test for the full ten seconds.
    waitFor([&] { return socket.bytesAvailable() > 0 || socket.state() == QLocalSocket::UnconnectedState; });
    // Stays 0 when getChar finds nothing to read, which is how a close without an answer is told
    // apart from a reply.
    char reply = 0;
    socket.getChar(&reply);
    return reply;
}

// Runs the helper program as a second launch while this process serves.
int handOverFromAnotherProcess(const QString& socketPath, const QString& kind, const QString& variant,
                               const QStringList& paths) {
    // The client's state is polled through waitFor instead of a blocking wait on the process. The
    // helper needs an answer from the server in this thread, so blocking here would leave each
    // side waiting for the other.
    QProcess client;
    client.start(QStringLiteral(TESSARY_INSTANCE_CLIENT),
                 QStringList{socketPath, kind, variant, QStringLiteral("--")} + paths);
    EXPECT_TRUE(waitFor([&] { return client.state() == QProcess::NotRunning; }));
    // A crash gives -1, which cannot be mistaken for the exit codes the tests expect, 0 for taken
    // and 3 for refused.
    return client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
}

} // namespace

// --- What may cross -------------------------------------------------------------

namespace {

// One path and whether it may cross from one launch to another.
struct PathCase {
    const char* name;
    QString path;
    bool taken;
};

class HandOverPath : public ::testing::TestWithParam<PathCase> {};

} // namespace

TEST_P(HandOverPath, OnlyAbsoluteLocalPathsAreTaken) {
    EXPECT_EQ(InstanceMessage::isHandOverPath(GetParam().path), GetParam().taken) << GetParam().path.toStdString();
}

// The first character alone does not decide it: "/home/ana/--service" passes because it is
// absolute, while "//server/share/a.jpg" is refused although it starts with a slash. The NUL case
// gives its length, 11 characters, the NUL and 4 more making 16, because otherwise the text would
// end at the NUL and look like a good path. The last case has 5001 characters, more than the 4096
// of PATH_MAX on Linux.
INSTANTIATE_TEST_SUITE_P(
    Paths, HandOverPath,
    ::testing::Values(PathCase{"Absolute", "/home/ana/a.jpg", true},
                      PathCase{"SpacesQuotesAndUnicode", QString::fromUtf8("/home/ana/Mes photos/l'été \"1\".jpg"),
                               true},
                      PathCase{"NamedLikeAnOptionInAFolder", "/home/ana/--service", true}, PathCase{"Root", "/", true},
                      PathCase{"Relative", "a.jpg", false}, PathCase{"DotRelative", "./a.jpg", false},
                      PathCase{"HomeShorthand", "~/a.jpg", false}, PathCase{"FileURL", "file:///home/ana/a.jpg", false},
                      PathCase{"WebURL", "https://example.com/a.jpg", false}, PathCase{"ShortOption", "-rf", false},
                      PathCase{"LongOption", "--snapshot", false}, PathCase{"Empty", "", false},
                      PathCase{"NetworkStyle", "//server/share/a.jpg", false},
                      PathCase{"WithNul", QString::fromUtf8("/home/ana/a\0.jpg", 16), false},
                      PathCase{"LongerThanPathMax", "/" + QString(5000, u'a'), false}),
    tessary::testing::CaseName());

namespace {

// One variant name and whether it is allowed in a quick action.
struct VariantCase {
    const char* name;
    QString variant;
    bool valid;
};

class VariantName : public ::testing::TestWithParam<VariantCase> {};

} // namespace

TEST_P(VariantName, LettersDigitsDashAndDotUpTo64) {
    EXPECT_EQ(InstanceMessage::isVariantName(GetParam().variant), GetParam().valid);
}

// 64 and 65 characters sit on either side of the length limit. "../x" fails for its slash and not
// its dots, since "hdr-merge.v2" passes. Letters means ASCII letters, so "été" is refused, and an
// underscore is refused as well.
INSTANTIATE_TEST_SUITE_P(Variants, VariantName,
                         ::testing::Values(VariantCase{"Word", "estavue", true},
                                           VariantCase{"DashesDotsDigits", "hdr-merge.v2", true},
                                           VariantCase{"SixtyFour", QString(64, u'x'), true},
                                           VariantCase{"SixtyFive", QString(65, u'x'), false},
                                           VariantCase{"Empty", "", false}, VariantCase{"Space", "hdr merge", false},
                                           VariantCase{"Slash", "../x", false},
                                           VariantCase{"Underscore", "hdr_merge", false},
                                           VariantCase{"NonAsciiLetter", QString::fromUtf8("été"), false},
                                           VariantCase{"ShellCharacters", "a;rm", false}),
                         tessary::testing::CaseName());

// --- What a launch asks for ---------------------------------------------------------

namespace {

// A command line as main would get it, program name first, and the request it has to become.
struct LaunchCase {
    const char* name;
    std::vector<const char*> argv;
    InstanceRequest request;
};

class LaunchRequest : public ::testing::TestWithParam<LaunchCase> {};

} // namespace

TEST_P(LaunchRequest, FilesFollowTheSeparatorAndAreMadeAbsoluteHere) {
    const auto arguments =
        LinuxLaunchArguments::capture(static_cast<int>(GetParam().argv.size()), GetParam().argv.data());
    // The working folder is passed in, so the expected paths do not depend on where the test
    // program runs.
    EXPECT_EQ(InstanceRequest::fromLaunch(arguments, "/home/ana/work"), GetParam().request);
}

// The "--" separator decides what an argument is. Before it, "--service" selects the kind; after
// it, the same text is a file and becomes "/home/ana/work/--service". A name with no separator
// before it is ignored. An empty argument is dropped, where joining it to the working folder would
// have handed over the folder itself.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LaunchRequest,
    ::testing::Values(
        LaunchCase{"NoFiles", {"tessary-desktop"}, {Kind::open, {}, {}}},
        LaunchCase{
            "OpenedFiles", {"tessary-desktop", "--", "/a.jpg", "/b c.jpg"}, {Kind::open, {}, {"/a.jpg", "/b c.jpg"}}},
        LaunchCase{
            "FileManagerAction", {"tessary-desktop", "--service", "--", "/a.jpg"}, {Kind::service, {}, {"/a.jpg"}}},
        LaunchCase{"RelativeFilesAreMadeAbsolute",
                   {"tessary-desktop", "--", "a b.jpg", "sub/c.jpg"},
                   {Kind::open, {}, {"/home/ana/work/a b.jpg", "/home/ana/work/sub/c.jpg"}}},
        LaunchCase{"FilesNamedLikeOptionsStayFiles",
                   {"tessary-desktop", "--", "--service", "-rf"},
                   {Kind::open, {}, {"/home/ana/work/--service", "/home/ana/work/-rf"}}},
        LaunchCase{"WithoutTheSeparatorNothingIsAFile", {"tessary-desktop", "a.jpg"}, {Kind::open, {}, {}}},
        LaunchCase{"EmptyArgumentIsNoFile", {"tessary-desktop", "--service", "--", ""}, {Kind::service, {}, {}}}),
    tessary::testing::CaseName());

// --- The message ----------------------------------------------------------------

TEST(InstanceMessage, EveryKindSurvivesTheWireWithItsVariantAndPathsInOrder) {
    // "/b.jpg" stands before "/a.jpg" so that a sort anywhere on the way would show. The last
    // request has no paths at all, which is a valid message and not an error.
    for (const InstanceRequest& sent :
         {InstanceRequest{Kind::open, {}, {"/b.jpg", "/a.jpg"}},
          InstanceRequest{Kind::service, {}, {QString::fromUtf8("/Mes photos/été.jpg")}},
          InstanceRequest{Kind::quickAction, "hdr-merge", {"/x/1.jpg", "/x/2.jpg", "/x/3.jpg"}},
          InstanceRequest{Kind::open, {}, {}}}) {
        const QByteArray bytes = InstanceMessage::encode(sent);
        // Guards the next check, which reads four bytes straight from the buffer.
        ASSERT_GE(bytes.size(), 4);
        // The length counts the body only: a message of 60 bytes in all announces 56.
        EXPECT_EQ(qFromBigEndian<quint32>(bytes.constData()), static_cast<quint32>(bytes.size() - 4));
        // decode takes the body alone, so the four length bytes are cut off first.
        const auto decoded = InstanceMessage::decode(bytes.mid(4));
        ASSERT_TRUE(decoded.request) << decoded.refusal.toStdString();
        EXPECT_EQ(*decoded.request, sent);
        EXPECT_EQ(decoded.droppedPaths, 0);
    }
}

// A path of the wrong form costs only itself, not the whole message. Of the six here, "/a.jpg" and
// "/d e.jpg" stay in their order, and the other four are counted in droppedPaths.
TEST(InstanceMessage, PathsThatAreNotAbsoluteLocalPathsAreDroppedAndCounted) {
    const auto decoded = InstanceMessage::decode(
        R"({"v":1,"kind":"open","variant":"","paths":["/a.jpg","b.jpg","file:///c.jpg","--snapshot","/d e.jpg","-rf"]})");
    ASSERT_TRUE(decoded.request) << decoded.refusal.toStdString();
    EXPECT_EQ(decoded.request->paths, (QStringList{"/a.jpg", "/d e.jpg"}));
    EXPECT_EQ(decoded.droppedPaths, 4);
}

namespace {

// A message body without its length prefix; WireCase further down holds the prefix too.
struct MalformedCase {
    const char* name;
    QByteArray body;
};

class MalformedMessage : public ::testing::TestWithParam<MalformedCase> {};

} // namespace

// A refusal has two halves, no request and a reason that is not empty, because the server logs
// refusals.
TEST_P(MalformedMessage, IsRefusedWithAReason) {
    const auto decoded = InstanceMessage::decode(GetParam().body);
    EXPECT_FALSE(decoded.request);
    EXPECT_FALSE(decoded.refusal.isEmpty());
}

// A path that is text but not absolute is merely dropped, whereas a path that is not text, such as
// 7, refuses the whole message. An unknown field refuses it as well. An open may carry an empty
// variant, as the test above does, but not "x"; a quick action must carry a valid one. The last
// body is one byte longer than maxBodyBytes.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MalformedMessage,
    ::testing::Values(
        MalformedCase{"NotJSON", "open /a.jpg"}, MalformedCase{"TruncatedJSON", R"({"v":1,"kind":"open","paths":["/a)"},
        MalformedCase{"AnArray", R"(["/a.jpg"])"}, MalformedCase{"NoVersion", R"({"kind":"open","paths":["/a.jpg"]})"},
        MalformedCase{"OtherVersion", R"({"v":2,"kind":"open","paths":["/a.jpg"]})"},
        MalformedCase{"VersionAsText", R"({"v":"1","kind":"open","paths":["/a.jpg"]})"},
        MalformedCase{"NoKind", R"({"v":1,"paths":["/a.jpg"]})"},
        MalformedCase{"UnknownKind", R"({"v":1,"kind":"run","paths":["/a.jpg"]})"},
        MalformedCase{"NoPaths", R"({"v":1,"kind":"open"})"},
        MalformedCase{"PathsNotAList", R"({"v":1,"kind":"open","paths":"/a.jpg"})"},
        MalformedCase{"PathNotText", R"({"v":1,"kind":"open","paths":["/a.jpg",7]})"},
        MalformedCase{"UnknownField", R"({"v":1,"kind":"open","paths":[],"exec":"rm -rf /"})"},
        MalformedCase{"VariantOnAnOpen", R"({"v":1,"kind":"open","variant":"x","paths":[]})"},
        MalformedCase{"QuickActionWithoutVariant", R"({"v":1,"kind":"quickAction","paths":["/a.jpg"]})"},
        MalformedCase{"QuickActionWithBadVariant", R"({"v":1,"kind":"quickAction","variant":"../x","paths":[]})"},
        MalformedCase{"VariantNotText", R"({"v":1,"kind":"quickAction","variant":3,"paths":[]})"},
        MalformedCase{"LongerThanTheCap", QByteArray(InstanceMessage::maxBodyBytes + 1, ' ')}),
    tessary::testing::CaseName());

// --- Where the socket lives ---------------------------------------------------------

TEST(SingleInstanceLocation, UsesThePrivateRuntimeFolder) {
    const TemporaryDirectory runtime; // made 0700
    // locate() takes no arguments, so the environment has to be in place before it is called.
    tessary::testing::ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.path().c_str());
    const auto location = SingleInstance::locate();
    ASSERT_TRUE(location.path) << location.problem.toStdString();
    EXPECT_EQ(*location.path, socketIn(runtime));
}

TEST(SingleInstanceLocation, WithoutAPrivateRuntimeFolderMakesAPrivateFolderInTheTempFolder) {
    const TemporaryDirectory temp;
    const TemporaryDirectory shared;
    // Opens this folder to everyone, which makes it unfit as a runtime folder although it exists
    // and its path is absolute.
    std::filesystem::permissions(shared.path(), std::filesystem::perms::all);
    // The effective user id is part of the name, so users who share a temp folder get separate
    // ones: id 1000 gives "tessary-desktop-1000".
    const std::string ours = (temp / ("tessary-desktop-" + std::to_string(::geteuid()))).string();
    // Three reasons to pass over the runtime folder: not set, not absolute, open to others. The
    // rounds share one temp folder, so the later ones also show that a private folder left by an
    // earlier launch is used again.
    for (const char* runtime : {static_cast<const char*>(nullptr), "relative/run", shared.path().c_str()}) {
        tessary::testing::ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime);
        environment.set("TMPDIR", temp.path().string());
        const auto location = SingleInstance::locate();
        ASSERT_TRUE(location.path) << location.problem.toStdString();
        EXPECT_EQ(*location.path, QString::fromStdString(ours + "/tessary-desktop.socket"));
        struct stat status {};
        // lstat does not follow links, so a link to a folder would fail the S_ISDIR check below.
        ASSERT_EQ(::lstat(ours.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
}

TEST(SingleInstanceLocation, ARuntimeFolderTooDeepForASocketAddressGivesWayToTheTempFolder) {
    const TemporaryDirectory temp;
    const TemporaryDirectory runtime;
    // A Unix socket address on Linux holds 108 bytes for the path. This name takes 100 and
    // "/tessary-desktop.socket" another 23, so the result is too long wherever the temporary
    // folder lies.
    const auto deep = runtime / std::string(100, 'd');
    std::filesystem::create_directory(deep);
    // Made private on purpose, so that length is the one reason left for passing this folder over.
    std::filesystem::permissions(deep, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    tessary::testing::ScopedEnvironment environment("XDG_RUNTIME_DIR", deep.c_str());
    environment.set("TMPDIR", temp.path().string());
    const auto location = SingleInstance::locate();
    ASSERT_TRUE(location.path) << location.problem.toStdString();
    EXPECT_EQ(*location.path, QString::fromStdString((temp / ("tessary-desktop-" + std::to_string(::geteuid()))).string() +
                                                     "/tessary-desktop.socket"));

    // Where even the temp folder is too deep, there is no place, and why is said.
    environment.set("TMPDIR", deep.string());
    const auto nowhere = SingleInstance::locate();
    EXPECT_FALSE(nowhere.path);
    EXPECT_TRUE(nowhere.problem.contains(QStringLiteral("too long"))) << nowhere.problem.toStdString();
}

TEST(SingleInstanceLocation, RefusesATempFolderOthersCanEnterOrThatIsALink) {
    const TemporaryDirectory temp;
    tessary::testing::ScopedEnvironment environment("XDG_RUNTIME_DIR", nullptr);
    environment.set("TMPDIR", temp.path().string());
    // Has to be the same name that locate() derives, or the folder and the link prepared below
    // would not be in its way.
    const auto ours = temp / ("tessary-desktop-" + std::to_string(::geteuid()));

    std::filesystem::create_directory(ours);
    // An existing folder that others can enter is refused and the reason given; it is not quietly
    // narrowed and used.
    std::filesystem::permissions(ours, std::filesystem::perms::all);
    const auto open = SingleInstance::locate();
    EXPECT_FALSE(open.path);
    EXPECT_TRUE(open.problem.contains(QStringLiteral("other users"))) << open.problem.toStdString();

    // Frees the name, since a link cannot be created over an existing folder.
    std::filesystem::remove(ours);
    const TemporaryDirectory elsewhere;
    // The target is itself a private folder, so only the link can be the cause of the refusal.
    std::filesystem::create_directory_symlink(elsewhere.path(), ours);
    const auto linked = SingleInstance::locate();
    EXPECT_FALSE(linked.path);
    EXPECT_TRUE(linked.problem.contains(QStringLiteral("not a folder"))) << linked.problem.toStdString();
}

// --- Listening ---------------------------------------------------------------------

TEST(SingleInstanceServer, SocketIsForThisUserOnlyAndGoesWithTheServer) {
    TemporaryDirectory folder;
    SystemLogFake log;
    const QString path = socketIn(folder);
    {
        // Lives in an inner scope so that its destructor has run before the last check looks for
        // the socket file.
        SingleInstance instance(path, log);
        ASSERT_EQ(instance.listen(), SingleInstance::Listening::started);
        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        // Tests the group and other bits only; all six must be clear, whatever the owner may do.
        EXPECT_EQ(status.st_mode & 077, 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "tessary-desktop.socket"));
}

TEST(SingleInstanceServer, ASecondServerLeavesTheRunningOneAlone) {
    Listener first;
    ASSERT_EQ(first.instance.listen(), SingleInstance::Listening::started);
    {
        // Uses the path of the running server. Finding it alive must give anotherIsRunning, which
        // is a different outcome from failed, and must leave the socket file alone.
        SingleInstance second(socketIn(first.folder), first.log);
        EXPECT_EQ(second.listen(), SingleInstance::Listening::anotherIsRunning);
    }
    // The second one going did not take the first one's socket with it.
    EXPECT_EQ(sendRaw(socketIn(first.folder), InstanceMessage::encode({Kind::open, {}, {"/a.jpg"}})),
              InstanceMessage::acceptedReply);
    // Waited for separately, because the one-byte answer may reach the client before the signal
    // has been seen here.
    ASSERT_TRUE(waitFor([&] { return first.received.size() == 1; }));
}

TEST(SingleInstanceServer, ReplacesTheSocketOfAProgramThatEnded) {
    Listener listener;
    {
        // A socket file nobody listens on any more, as a crash leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Zeroed so that the path stays terminated: the memcpy below copies the characters without
        // their closing NUL.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketIn(listener.folder));
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        // bind creates the socket file, and closing the descriptor does not remove it. No listen
        // call is made, so connecting to it is refused just as with a program that has ended.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    ASSERT_EQ(listener.instance.listen(), SingleInstance::Listening::started);
    // A successful listen() alone would not show that the path leads to the new server, so a
    // message is sent through it.
    EXPECT_EQ(sendRaw(socketIn(listener.folder), InstanceMessage::encode({Kind::open, {}, {"/a.jpg"}})),
              InstanceMessage::acceptedReply);
}

TEST(SingleInstanceServer, LeavesAFileThatIsNotASocketInPlace) {
    Listener listener;
    // An ordinary file under the socket's name may belong to the user, so it must not be cleared
    // away like a dead socket. listen() fails, says so in the log and keeps the file.
    listener.folder.write("tessary-desktop.socket", "mine");
    EXPECT_EQ(listener.instance.listen(), SingleInstance::Listening::failed);
    EXPECT_TRUE(std::filesystem::exists(listener.folder / "tessary-desktop.socket"));
    EXPECT_TRUE(logHas(listener.log, QStringLiteral("Cannot listen")));
}

TEST(SingleInstanceServer, HandingOverWithNobodyListeningFails) {
    TemporaryDirectory folder;
    // The folder exists but holds no socket, so the result is false, meaning that nobody took the
    // files.
    EXPECT_FALSE(SingleInstance::handOver(socketIn(folder), {Kind::open, {}, {"/a.jpg"}}));
}

// --- Handing over from a second process ---------------------------------------------

TEST(SingleInstanceHandOver, ASecondProcessHandsItsFilesToTheRunningOne) {
    Listener listener;
    ASSERT_EQ(listener.instance.listen(), SingleInstance::Listening::started);
    // Three good paths mixed with three that must not cross. The good ones arrive in the order
    // sent, unsorted, and the log line has to name the number left out, 3.
    const QStringList paths{"/photos/b.jpg", QString::fromUtf8("/photos/été 2.jpg"),
                            "relative.jpg",  "file:///photos/c.jpg",
                            "--snapshot",    "/photos/a.jpg"};
    // 0 means the running program accepted the message, even though some of its paths were left
    // out.
    EXPECT_EQ(handOverFromAnotherProcess(socketIn(listener.folder), "service", "", paths), 0);
    ASSERT_TRUE(waitFor([&] { return listener.received.size() == 1; }));
    EXPECT_EQ(listener.received[0].kind, Kind::service);
    EXPECT_EQ(listener.received[0].paths,
              (QStringList{"/photos/b.jpg", QString::fromUtf8("/photos/été 2.jpg"), "/photos/a.jpg"}));
    EXPECT_TRUE(logHas(listener.log, QStringLiteral("Left out 3 of the paths")));
}

TEST(SingleInstanceHandOver, EachLaunchIsOneAnnouncementWithItsKindAndVariant) {
    Listener listener;
    ASSERT_EQ(listener.instance.listen(), SingleInstance::Listening::started);
    // Each call returns after its helper has ended, so the three messages are sent one after
    // another and the order checked below is fixed.
    EXPECT_EQ(handOverFromAnotherProcess(socketIn(listener.folder), "open", "", {"/a.jpg"}), 0);
    EXPECT_EQ(handOverFromAnotherProcess(socketIn(listener.folder), "quickAction", "hdr-merge", {"/b.jpg", "/c.jpg"}),
              0);
    // A launch without files still counts and arrives as an open with an empty list.
    EXPECT_EQ(handOverFromAnotherProcess(socketIn(listener.folder), "open", "", {}), 0);
    ASSERT_TRUE(waitFor([&] { return listener.received.size() == 3; }));
    // Gives an unwanted fourth announcement time to show up before the count is checked again.
    spin(std::chrono::milliseconds(50));
    ASSERT_EQ(listener.received.size(), 3u);
    EXPECT_EQ(listener.received[0], (InstanceRequest{Kind::open, {}, {"/a.jpg"}}));
    EXPECT_EQ(listener.received[1], (InstanceRequest{Kind::quickAction, "hdr-merge", {"/b.jpg", "/c.jpg"}}));
    EXPECT_EQ(listener.received[2], (InstanceRequest{Kind::open, {}, {}}));
}

TEST(SingleInstanceHandOver, ARefusedMessageIsNotTakenByTheSecondProcess) {
    Listener listener;
    ASSERT_EQ(listener.instance.listen(), SingleInstance::Listening::started);
    // The spaces make the variant name invalid. The server's log records the refusal, so the
    // message did travel, and the helper reports it with exit code 3.
    EXPECT_EQ(handOverFromAnotherProcess(socketIn(listener.folder), "quickAction", "not a variant", {"/a.jpg"}), 3);
    spin(std::chrono::milliseconds(50));
    EXPECT_TRUE(listener.received.empty());
    EXPECT_TRUE(logHas(listener.log, QStringLiteral("Refused a message")));
}

namespace {

// Raw bytes as they go over the socket, length prefix included.
struct WireCase {
    const char* name;
    QByteArray bytes;
};

class MalformedOnTheWire : public ::testing::TestWithParam<WireCase> {};

} // namespace

TEST_P(MalformedOnTheWire, IsRefusedLoggedAndAnnouncesNothing) {
    Listener listener;
    ASSERT_EQ(listener.instance.listen(), SingleInstance::Listening::started);
    // Expects a real refusal byte, not the 0 that sendRaw gives when the server closes silently.
    EXPECT_EQ(sendRaw(socketIn(listener.folder), GetParam().bytes), InstanceMessage::refusedReply);
    spin(std::chrono::milliseconds(30));
    EXPECT_TRUE(listener.received.empty());
    EXPECT_TRUE(logHas(listener.log, QStringLiteral("Refused a message from another launch")));
}

// framed("") is four zero bytes, a message with nothing in it. The over-long case announces
// 4294967295 bytes and sends two. The last case starts with a complete, valid message, yet the 8
// extra bytes behind it refuse the whole, so nothing is announced.
INSTANTIATE_TEST_SUITE_P(
    Bytes, MalformedOnTheWire,
    ::testing::Values(WireCase{"EmptyBody", framed("")},
                      WireCase{"LengthOverTheCap", QByteArray("\xff\xff\xff\xff", 4) + "{}"},
                      WireCase{"NotJSON", framed("open /a.jpg")},
                      WireCase{"BadVariant", framed(R"({"v":1,"kind":"quickAction","variant":"a b","paths":[]})")},
                      WireCase{"MoreBytesAfterTheMessage",
                               InstanceMessage::encode({Kind::open, {}, {"/a.jpg"}}) + "trailing"}),
    tessary::testing::CaseName());

TEST(SingleInstanceHandOver, AClientThatStopsHalfWayIsDroppedAfterTheTimeout) {
    TemporaryDirectory folder;
    SystemLogFake log;
    // A short limit of 200 ms keeps the test quick and well inside the ten seconds that sendRaw
    // waits for an answer.
    SingleInstance instance(socketIn(folder), log, nullptr, std::chrono::milliseconds(200));
    int received = 0;
    QObject::connect(&instance, &SingleInstance::received, [&] { ++received; });
    ASSERT_EQ(instance.listen(), SingleInstance::Listening::started);
    const QByteArray whole = InstanceMessage::encode({Kind::open, {}, {"/a.jpg"}});
    // The prefix promises the full body but its last three bytes never come. The client stays
    // connected, so it is the timeout and not a closed connection that ends the wait.
    EXPECT_EQ(sendRaw(socketIn(folder), whole.left(whole.size() - 3)), InstanceMessage::refusedReply);
    EXPECT_EQ(received, 0);
    EXPECT_TRUE(logHas(log, QStringLiteral("not sent whole in time")));
}

// The socket's folder and mode keep other users out; should they get in, the
// peer's user id is checked as well. Here the folder is opened to everyone
// on purpose and a child that became another user connects.
TEST(SingleInstanceHandOver, AConnectionFromAnotherUserIsRefusedAndLogged) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing to another user id needs root; run as root to check the peer check";
    Listener listener;
    ASSERT_EQ(listener.instance.listen(), SingleInstance::Listening::started);
    const QByteArray path = QFile::encodeName(socketIn(listener.folder));
    // 0711 lets others pass through the folder without listing it. Connecting to a Unix socket on
    // Linux also needs write permission on its file, hence 0666 below. With both opened, only the
    // check of the peer's user id is left to refuse.
    ASSERT_EQ(::chmod(listener.folder.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(path.constData(), 0666), 0);
    // Built before the fork, because the child must not allocate memory; it only reads these
    // buffers.
    const QByteArray message = InstanceMessage::encode({Kind::open, {}, {"/etc/shadow"}});
    constexpr uid_t otherUser = 65534;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // In the child, the groups are dropped before the user id, since after setuid it would no
    // longer have the right to change them.
    if (child == 0) {
        // Only async-signal-safe calls from here on. Exit 0: connected, sent,
        // and got no "accepted"; 10+: could not even try.
        if (::setgroups(0, nullptr) != 0 || ::setgid(otherUser) != 0 || ::setuid(otherUser) != 0) ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(11);
        (void)::send(fd, message.constData(), static_cast<std::size_t>(message.size()), MSG_NOSIGNAL);
        char reply = 0;
        // Blocks until the server answers or closes; a close gives 0 bytes and counts as not
        // accepted. Exit code 1 is kept for the one bad outcome, an accepted message.
        const ssize_t got = ::read(fd, &reply, 1);
        ::_exit(got == 1 && reply == InstanceMessage::acceptedReply ? 1 : 0);
    }
    int status = 0;
    // WNOHANG keeps this from blocking. The child waits for the server, which runs in this
    // thread's event loop, so a blocking waitpid would leave both waiting forever.
    ASSERT_TRUE(waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    // A child ended by a signal has no exit code, so this comes before reading one.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    spin(std::chrono::milliseconds(30));
    EXPECT_TRUE(listener.received.empty());
    EXPECT_TRUE(logHas(listener.log, QStringLiteral("Refused a connection from user id 65534")));
}
