// The engines' table version follows the table's layout by itself: a program
// and a module whose tables differ in members or size never agree on it,
// whether or not anyone raised the revision.

#include "BatchPresets/Registry/EngineEntryPoints.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tessary {
namespace {

// Tables as a program and a module built from different sources might hold.
struct Table {
    std::uint32_t version = 0;
    int (*first)(int) = nullptr;
    void (*second)() = nullptr;
};
struct TableWithAMemberMore {
    std::uint32_t version = 0;
    int (*first)(int) = nullptr;
    void (*second)() = nullptr;
    bool (*third)() = nullptr;
};
struct TableWithAMemberLess {
    std::uint32_t version = 0;
    int (*first)(int) = nullptr;
};
// Same count, one member wider (a call turned into a std::function-like
// pair of pointers).
struct TableWithAWiderMember {
    std::uint32_t version = 0;
    int (*first)(int) = nullptr;
    struct {
        void (*call)() = nullptr;
        void* state = nullptr;
    } second;
};
// Calls grouped in a nested struct count as one member, their size in full.
struct TableWithAGroup {
    std::uint32_t version = 0;
    struct {
        int (*first)(int) = nullptr;
        void (*second)() = nullptr;
    } group;
};

TEST(EngineTableVersion, CountsTheMembersOfAnAggregate) {
    EXPECT_EQ(entry_table::memberCount<Table>(), 3u);
    EXPECT_EQ(entry_table::memberCount<TableWithAMemberMore>(), 4u);
    EXPECT_EQ(entry_table::memberCount<TableWithAMemberLess>(), 2u);
    EXPECT_EQ(entry_table::memberCount<TableWithAWiderMember>(), 3u);
    EXPECT_EQ(entry_table::memberCount<TableWithAGroup>(), 2u);
}

TEST(EngineTableVersion, ALayoutChangeWithoutARaiseGivesAnotherVersion) {
    constexpr std::uint32_t revision = 6;
    const std::uint32_t base = entry_table::version<Table>(revision);
    EXPECT_EQ(base, entry_table::version<Table>(revision)) << "the same table, the same version";
    EXPECT_NE(base, entry_table::version<TableWithAMemberMore>(revision));
    EXPECT_NE(base, entry_table::version<TableWithAMemberLess>(revision));
    EXPECT_NE(base, entry_table::version<TableWithAWiderMember>(revision));
    EXPECT_NE(base, entry_table::version<TableWithAGroup>(revision)) << "grouping calls changes the layout";
    EXPECT_NE(base, entry_table::version<Table>(revision + 1)) << "a raised revision alone changes it";
}

TEST(EngineTableVersion, TheRealTableCarriesItsRevisionAndLayout) {
    // Every member after the version is a call.
    const std::size_t calls = entry_table::memberCount<EngineEntryPoints>() - 1;
    EXPECT_EQ(sizeof(EngineEntryPoints), (calls + 1) * sizeof(void (*)()));
    EXPECT_EQ(kEngineEntryPointsVersion / 1'000'000, kEngineEntryPointsRevision);
    EXPECT_EQ(kEngineEntryPointsVersion % 1'000'000, (calls + 1) * 1'000 + sizeof(EngineEntryPoints));
    EXPECT_EQ(linkedEngineEntryPoints().version, kEngineEntryPointsVersion);
}

} // namespace
} // namespace tessary
