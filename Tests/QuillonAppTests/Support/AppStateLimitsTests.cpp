// The stored state arrives as bytes from the user defaults, where it is one
// opaque value: the defaults' own limits do not reach inside it. A plain
// document loads; one far larger than any state, or nested far deeper, is
// refused, the deep one quickly and without building what it describes.
#include "QuillonApp/Support/AppSettingsStore.h"

#include "TestSupport/CaseName.h"
#include "TestSupport/PeakMemory.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace tessary::ui;

namespace {

QByteArray plainDocument() {
    PersistedState state;
    state.outputDirectoryPath = QStringLiteral("/home/u/Out");
    state.presetSettings = {{"com.quillon.castwell", {{"loudness", "-16"}}}};
    return *encodePersistedState(state);
}

// An unknown key, which the reader passes over, holding a quarter of a
// million levels of arrays.
QByteArray deeplyNested() {
    constexpr qsizetype levels = qsizetype{1} << 18;
    QByteArray text = plainDocument();
    text.chop(1);
    return text + ",\"extra\":" + QByteArray(levels, '[') + QByteArray(levels, ']') + "}";
}

// The plain document padded with white space past a megabyte.
QByteArray oversize() {
    QByteArray text = plainDocument();
    text.append(QByteArray((qsizetype{1} << 20) + 1 - text.size(), ' '));
    return text;
}

enum class Shape { normal, deepNest, oversize };

struct StateCase {
    const char* name;
    Shape shape;
};

void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }

class AppStateLimits : public ::testing::TestWithParam<StateCase> {};

TEST_P(AppStateLimits, LoadsPlainDocumentsAndRefusesDeepOrOversizeOnes) {
    switch (GetParam().shape) {
    case Shape::normal: EXPECT_TRUE(decodePersistedState(plainDocument()).has_value()); break;
    case Shape::oversize: EXPECT_FALSE(decodePersistedState(oversize()).has_value()); break;
    case Shape::deepNest: {
        const QByteArray text = deeplyNested();
        const tessary::testing::PeakMemory memory;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(decodePersistedState(text).has_value());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Built whole, the nest costs some 20 MB and a tenth of a second.
        EXPECT_LT(memory.addedMB(), 8.0);
        EXPECT_LT(took.count(), 0.05);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, AppStateLimits,
                         ::testing::Values(StateCase{"Normal", Shape::normal}, StateCase{"DeepNest", Shape::deepNest},
                                           StateCase{"Oversize", Shape::oversize}),
                         tessary::testing::CaseName());

} // namespace
