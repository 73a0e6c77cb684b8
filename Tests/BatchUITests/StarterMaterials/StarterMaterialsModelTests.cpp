/*
 * Drives StarterMaterialsModel over generated photos and a destination inside a temporary folder,
 * checking what it shows, when it installs and how it reports failure. The usual path is to write
 * photos, perhaps make some materials beforehand, build a model, call load() and pump the GUI
 * thread's events until the install has ended. Results are then read from three places: the
 * model's own state, the files in the destination, and the counters of the StarterGate that the
 * fixture's models share. Listeners are connected before load(), since the order of the changed
 * signals is part of what is checked. The later tests close a gate to hold a listing or an install
 * midway, so that other models can be loaded or destroyed meanwhile.
 */
#include "BatchUI/StarterMaterials/StarterMaterialsModel.h"
#include "BatchUITests/StarterMaterials/StarterFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace tessary;
using namespace tessary::ui;
using tessary::testing::processUntil;
using tessary::testing::StarterGate;
using tessary::testing::starterServices;
using tessary::testing::TemporaryDirectory;
using tessary::testing::writeStarterPhoto;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder and gate. The gate is handed to each model built by model(), so
// its counts add up over the models of one test, which is how a shared or repeated install shows.
class StarterMaterialsModelTest : public ::testing::Test {
protected:
    fs::path source() const { return folder / "photos"; }
    // Neither folder exists until something is installed, which lets a test occupy "Documents"
    // with a plain file first.
    fs::path destination() const { return folder / "Documents" / "Tessary Starter Materials"; }

    void writePhotos(const std::vector<std::string>& files) {
        for (const std::string& file : files) writeStarterPhoto(source() / file);
    }
    // The materials of those photos, made beforehand as an earlier install would.
    void install(const std::vector<std::string>& files) {
        // The photos go to a folder of their own, so source() stays as the test wrote it. The
        // engine is called directly rather than through the services, so gate->installs does not
        // count this install.
        TemporaryDirectory photos;
        for (const std::string& file : files) writeStarterPhoto(photos / file);
        StarterMaterials::install(photos.path(), destination(), tessary::testing::kStarterMapSize, {});
    }

    // With no value the model is told that no photos ship at all, which is a different case from a
    // path to a folder that does not exist.
    std::unique_ptr<StarterMaterialsModel> model(std::optional<fs::path> photoFolder) {
        return std::make_unique<StarterMaterialsModel>(QStringLiteral("Tessary"),
                                                       starterServices(std::move(photoFolder), destination(), gate));
    }
    std::unique_ptr<StarterMaterialsModel> model() { return model(source()); }

    // Loads and waits until the folders are listed and any install has ended.
    static void loadAndSettle(StarterMaterialsModel& m) {
        // The spy has to exist before load(). working() is already false before the listing
        // arrives, so without the wait for a first signal the loop would end at once. A failed
        // assertion returns from this helper only; the calling test carries on.
        QSignalSpy changed(&m, &StarterMaterialsModel::changed);
        m.load();
        ASSERT_TRUE(processUntil([&] { return !changed.isEmpty() && !m.working(); }));
    }

    // Keeps the model's order, so comparisons against this list check the sorting as well.
    static std::vector<std::string> materialNames(const StarterMaterialsModel& m) {
        std::vector<std::string> names;
        for (const auto& material : m.materials()) names.push_back(material.name);
        return names;
    }

    // Top level only, and a set because directory iteration has no fixed order. The iterator
    // throws if the destination was never made.
    std::set<std::string> folderEntries() const {
        std::set<std::string> entries;
        for (const auto& entry : fs::directory_iterator(destination())) entries.insert(entry.path().filename().string());
        return entries;
    }

    TemporaryDirectory folder;
    std::shared_ptr<StarterGate> gate = std::make_shared<StarterGate>();
};

// What the model showed at one changed signal: its progress, the photo in hand and how many
// materials it listed.
struct Step {
    int done;
    QString current;
    std::size_t materials;
    friend bool operator==(const Step&, const Step&) = default;
};

// gtest finds this by argument-dependent lookup, so it must stay in Step's namespace for failures
// to print readable steps.
void PrintTo(const Step& step, std::ostream* out) {
    *out << "{" << step.done << ", \"" << step.current.toStdString() << "\", " << step.materials << "}";
}

} // namespace

TEST_F(StarterMaterialsModelTest, AFreshModelTouchesNothing) {
    // Any service reached by the constructor or by the getters below fails the test by name; their
    // return values only satisfy the signatures.
    const auto asked = [](const char* what) { ADD_FAILURE() << what << " asked before load()"; };
    const StarterMaterialsModel m(QStringLiteral("Tessary"),
                                  {.sourceFolder = [&] { asked("sourceFolder"); return std::optional<fs::path>(); },
                                   .destination = [&](std::string_view) { asked("destination"); return fs::path(); },
                                   .photos = [&](const fs::path&) { asked("photos"); return std::vector<fs::path>(); },
                                   .installed = [&](const fs::path&) { asked("installed"); return std::vector<StarterMaterials::Material>(); },
                                   .isComplete = [&](const fs::path&, const fs::path&) { asked("isComplete"); return true; },
                                   .install = {}});
    EXPECT_EQ(m.folderName(), QStringLiteral("Tessary Starter Materials"));
    EXPECT_TRUE(m.destination().empty());
    EXPECT_TRUE(m.materials().empty());
    EXPECT_TRUE(m.names().isEmpty());
    EXPECT_FALSE(m.working());
    EXPECT_EQ(m.done(), 0);
    EXPECT_TRUE(m.current().isEmpty());
    EXPECT_FALSE(m.error());
}

TEST_F(StarterMaterialsModelTest, TheFolderIsNamedAfterTheApp) {
    // The folder name shown to the user and the one the engine builds its path from are obtained
    // separately, so this keeps the two equal.
    const StarterMaterialsModel::Services engine = StarterMaterialsModel::engineServices();
    EXPECT_EQ(QFile::decodeName(engine.destination("Tessary").filename().c_str()),
              StarterMaterialsModel(QStringLiteral("Tessary")).folderName());
    EXPECT_EQ(StarterMaterialsModel(QStringLiteral("Castwell")).folderName(), QStringLiteral("Castwell Starter Materials"));

    writePhotos({"Gravel.png"});
    const auto m = model();
    loadAndSettle(*m);
    EXPECT_EQ(m->destination(), destination());
}

TEST_F(StarterMaterialsModelTest, InstallReportsEveryPhotoInTurnAndEndsWithTheWholeSet) {
    writePhotos({"Wood_Planks.png", "Slate.png", "Gravel.png"});
    install({"Slate.png"}); // already made: skipped, but still counted
    const auto m = model();
    std::vector<Step> steps;
    std::vector<bool> workingSeen;
    // Signals are recorded from the first one on, but only those sent while working become steps;
    // the closing signal shows up in workingSeen alone.
    QObject::connect(m.get(), &StarterMaterialsModel::changed, [&] {
        workingSeen.push_back(m->working());
        if (m->working()) steps.push_back({m->done(), m->current(), m->materials().size()});
    });
    m->load();
    ASSERT_TRUE(processUntil([&] { return !workingSeen.empty() && !m->working(); }));

    EXPECT_EQ(m->names(), (QStringList{QStringLiteral("Gravel"), QStringLiteral("Slate"), QStringLiteral("Wood Planks")}));
    // The first step is the install starting; each report then lists what is finished so far.
    EXPECT_EQ(steps, (std::vector<Step>{{0, QString(), 1},
                                        {0, QStringLiteral("Gravel"), 1},
                                        {1, QStringLiteral("Slate"), 2},
                                        {2, QStringLiteral("Wood Planks"), 2},
                                        {3, QString(), 3}}));
    EXPECT_EQ(materialNames(*m), (std::vector<std::string>{"Gravel", "Slate", "Wood Planks"}));
    EXPECT_FALSE(m->error());
    EXPECT_EQ(gate->installs, 1);
    // Folders keep the photo's underscore, while the names shown have a space in its place.
    EXPECT_EQ(folderEntries(), (std::set<std::string>{"Gravel", "Slate", "Wood_Planks", "About these materials.txt"}));
}

TEST_F(StarterMaterialsModelTest, ACompleteSetStartsNoInstall) {
    writePhotos({"Gravel.png", "Slate.png"});
    install({"Gravel.png", "Slate.png"});
    const auto m = model();
    std::vector<bool> workingSeen;
    QObject::connect(m.get(), &StarterMaterialsModel::changed, [&] { workingSeen.push_back(m->working()); });
    loadAndSettle(*m);
    // Exactly one signal, sent with working() false: the model never passes through a working
    // state when nothing is left to make.
    EXPECT_EQ(workingSeen, std::vector<bool>{false});
    EXPECT_EQ(gate->installs, 0);
    // done() counts the progress of an install, not the materials found, so it stays 0 with two of
    // them listed.
    EXPECT_EQ(m->done(), 0);
    EXPECT_TRUE(m->current().isEmpty());
    EXPECT_EQ(materialNames(*m), (std::vector<std::string>{"Gravel", "Slate"}));
    EXPECT_FALSE(m->error());
}

TEST_F(StarterMaterialsModelTest, OnlyTheFirstLoadDoesAnything) {
    writePhotos({"Gravel.png"});
    const auto m = model();
    loadAndSettle(*m);
    ASSERT_EQ(gate->listings, 1);
    ASSERT_EQ(gate->installs, 1);
    // With Gravel gone from disk, a second load that looked again would find the set incomplete
    // and install. The name still listed at the end is the one the model kept from the first load.
    fs::remove_all(destination() / "Gravel");

    QSignalSpy changed(m.get(), &StarterMaterialsModel::changed);
    m->load();
    QCoreApplication::processEvents();
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(gate->listings, 1);
    EXPECT_EQ(gate->installs, 1);
    EXPECT_EQ(materialNames(*m), std::vector<std::string>{"Gravel"});
}

TEST_F(StarterMaterialsModelTest, AMaterialWithoutItsNormalOrRoughnessMapIsMadeAgain) {
    writePhotos({"Gravel.png", "Slate.png"});
    install({"Gravel.png", "Slate.png"});
    // The material's folder and its other maps stay, so a check for the folder alone would take
    // Slate for finished.
    fs::remove(destination() / "Slate" / "Slate_NormalGL.png");
    const auto m = model();
    loadAndSettle(*m);
    EXPECT_EQ(gate->installs, 1);
    EXPECT_TRUE(fs::exists(destination() / "Slate" / "Slate_NormalGL.png"));
    EXPECT_EQ(materialNames(*m), (std::vector<std::string>{"Gravel", "Slate"}));
}

// Without a usable photo folder nothing is made; what the folder holds is shown.
struct NoPhotosCase {
    const char* name;
    bool photoFolderGiven; // a folder named, but missing
    bool materialsPresent;
    // Expected from names(), which need not match materials(): with no photo folder the names come
    // from the materials found, but with a missing one they are empty even when two materials are
    // listed.
    QStringList names;
    std::optional<QString> error;
};

// The fixture already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class StarterMaterialsWithoutPhotos : public StarterMaterialsModelTest,
                                      public ::testing::WithParamInterface<NoPhotosCase> {};

TEST_P(StarterMaterialsWithoutPhotos, ShowsWhatIsThereAndMakesNothing) {
    const NoPhotosCase& c = GetParam();
    if (c.materialsPresent) install({"Gravel.png", "Red_Brick.png"});
    const auto m = model(c.photoFolderGiven ? std::optional<fs::path>(folder / "no-such-folder") : std::nullopt);
    loadAndSettle(*m);
    EXPECT_EQ(m->names(), c.names);
    EXPECT_EQ(m->materials().size(), c.materialsPresent ? 2U : 0U);
    EXPECT_EQ(m->error(), c.error);
    EXPECT_FALSE(m->working());
    EXPECT_EQ(gate->installs, 0);
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StarterMaterialsWithoutPhotos,
    ::testing::Values(
        NoPhotosCase{"NoPhotosShippedAndNoneMade", false, false, {}, StarterMaterialsModel::missingPhotosMessage()},
        NoPhotosCase{"NoPhotosShippedButMaterialsMade", false, true, {QStringLiteral("Gravel"), QStringLiteral("Red Brick")}, std::nullopt},
        NoPhotosCase{"PhotoFolderMissing", true, false, {}, std::nullopt},
        NoPhotosCase{"PhotoFolderMissingButMaterialsMade", true, true, {}, std::nullopt}),
    [](const ::testing::TestParamInfo<NoPhotosCase>& c) { return std::string(c.param.name); });

// The cases above compare against the same function and would pass with any wording, so the text
// itself is pinned here.
TEST_F(StarterMaterialsModelTest, TheMissingPhotosMessage) {
    EXPECT_EQ(StarterMaterialsModel::missingPhotosMessage(),
              QStringLiteral("The starter materials are missing from this copy of the app. Downloading it again puts them back."));
}

TEST_F(StarterMaterialsModelTest, APhotoThatCannotBeMadeIsReportedAndTheRestAreMade) {
    writePhotos({"1.png", "2.png", "4.png", "5.png"});
    // The .png name gets the file listed as a photo, and its content then fails to decode. It
    // sorts between good photos, so 4 and 5 show that the install goes on after a failure.
    folder.write("photos/3.png", "not a picture");
    const auto m = model();
    loadAndSettle(*m);
    ASSERT_TRUE(m->error());
    EXPECT_TRUE(m->error()->startsWith(QStringLiteral("Some materials could not be made: 3.png: "))) << m->error()->toStdString();
    EXPECT_EQ(materialNames(*m), (std::vector<std::string>{"1", "2", "4", "5"}));
    EXPECT_FALSE(m->working());
    // The failed photo counts as done too: five photos, four materials.
    EXPECT_EQ(m->done(), 5);
}

TEST_F(StarterMaterialsModelTest, AFolderThatCannotBeMadeIsReported) {
    writePhotos({"Gravel.png"});
    // A plain file now stands where the destination's parent folder belongs, so the destination
    // cannot be created.
    folder.write("Documents", "a file where the folder should be");
    const auto m = model();
    loadAndSettle(*m);
    ASSERT_TRUE(m->error());
    EXPECT_TRUE(m->error()->startsWith(QStringLiteral("Some materials could not be made: "))) << m->error()->toStdString();
    // Some reason has to follow the prefix; its wording is left open because it depends on the
    // system.
    EXPECT_GT(m->error()->size(), QStringLiteral("Some materials could not be made: ").size());
    EXPECT_TRUE(m->materials().empty());
    EXPECT_FALSE(m->working());
}

TEST_F(StarterMaterialsModelTest, AnInstallThatStopsKeepsWhatItFinished) {
    writePhotos({"1.png", "2.png", "3.png", "4.png"});
    auto services = starterServices(source(), destination(), gate);
    // Replaces the gated install, so the gate counts nothing here. It makes two of the four
    // materials with the real engine, reports 2 of 4 with "3" in hand, then throws; the
    // exception's text becomes the end of the model's message.
    services.install = [this](const fs::path&, const fs::path& to, int size, const StarterMaterials::Progress& progress)
        -> StarterMaterials::Installation {
        TemporaryDirectory firstTwo;
        for (const char* name : {"1.png", "2.png"}) fs::copy_file(source() / name, firstTwo / name);
        StarterMaterials::install(firstTwo.path(), to, size, {});
        progress(2, 4, "3");
        throw std::runtime_error("the disk is full");
    };
    const auto m = std::make_unique<StarterMaterialsModel>(QStringLiteral("Tessary"), std::move(services));
    loadAndSettle(*m);
    EXPECT_EQ(m->error(), QStringLiteral("Some materials could not be made: the disk is full"));
    EXPECT_EQ(materialNames(*m), (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(m->working());
}

TEST_F(StarterMaterialsModelTest, LooksMaterialsUpByTheirExactName) {
    writePhotos({"Red_Brick.png", "Slate.png"});
    const auto m = model();
    EXPECT_FALSE(m->material(QStringLiteral("Slate")));
    // One entry per changed signal. While done is 0 or 1 Slate is still waiting or being made, so
    // the lookup must fail; from 2 on it must succeed.
    std::vector<std::pair<int, bool>> slateFound; // done, found
    QObject::connect(m.get(), &StarterMaterialsModel::changed,
                     [&] { slateFound.emplace_back(m->done(), m->material(QStringLiteral("Slate")).has_value()); });
    loadAndSettle(*m);
    // Slate is the second photo: found once the report after it has arrived.
    for (const auto& [done, found] : slateFound) EXPECT_EQ(found, done >= 2) << "done " << done;

    const auto brick = m->material(QStringLiteral("Red Brick"));
    ASSERT_TRUE(brick);
    EXPECT_EQ(brick->folder, destination() / "Red_Brick");
    EXPECT_EQ(brick->maps.baseColor, destination() / "Red_Brick" / "Red_Brick_BaseColor.png");
    // The file's spelling, another case, a trailing space, a mere prefix and an empty name must
    // all miss.
    for (const char* other : {"Red_Brick", "red brick", "Red Brick ", "Bri", ""})
        EXPECT_FALSE(m->material(QString::fromUtf8(other))) << other;
}

TEST_F(StarterMaterialsModelTest, TwoModelsOfOneFolderShareOneInstallAndBothEndWhole) {
    writePhotos({"Gravel.png", "Red_Brick.png", "Slate.png"});
    gate->close();
    const auto first = model();
    const auto second = model();
    first->load();
    // The count rises before the install waits at the gate, so seeing 1 means it has really begun
    // and is held there. Only then is the second model loaded, which makes the overlap certain
    // rather than a matter of timing.
    ASSERT_TRUE(processUntil([&] { return first->working() && gate->installs == 1; }));
    second->load();
    ASSERT_TRUE(processUntil([&] { return second->working(); }));
    gate->open();
    ASSERT_TRUE(processUntil([&] { return !first->working() && !second->working(); }));

    EXPECT_EQ(gate->installs, 1);
    for (const auto* m : {first.get(), second.get()}) {
        // The streamed message is evaluated only when the check fails, so error() is dereferenced
        // only when it holds a value.
        EXPECT_FALSE(m->error()) << m->error()->toStdString();
        EXPECT_EQ(materialNames(*m), (std::vector<std::string>{"Gravel", "Red Brick", "Slate"}));
        EXPECT_EQ(m->done(), 3);
        EXPECT_TRUE(m->current().isEmpty());
    }
    EXPECT_EQ(folderEntries(), (std::set<std::string>{"Gravel", "Red_Brick", "Slate", "About these materials.txt"}));
}

TEST_F(StarterMaterialsModelTest, ASheetOpenedAgainDuringAnInstallFollowsIt) {
    writePhotos({"Gravel.png", "Slate.png"});
    gate->close();
    auto closed = model();
    closed->load();
    ASSERT_TRUE(processUntil([&] { return closed->working() && gate->installs == 1; }));
    // The model is destroyed while its install is held at the gate. The install's closure owns a
    // share of the gate, so it does not depend on the model for it.
    closed.reset(); // the sheet went away; its install goes on

    const auto reopened = model();
    reopened->load();
    ASSERT_TRUE(processUntil([&] { return reopened->working(); }));
    gate->open();
    ASSERT_TRUE(processUntil([&] { return !reopened->working(); }));
    EXPECT_EQ(gate->installs, 1);
    EXPECT_FALSE(reopened->error());
    EXPECT_EQ(materialNames(*reopened), (std::vector<std::string>{"Gravel", "Slate"}));
}

TEST_F(StarterMaterialsModelTest, AModelGoneBeforeItsListingArrivesStartsNothing) {
    writePhotos({"Gravel.png"});
    StarterMaterialsModel::Services services = starterServices(source(), destination(), gate);
    const auto listing = std::make_shared<StarterGate>();
    listing->close();
    // The capture copies the original function before the assignment replaces it; calling
    // services.photos from inside would not reach the real listing. A separate gate holds the
    // listing, leaving the install gate open.
    services.photos = [photos = services.photos, listing](const fs::path& folder) {
        listing->wait();
        return photos(folder);
    };
    auto gone = std::make_unique<StarterMaterialsModel>(QStringLiteral("Tessary"), std::move(services));
    gone->load();
    gone.reset(); // the sheet closed while its folders were being listed
    listing->open();
    // The order matters: the worker has to finish first, so that any answer it posts is already
    // queued when the events are delivered. A model wrongly started by it would then show in the
    // counts below.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(gate->listings, 1);
    EXPECT_EQ(gate->installs, 0); // its answer never reached a model to start one

    const auto next = model();
    loadAndSettle(*next);
    EXPECT_EQ(gate->installs, 1);
    EXPECT_EQ(materialNames(*next), std::vector<std::string>{"Gravel"});
}

TEST_F(StarterMaterialsModelTest, AnInstallThatEndedLeavesTheNextOneFreeToStart) {
    writePhotos({"Gravel.png"});
    const auto first = model();
    loadAndSettle(*first);
    // Makes the set incomplete again, so the second model has a reason to install. A count of 2
    // shows that it started its own install instead of joining the one that had ended, although
    // the first model still exists.
    fs::remove_all(destination() / "Gravel");
    const auto second = model();
    loadAndSettle(*second);
    EXPECT_EQ(gate->installs, 2);
    EXPECT_EQ(materialNames(*second), std::vector<std::string>{"Gravel"});
}
