/*
 * Checks the menu entries that FileManagerActions writes for Nautilus, Dolphin and Nemo by running
 * them instead of only comparing their text. A parameterised fixture puts a recording shell script
 * into a folder with an awkward name, has the entries written for that program path, starts each
 * entry much as its file manager would, and compares the arguments that arrive with the selection.
 * The other tests look at the files themselves: their modes, their validity as desktop entries,
 * what is left out for a program path that a format cannot carry, and when an existing file is
 * written again.
 */
#include "QuillonApp/Support/FileManagerActions.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

using namespace tessary::ui;
using tessary::testing::TemporaryDirectory;

namespace {

namespace fs = std::filesystem;

// Passes the path on as bytes and lets Qt decode them as a file name, so a folder such as
// "Programmes été" keeps the name it has on disk.
QString q(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }

// What the file managers hand over: names with spaces, quotes, wildcards,
// shell syntax and a leading dash.
const QStringList selection{"/home/ana/My Photos/a b.jpg",         "/home/ana/it's \"here\".jpg", "/home/ana/*.jpg",
                            "/home/ana/$(touch pwned).jpg",        "/home/ana/`id`.jpg",          "/home/ana/-rf",
                            QString::fromUtf8("/home/ana/été.jpg")};

// A stand-in for tessary-desktop that writes the arguments it got, one
// NUL-terminated each, to $RECORD.
struct Recorder {
    // The program path is stored, since the entries must later be written for exactly this file.
    explicit Recorder(const TemporaryDirectory& root, const QString& folderName) {
        const fs::path folder = root / QFile::encodeName(folderName).toStdString();
        fs::create_directories(folder);
        program = folder / "tessary-desktop";
        // The script ends each argument with a NUL, the one byte an argument cannot contain, so
        // spaces and line breaks inside a name are never taken for a boundary.
        root.write(fs::relative(program, root.path()),
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$RECORD\"\n");
        fs::permissions(program, fs::perms(0755));
        record = root / "record";
    }

    // Runs `command` with `arguments`, the selection in the environment, and
    // returns what the stand-in received.
    QStringList run(const QString& command, const QStringList& arguments) const {
        // A record from an earlier run would otherwise pass for this one's if the program did not
        // start.
        fs::remove(record);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("RECORD", q(record));
        // Both variables hold one entry a line with a closing line break. No name in the selection
        // contains a line break, so here they describe the same files.
        environment.insert("NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", selection.join('\n') + '\n');
        QStringList uris;
        // toEncoded percent-encodes the path, "a b.jpg" becoming "a%20b.jpg", so the bytes are
        // plain ASCII and fromLatin1 loses nothing.
        for (const QString& path : selection) uris << QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
        environment.insert("NAUTILUS_SCRIPT_SELECTED_URIS", uris.join('\n') + '\n');
        process.setProcessEnvironment(environment);
        process.start(command, arguments);
        EXPECT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QFile file(q(record));
        // A shell can exit with 0 without having started the program. The marker cannot equal an
        // expected list, so the comparison fails with a readable value.
        if (!file.open(QIODevice::ReadOnly)) return {"<not started>"};
        QStringList got;
        // Arguments a and b split into "a", "b" and an empty piece; no arguments give an empty
        // file and a single empty piece. Dropping the last piece is right in both cases.
        for (const QByteArray& argument : file.readAll().split('\0')) got.append(QFile::decodeName(argument));
        got.removeLast(); // after the last NUL
        return got;
    }

    fs::path program;
    fs::path record;
};

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The Exec value of a key file's group, with the key file's escapes read.
QString execOf(const QString& text, const QString& group) {
    bool inGroup = false;
    for (const QString& line : text.split('\n')) {
        // Each group header switches the flag on or off, so an Exec key that belongs to another
        // group is passed over.
        if (line.startsWith('[')) inGroup = line == '[' + group + ']';
        if (inGroup && line.startsWith("Exec=")) {
            QString value;
            const QString raw = line.mid(5);
            // One pass from left to right, in which i moves past both characters of an escape. The
            // second backslash of a pair therefore cannot begin another escape: four backslashes
            // give two.
            for (qsizetype i = 0; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 1 < raw.size()) {
                    const QChar next = raw[++i];
                    value += next == 's' ? QChar(' ') : next == 'n' ? QChar('\n') : next == 't' ? QChar('\t') : next;
                } else {
                    value += raw[i];
                }
            }
            return value;
        }
    }
    // A missing file, group or key ends up here. The launch helper then runs an empty command, and
    // the test fails on "<not started>".
    return {};
}

// Runs an Exec line as a launcher does, through the shell's own parsing:
// the field codes become the files (%F) or a single % (%%).
QStringList launch(const Recorder& recorder, const QString& exec) {
    QString command;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] == '%' && i + 1 < exec.size()) {
            const QChar code = exec[++i];
            // The quoted "$@" gives one word for each file, and the shell does not parse the names
            // again. For a code other than F the character after the percent sign is put out,
            // which covers %%.
            command += code == 'F' ? QStringLiteral("\"$@\"") : QString(code);
        } else {
            command += exec[i];
        }
    }
    // The operand after the command string becomes $0, so the selection starts at $1. Without "sh"
    // there, the first file would be missing from "$@".
    return recorder.run("/bin/sh", QStringList{"-c", command, "sh"} + selection);
}

} // namespace

// --- Each action starts the program with exactly the selected files ---------------

namespace {

struct ProgramCase {
    const char* name;
    QString folder; // where tessary-desktop is installed
};

// The three tests on this fixture each take one entry and compare with the same expected list.
class FileManagerActionLaunch : public ::testing::TestWithParam<ProgramCase> {
protected:
    void SetUp() override {
        // The recorder comes first, because the path of its program is what refresh writes into
        // the entries.
        recorder = std::make_unique<Recorder>(root, GetParam().folder);
        problems = FileManagerActions(q(root / "data"), q(recorder->program)).refresh();
    }
    QString file(const char* relative) const { return q(root / "data" / relative); }

    TemporaryDirectory root;
    // A pointer, because the recorder takes its folder from the test parameter and can be built
    // only in SetUp.
    std::unique_ptr<Recorder> recorder;
    QStringList problems;
    // The two fixed arguments come ahead of the files, which follow in the order of the selection.
    const QStringList expected = QStringList{"--service", "--"} + selection;
};

} // namespace

// The script is started directly and without arguments, so it can learn the files only from the
// environment that the recorder sets. Starting it this way also needs its execute bits.
TEST_P(FileManagerActionLaunch, NautilusScriptReadsTheSelectionSafely) {
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    EXPECT_EQ(recorder->run(file("nautilus/scripts/Process with Tessary"), {}), expected);
}

// The program path has to survive two readings: execOf undoes the key file's escapes, then the
// launch helper resolves the percent codes and leaves the quotes to the shell.
TEST_P(FileManagerActionLaunch, DolphinServiceMenuQuotesTheProgramByDesktopEntryRules) {
    EXPECT_EQ(launch(*recorder,
                     execOf(readText(file("kio/servicemenus/tessary.desktop")), "Desktop Action processWithTessary")),
              expected);
}

TEST_P(FileManagerActionLaunch, NemoActionQuotesTheProgramByShellRules) {
    EXPECT_EQ(launch(*recorder, execOf(readText(file("nemo/actions/tessary.nemo_action")), "Nemo Action")), expected);
}

// No folder here has a percent sign: the Nemo action is not written for such a path, so its test
// could not pass. A test of its own covers that case further down.
INSTANTIATE_TEST_SUITE_P(ProgramFolders, FileManagerActionLaunch,
                         ::testing::Values(ProgramCase{"Plain", "opt/tessary/bin"},
                                           ProgramCase{"Spaces", "My Apps/Tessary 2"},
                                           ProgramCase{"SingleQuote", "Ana's apps"},
                                           ProgramCase{"DoubleQuote", "the \"apps\""},
                                           ProgramCase{"CommandSubstitution", "$(touch pwned)"},
                                           ProgramCase{"Backtick", "`id`"}, ProgramCase{"Backslash", "back\\slash"},
                                           ProgramCase{"Unicode", QString::fromUtf8("Programmes été")}),
                         tessary::testing::CaseName());

// --- The files themselves ---------------------------------------------------------------

TEST(FileManagerActions, ScriptAndServiceMenuAreExecutableTheNemoActionIsNot) {
    TemporaryDirectory root;
    ASSERT_TRUE(FileManagerActions(q(root / "data"), "/usr/bin/tessary-desktop").refresh().isEmpty());
    const auto mode = [&](const char* relative) {
        // The mask leaves out the set-id and sticky bits, so only the nine permission bits are
        // compared.
        return fs::status(root / "data" / relative).permissions() & fs::perms(0777);
    };
    EXPECT_EQ(mode("nautilus/scripts/Process with Tessary"), fs::perms(0755));
    EXPECT_EQ(mode("kio/servicemenus/tessary.desktop"), fs::perms(0755));
    EXPECT_EQ(mode("nemo/actions/tessary.nemo_action"), fs::perms(0644));
}

TEST(FileManagerActions, DolphinServiceMenuPassesDesktopFileValidateApartFromServiceMenuKeys) {
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed (Debian: desktop-file-utils)";
    TemporaryDirectory root;
    // The second path puts a space, double quotes, a dollar sign, backticks, a backslash and a
    // percent sign into one entry. Neither program is started; the path matters only as text.
    for (const QString& program :
         {QStringLiteral("/usr/bin/tessary-desktop"), QStringLiteral("/opt/My \"Apps\"/$x`y`\\z%/tessary-desktop")}) {
        ASSERT_TRUE(FileManagerActions(q(root / "data"), program).refresh().size() <= 1); // Nemo refuses the '%'
        QProcess process;
        process.start(validator, {q(root / "data/kio/servicemenus/tessary.desktop")});
        // The exit code is not looked at, since complaints about the Service type are expected.
        // The output lines decide.
        ASSERT_TRUE(process.waitForFinished(10000));
        // MimeType and Actions on a Type=Service entry are what makes it a
        // service menu; the validator knows launcher entries only.
        for (const QString& line : QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())
                                       .split('\n', Qt::SkipEmptyParts))
            EXPECT_TRUE(line.contains("but the type is \"Service\""))
                << line.toStdString() << " for " << program.toStdString();
    }
}

TEST(FileManagerActions, AProgramPathNoFormatCanCarryWritesNothingAndSaysWhy) {
    TemporaryDirectory root;
    // The first path contains a line break; the second is not absolute.
    for (const QString& program : {QStringLiteral("/opt/a\nb/tessary-desktop"), QStringLiteral("tessary-desktop")}) {
        const QStringList problems = FileManagerActions(q(root / "data"), program).refresh();
        // One problem stands for the whole call, not one for each entry.
        ASSERT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems[0].contains("not usable")) << problems[0].toStdString();
        // Not even the data folder may appear, so the path has to be judged before anything is
        // created.
        EXPECT_FALSE(fs::exists(root / "data"));
    }
}

TEST(FileManagerActions, APercentInThePathLeavesOutOnlyTheNemoAction) {
    TemporaryDirectory root;
    // The percent sign introduces a field code in an Exec line. One entry that cannot be written
    // must not hold back the other two.
    const QStringList problems = FileManagerActions(q(root / "data"), "/opt/100%/tessary-desktop").refresh();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].contains("Nemo")) << problems[0].toStdString();
    EXPECT_TRUE(fs::exists(root / "data/nautilus/scripts/Process with Tessary"));
    EXPECT_TRUE(fs::exists(root / "data/kio/servicemenus/tessary.desktop"));
    EXPECT_FALSE(fs::exists(root / "data/nemo/actions/tessary.nemo_action"));
}

// --- When they are written ----------------------------------------------------------------

TEST(FileManagerActions, AtStartOnlyMissingOrStaleFilesAreWrittenRefreshWritesAll) {
    TemporaryDirectory root;
    // This object is kept for the whole test while files are removed, changed and overwritten
    // behind its back, so it has to judge by what is on disk at each call.
    const FileManagerActions actions(q(root / "data"), "/usr/bin/tessary-desktop");
    const fs::path script = root / "data/nautilus/scripts/Process with Tessary";
    const fs::path menu = root / "data/kio/servicemenus/tessary.desktop";
    const fs::path nemo = root / "data/nemo/actions/tessary.nemo_action";
    // The inode shows whether a file was replaced even if its contents are the same. Zero stands
    // for a file that stat cannot find.
    const auto inode = [](const fs::path& path) {
        struct stat status {};

        return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    };

    ASSERT_TRUE(actions.writeMissingOrStale().isEmpty());
    ASSERT_TRUE(fs::exists(script) && fs::exists(menu) && fs::exists(nemo));
    const auto scriptInode = inode(script);
    const auto menuInode = inode(menu);

    // Up to date: left alone (an atomic write would give a new inode).
    fs::remove(nemo);
    // Takes the menu from 0755 to 0644. Its contents still match, so the mode alone must make it
    // count as stale.
    fs::permissions(menu, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    // One call has three outcomes: the script is kept, the Nemo action is made again and the menu
    // is replaced with its mode restored.
    ASSERT_TRUE(actions.writeMissingOrStale().isEmpty());
    EXPECT_EQ(inode(script), scriptInode);
    EXPECT_TRUE(fs::exists(nemo));
    EXPECT_NE(inode(menu), menuInode);
    EXPECT_EQ(fs::status(menu).permissions() & fs::perms(0777), fs::perms(0755));

    // Stale contents (another program path) are written again.
    FileManagerActions(q(root / "data"), "/opt/old/tessary-desktop").refresh();
    ASSERT_TRUE(actions.writeMissingOrStale().isEmpty());
    EXPECT_TRUE(readText(q(script)).contains("'/usr/bin/tessary-desktop'"));

    const auto before = inode(script);
    ASSERT_TRUE(actions.refresh().isEmpty());
    // With a write through a temporary file the old and the new file exist side by side for a
    // moment, so their inodes cannot be equal.
    EXPECT_NE(inode(script), before);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(script.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left beside";
}
