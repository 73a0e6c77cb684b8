/*
 * Checks when FileDescriptor closes what it owns, by saving the raw number and asking the system
 * about it after the owner has moved, released, closed or ended.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>

#include "Foundation/Support/FileDescriptor.h"

using tessary::FileDescriptor;

namespace {

// F_GETFD fails for a number that is not open. The answer holds only until another open reuses
// that number, so check before opening more.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

} // namespace

TEST(FileDescriptorTest, ClosesWhatItHoldsWhenItGoes) {
    int fd = -1;
    {
        const FileDescriptor owner(openNull());
        fd = owner.get();
        ASSERT_TRUE(owner.valid());
        ASSERT_TRUE(isOpen(fd));
    }
    EXPECT_FALSE(isOpen(fd));
}

TEST(FileDescriptorTest, MovingHandsTheDescriptorOverAndClosesTheReplacedOne) {
    FileDescriptor first(openNull());
    FileDescriptor second(openNull());
    const int kept = first.get();
    const int replaced = second.get();
    // Assignment must close the target's old descriptor, or it would leak.
    second = std::move(first);
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), kept);
    EXPECT_TRUE(isOpen(kept));
    EXPECT_FALSE(isOpen(replaced));

    FileDescriptor third(std::move(second));
    EXPECT_FALSE(second.valid());
    EXPECT_EQ(third.get(), kept);
}

TEST(FileDescriptorTest, ReleaseGivesUpWithoutClosing) {
    FileDescriptor owner(openNull());
    const int fd = owner.release();
    EXPECT_FALSE(owner.valid());
    EXPECT_TRUE(isOpen(fd));
    ::close(fd);
}

TEST(FileDescriptorTest, CloseReportsCloseErrorsAndIsFineWhenEmpty) {
    FileDescriptor owner(openNull());
    const int fd = owner.get();
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(owner.valid());
    EXPECT_FALSE(isOpen(fd));
    // The second close finds nothing held and returns 0, not EBADF.
    EXPECT_EQ(owner.close(), 0);

    // A number no descriptor uses: close() fails with EBADF.
    FileDescriptor bogus(1 << 20);
    EXPECT_EQ(bogus.close(), EBADF);
}
