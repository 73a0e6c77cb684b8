#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "QuillonApp/ViewModels/CopyOnWriteList.h"

namespace tessary::ui {
namespace {

using List = CopyOnWriteList<std::string>;
const std::vector<std::string> abc{"a", "b", "c"};

// --- A snapshot never changes ---------------------------------------------------

struct WriteCase {
    const char* name;
    std::function<void(List&)> write;
    std::vector<std::string> after;
};
void PrintTo(const WriteCase& writeCase, std::ostream* out) { *out << writeCase.name; }

class SnapshotUnderWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SnapshotUnderWrite, KeepsItsContentsWhileTheListTakesTheWrite) {
    List list(abc);
    const auto snapshot = list.snapshot();
    GetParam().write(list);
    EXPECT_EQ(*snapshot, abc);
    EXPECT_EQ(list.items(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    CopyOnWriteList, SnapshotUnderWrite,
    ::testing::Values(WriteCase{"ElementAssigned", [](List& l) { l[1] = "B"; }, {"a", "B", "c"}},
                      WriteCase{"ThroughIterator", [](List& l) { *l.begin() = "A"; }, {"A", "b", "c"}},
                      WriteCase{"Appended", [](List& l) { l.emplace_back("d"); }, {"a", "b", "c", "d"}},
                      WriteCase{"Erased", [](List& l) { std::erase_if(l.edit(), [](auto& s) { return s == "b"; }); },
                                {"a", "c"}},
                      WriteCase{"Cleared", [](List& l) { l.clear(); }, {}},
                      WriteCase{"Replaced", [](List& l) { l = std::vector<std::string>{"z"}; }, {"z"}}),
    [](const auto& writeCase) { return std::string(writeCase.param.name); });

// --- Copies only while a snapshot is held ----------------------------------------

TEST(CopyOnWriteList, WritesInPlaceWhenNoSnapshotIsHeld) {
    List list(abc);
    const std::vector<std::string>* block = &list.items();
    list[0] = "A";
    list.emplace_back("d");
    EXPECT_EQ(&list.items(), block);
    // Reads through a const list never copy, even while a snapshot is held.
    const auto snapshot = list.snapshot();
    const List& reader = list;
    EXPECT_EQ(reader[0], "A");
    EXPECT_EQ(&reader.items(), block);
}

// A block another thread has let go of is not written in place: the hand-over
// would rest on a fence a thread sanitizer cannot follow. The first write
// after a snapshot copies once; the writes after it are in place again.
TEST(CopyOnWriteList, CopiesOnceAfterASnapshotWasDroppedThenWritesInPlace) {
    List list(abc);
    const std::vector<std::string>* block = &list.items();
    std::vector<std::string> taken;
    std::thread holder([snapshot = list.snapshot(), &taken]() mutable {
        taken = *snapshot;
        snapshot.reset();
    });
    holder.join();
    list[2] = "C";
    EXPECT_EQ(taken, abc);
    EXPECT_NE(&list.items(), block);
    const std::vector<std::string>* copy = &list.items();
    list[1] = "B";
    EXPECT_EQ(&list.items(), copy);
    EXPECT_EQ(list.items(), (std::vector<std::string>{"a", "B", "C"}));
}

} // namespace
} // namespace tessary::ui
