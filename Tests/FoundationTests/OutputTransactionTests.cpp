/*
 * Checks that files written with writeFileAtomically while an OutputTransaction is open stand or
 * go together. An open transaction is the current one of its thread, and committed files show up
 * in published(). It is settled by keep() or rollBack(), and one that ends without either is
 * rolled back. The tests compare the contents of a temporary folder, read through filesUnder, with
 * what it held before. Later tests bring in pool threads, commits that fail, and
 * rollBackAllOpen(), which reaches transactions of other threads.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/OutputTransaction.h"
#include "Foundation/Support/ThreadPool.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::readFile;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// Every file below `folder` (hidden ones too: a file kept aside must not be
// left behind), by relative path, with its contents.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // Folders are walked but not recorded, so a snapshot says nothing about an empty folder left
    // behind.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).string()] = readFile(entry.path());
    return files;
}

unsigned modeOf(const fs::path& file) {
    // Zeroed first, so a failed stat records a test failure and the function returns 0 rather than
    // garbage.
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    // st_mode also carries the file type; the mask keeps the permission bits with set-user-ID,
    // set-group-ID and sticky.
    return info.st_mode & 07777;
}

// The fault hook is process-wide: every test that sets it clears it again.
struct CommitFault {
    // The function gets the destination of a commit and returns an errno value to fail it with, or
    // 0 to let it through.
    explicit CommitFault(std::function<int(const fs::path&)> fault) { tessary::testing::setCommitFault(std::move(fault)); }
    ~CommitFault() { tessary::testing::setCommitFault({}); }
    // A copy would clear the hook when it is destroyed, while the first object still counts on it.
    CommitFault(const CommitFault&) = delete;
    CommitFault& operator=(const CommitFault&) = delete;
};

} // namespace

// One folder sees three writes, two new files and one replacement, and both ways of settling them
// are compared with the same starting state.
TEST(OutputTransactionTest, KeptFilesStandAndRolledBackOnesGoWithReplacedFilesPutBack) {
    struct Case {
        const char* name;
        bool keep;
    };
    for (const Case& c : {Case{"keep", true}, Case{"roll back", false}}) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        dir.write("old.txt", "old contents");
        fs::create_directories(dir / "sub");
        // Taken after old.txt is written and before the transaction opens, so it is exactly what a
        // roll-back has to restore.
        const auto before = filesUnder(dir.path());
        std::vector<fs::path> removed;
        {
            OutputTransaction transaction;
            EXPECT_EQ(OutputTransaction::current(), &transaction);
            writeFileAtomically(dir / "new.txt", std::string_view("new"));
            writeFileAtomically(dir / "sub" / "deep.txt", std::string_view("deep"));
            writeFileAtomically(dir / "old.txt", std::string_view("replacement"));
            // Published paths come in the order of writing, and a replaced file is listed like a
            // new one.
            EXPECT_EQ(transaction.published(),
                      (std::vector<fs::path>{dir / "new.txt", dir / "sub" / "deep.txt", dir / "old.txt"}));
            if (c.keep)
                transaction.keep();
            else
                removed = transaction.rollBack();
        }
        EXPECT_EQ(OutputTransaction::current(), nullptr);
        if (c.keep) {
            EXPECT_EQ(filesUnder(dir.path()), (std::map<std::string, std::string>{
                                                  {"new.txt", "new"}, {"old.txt", "replacement"}, {"sub/deep.txt", "deep"}}));
        } else {
            EXPECT_EQ(filesUnder(dir.path()), before);
            // Only the new files count as removed; the replaced one came back.
            EXPECT_EQ(removed, (std::vector<fs::path>{dir / "sub" / "deep.txt", dir / "new.txt"}));
        }
    }
}

TEST(OutputTransactionTest, ATransactionNeverKeptIsRolledBackWhenItEnds) {
    TemporaryDirectory dir;
    {
        // Neither keep() nor rollBack() is called, so the destructor alone has to take a.txt away.
        OutputTransaction transaction;
        writeFileAtomically(dir / "a.txt", std::string_view("a"));
    }
    EXPECT_TRUE(filesUnder(dir.path()).empty());
}

TEST(OutputTransactionTest, AReplacedFileComesBackByteForByteWithItsPermissions) {
    TemporaryDirectory dir;
    std::string original;
    // As 7 and 256 share no factor, the pattern runs through all 256 byte values before repeating,
    // zero and line ends included. For example, i = 37 gives 259 % 256 = 3. A restore that treated
    // the contents as text would show up.
    for (int i = 0; i < 70000; ++i) original += static_cast<char>(i * 7 % 256);
    const fs::path photo = dir.write("photo.jpg", original);
    fs::permissions(photo, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    {
        OutputTransaction transaction;
        writeFileAtomically(photo, std::string_view("not a photo"));
        fs::permissions(photo, fs::perms::all); // what the new file has must not stick
        // The result lists removed files only; the photo was put back, so it is empty.
        EXPECT_TRUE(transaction.rollBack().empty());
    }
    EXPECT_EQ(filesUnder(dir.path()), (std::map<std::string, std::string>{{"photo.jpg", original}}));
    EXPECT_EQ(modeOf(photo), 0640u);
}

TEST(OutputTransactionTest, AFileWrittenTwiceEndsAsItBegan) {
    // The state to return to is the one before the first write. If the second write set aside
    // "first" as the old contents, a roll-back would bring that back instead of "before" or no
    // file.
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "a file was there" : "no file was there");
        TemporaryDirectory dir;
        if (existed) dir.write("twice.txt", "before");
        const auto before = filesUnder(dir.path());
        {
            OutputTransaction transaction;
            writeFileAtomically(dir / "twice.txt", std::string_view("first"));
            writeFileAtomically(dir / "twice.txt", std::string_view("second"));
            // Two writes to one path give a single entry.
            EXPECT_EQ(transaction.published(), std::vector<fs::path>{dir / "twice.txt"});
            transaction.rollBack();
        }
        EXPECT_EQ(filesUnder(dir.path()), before);

        // Kept, the second writing stands and nothing is left aside.
        {
            OutputTransaction transaction;
            writeFileAtomically(dir / "twice.txt", std::string_view("first"));
            writeFileAtomically(dir / "twice.txt", std::string_view("second"));
            transaction.keep();
        }
        EXPECT_EQ(filesUnder(dir.path()), (std::map<std::string, std::string>{{"twice.txt", "second"}}));
    }
}

TEST(OutputTransactionTest, FilesCommittedByPoolHelpersBelongToTheCallersTransaction) {
    ThreadPool& pool = ThreadPool::shared();
    if (pool.threads() < 2) GTEST_SKIP() << "the pool has no helper on this machine";
    TemporaryDirectory dir;
    constexpr int kPieces = 8;
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::thread::id> threads;
    // Run at the start of each piece. Waiting releases the mutex, so another thread can enter and
    // add its id, which ends the wait for both. If none comes within ten seconds the piece goes
    // on, and the check on threads.size() below fails instead of the test hanging.
    const auto tookPart = [&] {
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        changed.notify_all();
        // Held until a second thread has a piece, so a helper surely writes.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return threads.size() >= 2; });
    };
    {
        OutputTransaction transaction;
        pool.forEachPiece(kPieces, 2, [&](int piece) {
            tookPart();
            writeFileAtomically(dir / fmt::format("piece{}.txt", piece), std::string_view("x"));
        });
        ThreadPool::Group group(pool, 1, 4);
        // The task number is captured by value, since the loop variable has moved on or gone by
        // the time a task may run.
        for (int task = 0; task < 3; ++task)
            group.run([&, task] { writeFileAtomically(dir / fmt::format("task{}.txt", task), std::string_view("y")); });
        // All tasks must have finished before the files are counted; otherwise a late commit could
        // be missed.
        group.wait();
        // 8 pieces and 3 tasks make 11 files. All are new, so the roll-back below reports the same
        // 11 as removed.
        EXPECT_EQ(transaction.published().size(), static_cast<std::size_t>(kPieces + 3));
        EXPECT_EQ(transaction.rollBack().size(), static_cast<std::size_t>(kPieces + 3));
    }
    EXPECT_GE(threads.size(), 2u);
    EXPECT_TRUE(filesUnder(dir.path()).empty());

    // A helper's own transaction state is back to none afterwards: a file a
    // later loop without a transaction writes is nobody's.
    pool.forEachPiece(kPieces, 2, [&](int piece) {
        EXPECT_EQ(OutputTransaction::current(), nullptr);
        writeFileAtomically(dir / fmt::format("free{}.txt", piece), std::string_view("z"));
    });
    EXPECT_EQ(filesUnder(dir.path()).size(), static_cast<std::size_t>(kPieces));
}

TEST(OutputTransactionTest, AFailingCommitLeavesNoTraceAndTheDestinationAsItWas) {
    struct Case {
        const char* name;
        bool existed;
    };
    for (const Case& c : {Case{"new file", false}, Case{"replacing a file", true}}) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        if (c.existed) dir.write("out.png", "earlier output");
        dir.write("other.png", "other");
        const auto before = filesUnder(dir.path());
        // Fails only the commit to out.png, with a full disk as the reason; free.png and any other
        // file pass.
        const CommitFault fault([&](const fs::path& destination) { return destination == dir / "out.png" ? ENOSPC : 0; });
        OutputTransaction transaction;
        writeFileAtomically(dir / "free.png", std::string_view("written"));
        try {
            writeFileAtomically(dir / "out.png", std::string_view("never"));
            ADD_FAILURE() << "the commit went through";
        } catch (const fs::filesystem_error& error) {
            // The error has to carry the code from the hook and name the destination, not the
            // temporary file behind it.
            EXPECT_EQ(error.code(), std::error_code(ENOSPC, std::generic_category()));
            EXPECT_EQ(error.path1(), dir / "out.png");
        }
        // The failed file never enters the list, yet the transaction stays usable and still undoes
        // free.png.
        EXPECT_EQ(transaction.published(), std::vector<fs::path>{dir / "free.png"});
        transaction.rollBack();
        EXPECT_EQ(filesUnder(dir.path()), before);
    }
}

TEST(OutputTransactionTest, ARenameTheFileSystemRefusesIsForgottenAndWhatWasThereStays) {
    TemporaryDirectory dir;
    fs::create_directories(dir / "taken.png"); // an empty folder where the file would go
    OutputTransaction transaction;
    // A regular file cannot be renamed over a folder, so this commit fails in the file system
    // itself, without the fault hook.
    EXPECT_THROW(writeFileAtomically(dir / "taken.png", std::string_view("x")), fs::filesystem_error);
    EXPECT_TRUE(transaction.published().empty());
    transaction.rollBack();
    EXPECT_TRUE(fs::is_directory(dir / "taken.png"));
    EXPECT_TRUE(filesUnder(dir.path()).empty());
}

TEST(OutputTransactionTest, RollBackAllOpenTakesBackEveryThreadsTransaction) {
    TemporaryDirectory dir;
    dir.write("shared.txt", "before");
    std::mutex mutex;
    std::condition_variable changed;
    int written = 0;
    bool rolledBack = false;
    // Each thread owns a transaction on its own stack and holds it open at the wait until the main
    // thread has rolled everything back. Only item 0 touches shared.txt, so the two never compete
    // for one destination.
    const auto item = [&](int n) {
        OutputTransaction transaction;
        writeFileAtomically(dir / fmt::format("item{}.txt", n), std::string_view("mine"));
        if (n == 0) writeFileAtomically(dir / "shared.txt", std::string_view("after"));
        std::unique_lock lock(mutex);
        ++written;
        changed.notify_all();
        changed.wait(lock, [&] { return rolledBack; });
        lock.unlock();
        // The process was stopping: keeping now changes nothing.
        transaction.keep();
    };
    std::jthread first(item, 0);
    std::jthread second(item, 1);
    {
        std::unique_lock lock(mutex);
        // Both threads have finished their writes once the count is 2, so the roll-back cannot
        // overtake one of them.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return written == 2; }));
    }
    OutputTransaction::rollBackAllOpen();
    EXPECT_EQ(filesUnder(dir.path()), (std::map<std::string, std::string>{{"shared.txt", "before"}}));
    {
        // The flag is set under the mutex, so a thread cannot check it, find it false and then
        // miss the notification before it sleeps.
        const std::lock_guard lock(mutex);
        rolledBack = true;
        changed.notify_all();
    }
    // Joined first, so that both late keep() calls and both destructors have run when the folder
    // is checked again.
    first.join();
    second.join();
    EXPECT_EQ(filesUnder(dir.path()), (std::map<std::string, std::string>{{"shared.txt", "before"}}));
}
