// The drop zone's texts and states: which form shows, the chips, the sorted
// extension line, the targeted wording, and which dragged URLs count.
#include <gtest/gtest.h>

#include "QuillonApp/ViewModels/DropZoneState.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/CaseName.h"

namespace tessary::ui::testing {
namespace {

using tessary::testing::CaseName;
namespace fs = std::filesystem;

// One row for each preset the app starts with: what to select and every text the drop zone should
// then show.
struct VerticalCase {
    const char* name;
    // Passed straight to setSelectedPresetIndex, so the rows depend on the order of the presets:
    // 0, 1 and 2 must stay Estavue Pro, Gridforge Express and Castwell.
    std::int64_t index;
    const char* symbol;
    const char* presetName;
    QStringList chips;
    const char* more;
    const char* moreToolTip;
    // Holds the chips in their order and then the same names as the tooltip, so a change to one
    // column usually means a change to the others.
    const char* extensionLine;
    bool starter;
};

class DropZoneForVertical : public ::testing::TestWithParam<VerticalCase> {
protected:
    // A fixture member, so it outlives the view model that each test body launches from it. gtest
    // builds a new fixture for each case, so a selection made in one case can't reach the next.
    ViewModelHarness harness;
};

TEST_P(DropZoneForVertical, ShowsThePresetsNameSymbolAndExtensions) {
    const VerticalCase& c = GetParam();
    auto viewModel = harness.launch();
    // The preset must be selected before dropZoneState is called, because the state is worked out
    // from the view model at that call.
    viewModel->setSelectedPresetIndex(c.index);
    const DropZoneState state = dropZoneState(*viewModel);
    EXPECT_EQ(state.symbolName, QString::fromUtf8(c.symbol));
    EXPECT_EQ(state.presetName, QString::fromUtf8(c.presetName));
    EXPECT_EQ(state.chips, c.chips);
    EXPECT_EQ(state.moreChip, QString::fromUtf8(c.more));
    EXPECT_EQ(state.moreToolTip, QString::fromUtf8(c.moreToolTip));
    EXPECT_EQ(state.extensionLine, QString::fromUtf8(c.extensionLine));
    EXPECT_EQ(state.offersStarterMaterials, c.starter);
}

// The chips stop at five and the rest are counted. Gridforge has seven extensions, so PNG TGA EXR
// JPG TIFF are chips, JPEG and TIF go to the tooltip, and the chip reads "+ 2 more". The chips
// follow the preset's own order, while the left-out names are alphabetical.
INSTANTIATE_TEST_SUITE_P(
    DropZone, DropZoneForVertical,
    ::testing::Values(
        VerticalCase{"Estavue", 0, "building.2.crop.circle", "Estavue Pro",
                     {"JPG", "PNG", "TIFF", "HEIC", "DNG"}, "+ 6 more", "Also ARW CR2 CR3 JPEG NEF TIF",
                     "Estavue Pro \u00B7 JPG PNG TIFF HEIC DNG ARW CR2 CR3 JPEG NEF TIF", false},
        VerticalCase{"Gridforge", 1, "cube.transparent", "Gridforge Express",
                     {"PNG", "TGA", "EXR", "JPG", "TIFF"}, "+ 2 more", "Also JPEG TIF",
                     "Gridforge Express \u00B7 PNG TGA EXR JPG TIFF JPEG TIF", true},
        VerticalCase{"Castwell", 2, "waveform.badge.mic", "Castwell",
                     {"WAV", "MP3", "M4A", "FLAC", "AIFF"}, "+ 4 more", "Also AIF CAF MOV MP4",
                     "Castwell \u00B7 WAV MP3 M4A FLAC AIFF AIF CAF MOV MP4", false}),
    CaseName());

struct ChipsCase {
    const char* name;
    // A set, so the order written in a case doesn't matter: {"webp", "png"} is iterated as png,
    // webp. The extensions are lower case here, while the common list and the results are upper
    // case.
    std::set<std::string> extensions;
    QStringList common;
    QStringList shown;
    QStringList hidden;
    const char* more;
};

class DropZoneChips : public ::testing::TestWithParam<ChipsCase> {};

TEST_P(DropZoneChips, CommonOnesFirstThenTheRestAlphabeticallyAndACountOfTheLeftOut) {
    const ChipsCase& c = GetParam();
    // The limit is 3 here so that short lists can overflow it; the presets above show five.
    const SupportChips chips = supportChips(c.extensions, c.common, 3);
    EXPECT_EQ(chips.shown, c.shown);
    EXPECT_EQ(chips.hidden, c.hidden);
    // The count comes from the hidden list itself, so chip and tooltip can't disagree. A count of
    // zero must give an empty text, not "+ 0 more".
    EXPECT_EQ(moreChipText(chips.hidden.size()), QString::fromUtf8(c.more));
}

// In LeftOutSorted, WAV and E come first because they are common, A takes the third and last
// place, and B, C and D are left out, giving "+ 3 more". In CommonNotTakenAreSkipped, MP3 is
// common but not in the set, so it takes no place and WAV leads.
INSTANTIATE_TEST_SUITE_P(
    DropZone, DropZoneChips,
    ::testing::Values(
        ChipsCase{"None", {}, {"WAV"}, {}, {}, ""},
        ChipsCase{"FewerThanTheLimit", {"webp", "png"}, {}, {"PNG", "WEBP"}, {}, ""},
        ChipsCase{"CommonFirstInTheirOrder", {"aif", "mp3", "wav"}, {"WAV", "MP3"}, {"WAV", "MP3", "AIF"}, {}, ""},
        ChipsCase{"CommonNotTakenAreSkipped", {"b", "a", "wav"}, {"MP3", "WAV"}, {"WAV", "A", "B"}, {}, ""},
        ChipsCase{"OneLeftOut", {"d", "c", "b", "a"}, {}, {"A", "B", "C"}, {"D"}, "+ 1 more"},
        ChipsCase{"LeftOutSorted", {"a", "b", "c", "d", "e", "wav"}, {"WAV", "E"}, {"WAV", "E", "A"}, {"B", "C", "D"},
                  "+ 3 more"}),
    CaseName());

TEST(DropZoneExtensionLine, ListsEveryExtensionCommonFirst) {
    // With no extensions the separator and its trailing space still stand after the name.
    EXPECT_EQ(extensionLine(QStringLiteral("P"), {}), QStringLiteral("P \u00B7 "));
    EXPECT_EQ(extensionLine(QStringLiteral("P"), {"g", "f", "a"}), QStringLiteral("P \u00B7 A F G"));
    // The common names lead in their own order, WAV then F, and the rest follow alphabetically, A
    // then G. The line has no limit, unlike the chips.
    EXPECT_EQ(extensionLine(QStringLiteral("P"), {"g", "f", "a", "wav"}, {"WAV", "F"}), QStringLiteral("P \u00B7 WAV F A G"));
}

struct FormCase {
    const char* name;
    bool queued;
    bool targeted;
    // Decided by the queue alone: full while it is empty, compact once it holds an item.
    DropZoneState::Form form;
    const char* compactSymbol;
    const char* compactTitle;
};

class DropZoneForm : public ::testing::TestWithParam<FormCase> {
protected:
    ViewModelHarness harness;
};

TEST_P(DropZoneForm, FollowsTheQueueAndTheDrag) {
    const FormCase& c = GetParam();
    auto viewModel = harness.launch();
    // One item is enough to switch the form. The other cases keep the queue as launch leaves it,
    // which the full form expects to be empty.
    if (c.queued) viewModel->setQueueItems({item("a.jpg")});
    viewModel->setDropTargeted(c.targeted);
    const DropZoneState state = dropZoneState(*viewModel);
    EXPECT_EQ(state.form, c.form);
    EXPECT_EQ(state.targeted, c.targeted);
    // The compact symbol and title are checked in the full form too, so they must be filled in
    // whichever form shows.
    EXPECT_EQ(state.compactSymbolName, QString::fromUtf8(c.compactSymbol));
    EXPECT_EQ(state.compactTitle, QString::fromUtf8(c.compactTitle));
}

// All four combinations of queue and drag. They act independently: the queue picks the form, and
// the drag picks the symbol and wording.
INSTANTIATE_TEST_SUITE_P(
    DropZone, DropZoneForm,
    ::testing::Values(FormCase{"EmptyQueue", false, false, DropZoneState::Form::full, "plus.circle",
                               "Drop more files or folders here"},
                      FormCase{"EmptyQueueTargeted", false, true, DropZoneState::Form::full,
                               "arrow.down.circle.fill", "Release to add to the queue"},
                      FormCase{"Queued", true, false, DropZoneState::Form::compact, "plus.circle",
                               "Drop more files or folders here"},
                      FormCase{"QueuedTargeted", true, true, DropZoneState::Form::compact,
                               "arrow.down.circle.fill", "Release to add to the queue"}),
    CaseName());

struct UrlsCase {
    const char* name;
    QStringList urls;
    std::vector<fs::path> paths;
};

class DroppedUrls : public ::testing::TestWithParam<UrlsCase> {};

// The vectors are compared element by element, so order and duplicates both count: b.jpg dropped
// twice is expected twice.
TEST_P(DroppedUrls, OnlyLocalFilesInTheDragsOrder) {
    QList<QUrl> urls;
    for (const QString& text : GetParam().urls) urls << QUrl(text);
    EXPECT_EQ(localFilePaths(urls), GetParam().paths);
}

// A file URL counts when it has no host or names localhost; "server" is another machine, and
// "file:a.jpg" has no absolute path. Escapes are decoded, so %23 becomes "#" and %C3%A9 becomes
// "é"; an unescaped "#" would start a fragment and cut the path. The folder keeps its trailing
// slash, and fs::path treats "/Shoot" and "/Shoot/" as different.
INSTANTIATE_TEST_SUITE_P(
    DropZone, DroppedUrls,
    ::testing::Values(
        UrlsCase{"LocalFilesKeepTheirOrder",
                 {"file:///tmp/b.jpg", "file:///tmp/a.jpg", "file:///tmp/b.jpg"},
                 {"/tmp/b.jpg", "/tmp/a.jpg", "/tmp/b.jpg"}},
        UrlsCase{"FolderAsGiven", {"file:///home/ana/Shoot/"}, {"/home/ana/Shoot/"}},
        UrlsCase{"EscapesDecoded", {"file:///tmp/My%20House%23%C3%A9.jpg"}, {"/tmp/My House#\u00e9.jpg"}},
        UrlsCase{"Localhost", {"file://localhost/tmp/a.png"}, {"/tmp/a.png"}},
        UrlsCase{"RemoteRefused", {"https://example.com/a.jpg"}, {}},
        UrlsCase{"OtherHostRefused", {"file://server/share/a.jpg"}, {}},
        UrlsCase{"RelativeRefused", {"file:a.jpg"}, {}},
        UrlsCase{"MixedKeepsTheLocalOnes",
                 {"https://example.com/a.jpg", "file:///tmp/c.wav", "smb://nas/x.wav"},
                 {"/tmp/c.wav"}},
        UrlsCase{"Nothing", {}, {}}),
    CaseName());

} // namespace
} // namespace tessary::ui::testing
