// The names one session's outputs take: numbering of names taken earlier in
// the session, groups that share one number, and inputs never replaced.

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

#include "BatchCore/Engine/OutputNameClaims.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

struct NumberedCase {
    const char* name;
    const char* fileName;
    int number;
    const char* expected;
};
void PrintTo(const NumberedCase& c, std::ostream* os) { *os << c.name; }

class NumberedNames : public ::testing::TestWithParam<NumberedCase> {};

TEST_P(NumberedNames, NumberGoesBeforeTheExtension) {
    const NumberedCase& c = GetParam();
    EXPECT_EQ(OutputNameClaims::numbered(c.fileName, c.number), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NumberedNames,
    ::testing::Values(NumberedCase{"FirstKeepsItsName", "a.jpg", 1, "a.jpg"},
                      NumberedCase{"Second", "a.jpg", 2, "a (2).jpg"},
                      NumberedCase{"Tenth", "Print photo.v2.jpg", 10, "Print photo.v2 (10).jpg"},
                      NumberedCase{"MetaFileKeepsItsAssetExtension", "walk_Atlas.png.meta", 2,
                                   "walk_Atlas (2).png.meta"},
                      NumberedCase{"NoExtension", "notes", 3, "notes (3)"},
                      NumberedCase{"HiddenNameIsNoExtension", ".profile", 2, ".profile (2)"}),
    tessary::testing::CaseName());

class Claims : public ::testing::Test {
protected:
    // The handler is called outside the claims' lock, from every claiming thread.
    OutputNameClaims claims{[this](const std::string& warning) {
        const std::lock_guard guard(warningsMutex);
        warnings.push_back(warning);
    }};
    std::mutex warningsMutex;
    std::vector<std::string> warnings;
    TemporaryDirectory dir;
};

TEST_F(Claims, LaterWritersOfATakenNameGetTheNextNumberAndAWarningNamingBothItems) {
    const fs::path out = dir / "out" / "Print_Package" / "12 Oak St.jpg";
    EXPECT_EQ(claims.claim(out, "/in/a.jpg"), out);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(claims.claim(out, "/in/b.jpg"), dir / "out" / "Print_Package" / "12 Oak St (2).jpg");
    EXPECT_EQ(claims.claim(out, "/in/c.jpg"), dir / "out" / "Print_Package" / "12 Oak St (3).jpg");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "12 Oak St.jpg of b.jpg is also written by a.jpg; writing 12 Oak St (2).jpg instead");
    EXPECT_EQ(warnings[1], "12 Oak St.jpg of c.jpg is also written by a.jpg; writing 12 Oak St (3).jpg instead");
}

TEST_F(Claims, OtherSpellingsOfOneFileAreOneName) {
    EXPECT_EQ(claims.claim(dir / "out" / "a.png", "x.png"), dir / "out" / "a.png");
    EXPECT_EQ(claims.claim(dir / "out" / "." / "sub" / ".." / "a.png", "y.png").filename(), "a (2).png");
}

TEST_F(Claims, ItemsOfOneFileNameInTwoFoldersAreNamedByTheirPaths) {
    (void)claims.claim(dir / "out" / "walk_Atlas.png", "/art/hero/walk_01.png");
    (void)claims.claim(dir / "out" / "walk_Atlas.png", "/art/villain/walk_01.png");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "walk_Atlas.png of /art/villain/walk_01.png is also written by /art/hero/walk_01.png; "
                           "writing walk_Atlas (2).png instead");
}

TEST_F(Claims, FilesThatNameOneAnotherShareTheFirstNumberThatFreesThemAll) {
    const auto sheet = [&](int n) {
        return std::vector<fs::path>{OutputNameClaims::numberedPath(dir / "walk_Atlas.png", n),
                                     OutputNameClaims::numberedPath(dir / "walk_Atlas.json", n)};
    };
    // Only the data file's plain and second names are taken, yet both files move on together.
    (void)claims.claim(dir / "walk_Atlas.json", "a.png");
    (void)claims.claim(dir / "walk_Atlas.json", "b.png");
    EXPECT_EQ(claims.claim(sheet, "c.png"), 3);
    // The plain sheet name was never taken, so it is still free.
    EXPECT_EQ(claims.claim(dir / "walk_Atlas.png", "d.png"), dir / "walk_Atlas.png");
}

TEST_F(Claims, AnOutputThatWouldReplaceAnInputFails) {
    const fs::path input = dir.write("in/rock.png", "pixels");
    const fs::path link = dir / "in" / "rock-link.png";
    ASSERT_EQ(::link(input.c_str(), link.c_str()), 0);
    claims.protectInputs({input});
    for (const fs::path& destination : {input, link, dir / "in" / "." / "rock.png"}) {
        try {
            (void)claims.claim(destination, input);
            ADD_FAILURE() << destination << " was handed out";
        } catch (const OutputReplacesInputError& error) {
            EXPECT_NE(std::string(error.what()).find("rock.png"), std::string::npos) << error.what();
        }
    }
    // A refused name stays free: a later output may still use a name that is no input.
    EXPECT_EQ(claims.claim(dir / "out" / "rock.png", input), dir / "out" / "rock.png");
    EXPECT_EQ(tessary::testing::readFile(input), "pixels");
}

TEST_F(Claims, ConcurrentClaimsOfOneNameNeverShareAFile) {
    constexpr int threads = 8, perThread = 25;
    std::vector<std::vector<fs::path>> given(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) given[t].push_back(claims.claim(dir / "same.png", "x.png"));
        });
    for (auto& worker : workers) worker.join();
    std::set<fs::path> distinct;
    for (const auto& list : given) distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads * perThread));
    EXPECT_TRUE(distinct.contains(dir / "same.png"));
    EXPECT_TRUE(distinct.contains(dir / "same (200).png"));
}

} // namespace

// Items of a run finish in any order; names held for them first, in item
// order as the dry run numbers them, decide who gets which number.
TEST_F(Claims, ReservedNamesGoToTheirItemsWhicheverFinishesFirst) {
    const fs::path out = dir / "out" / "12 Oak St.jpg";
    const fs::path second = dir / "out" / "12 Oak St (2).jpg";
    claims.reserve(out, "/in/a.jpg");
    claims.reserve(second, "/in/b.jpg");
    EXPECT_EQ(claims.claim(out, "/in/b.jpg"), second); // b finishes first
    EXPECT_EQ(claims.claim(out, "/in/a.jpg"), out);
    // A third writer of the name, not in the plan, takes the next free one.
    EXPECT_EQ(claims.claim(out, "/in/c.jpg"), dir / "out" / "12 Oak St (3).jpg");
    // A name held already stays its holder's.
    claims.reserve(out, "/in/d.jpg");
    EXPECT_EQ(claims.claim(out, "/in/d.jpg"), dir / "out" / "12 Oak St (4).jpg");
}
