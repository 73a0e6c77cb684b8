// The queue on its own, without the rest of the view model: every kind of
// change announces exactly the stretches it touched, named by place and item,
// at the moment a list of the queue needs them; the results and the
// selection leave with their items; a snapshot never sees a later write.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BatchUITests/Support/QtPrinters.h"
#include "QuillonApp/ViewModels/QueueModel.h"
#include "TestSupport/CaseName.h"

namespace tessary::ui {
namespace {

namespace fs = std::filesystem;

// "b.jpg" is Pending; a leading "*" makes it Processing, "+" Completed.
BatchItem item(std::string name) {
    ProcessingStatus status = ProcessingStatus::pending;
    if (name.front() == '*') status = ProcessingStatus::processing;
    if (name.front() == '+') status = ProcessingStatus::completed;
    if (status != ProcessingStatus::pending) name.erase(0, 1);
    BatchItem made(fs::path("/queue") / name);
    made.status = status;
    return made;
}

std::vector<BatchItem> items(const std::vector<std::string>& names) {
    std::vector<BatchItem> made;
    for (const std::string& name : names) made.push_back(item(name));
    return made;
}

// The queue, and its signals as text in the order sent, each stretch with
// its places and the names of its items ("about 1-2 b,c (5)"), and with the
// queue's size when it came.
struct Scene {
    explicit Scene(const std::vector<std::string>& names = {}) {
        model.setItems(items(names));
        name(model.items());
        QObject::connect(&model, &QueueModel::rowsInserted, [this](const QueueStretch& rows) {
            record("insert " + text(rows));
        });
        QObject::connect(&model, &QueueModel::rowsAboutToBeRemoved,
                         [this](const QueueStretches& rows) { record("about " + text(rows)); });
        QObject::connect(&model, &QueueModel::rowsRemoved,
                         [this](const QueueStretches& rows) { record("removed " + text(rows)); });
        QObject::connect(&model, &QueueModel::rowsChanged,
                         [this](const QueueStretches& rows) { record("change " + text(rows)); });
        QObject::connect(&model, &QueueModel::itemsChanged, [this] { record("items"); });
        QObject::connect(&model, &QueueModel::outputsChanged, [this] { record("outputs"); });
        QObject::connect(&model, &QueueModel::durationsChanged, [this] { record("durations"); });
        QObject::connect(&model, &QueueModel::selectionChanged, [this] { record("selection"); });
    }

    void name(const std::vector<BatchItem>& added) {
        for (const BatchItem& queued : added) names[queued.id] = queued.sourcePath.filename().string();
    }
    const UUID& id(const std::string& fileName) const {
        for (const auto& [id, named] : names)
            if (named == fileName) return id;
        throw std::out_of_range(fileName);
    }
    std::string text(const QueueStretch& rows) const {
        std::string ids;
        for (const UUID& id : rows.ids) ids += (ids.empty() ? "" : ",") + names.at(id).substr(0, 1);
        return fmt::format("{}-{} {}", rows.first, rows.last(), ids);
    }
    std::string text(const QueueStretches& stretches) const {
        std::string joined;
        for (const QueueStretch& rows : stretches) joined += (joined.empty() ? "" : " ") + text(rows);
        return joined;
    }
    void record(const std::string& event) { events.push_back(fmt::format("{} ({})", event, model.items().size())); }
    std::vector<std::string> queued() const {
        std::vector<std::string> left;
        for (const BatchItem& queued : model.items()) left.push_back(queued.sourcePath.filename().string());
        return left;
    }

    QueueModel model;
    std::map<UUID, std::string> names;
    std::vector<std::string> events;
};

struct ChangeCase {
    const char* name;
    std::vector<std::string> queue;
    std::function<void(Scene&)> change;
    std::vector<std::string> events;
    std::vector<std::string> left;
};

class QueueModelChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(QueueModelChanges, AnnounceTheStretchesTouchedWhenAListNeedsThem) {
    Scene scene(GetParam().queue);
    GetParam().change(scene);
    EXPECT_EQ(scene.events, GetParam().events);
    EXPECT_EQ(scene.queued(), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Queue, QueueModelChanges,
    ::testing::Values(
        // Removals name the places before the items go, and the sizes show
        // the list sees them before and after.
        ChangeCase{"scatteredRemoval", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"},
                   [](Scene& s) {
                       EXPECT_EQ(s.model.removeWhere([&](const BatchItem& i) { return i.id != s.id("a.jpg") && i.id != s.id("c.jpg"); }), 3u);
                   },
                   {"about 1-1 b 3-4 d,e (5)", "removed 1-1 b 3-4 d,e (2)", "items (2)"},
                   {"a.jpg", "c.jpg"}},
        ChangeCase{"removalOfNothing", {"a.jpg", "b.jpg"},
                   [](Scene& s) { EXPECT_EQ(s.model.removeWhere([](const BatchItem&) { return false; }), 0u); },
                   {},
                   {"a.jpg", "b.jpg"}},
        // An item being processed stays; unknown ids are passed over.
        ChangeCase{"removeByIdKeepsTheOneProcessing", {"a.jpg", "*b.jpg", "c.jpg", "d.jpg"},
                   [](Scene& s) {
                       EXPECT_TRUE(s.model.remove({s.id("a.jpg"), s.id("b.jpg"), s.id("c.jpg"), UUID::random()}));
                   },
                   {"about 0-0 a 2-2 c (4)", "removed 0-0 a 2-2 c (2)", "items (2)", "outputs (2)", "durations (2)",
                    "selection (2)"},
                   {"b.jpg", "d.jpg"}},
        ChangeCase{"removeOnlyTheOneProcessing", {"a.jpg", "*b.jpg"},
                   [](Scene& s) { EXPECT_FALSE(s.model.remove({s.id("b.jpg")})); },
                   {},
                   {"a.jpg", "b.jpg"}},
        ChangeCase{"wholesaleReplacement", {"a.jpg", "b.jpg", "c.jpg"},
                   [](Scene& s) {
                       std::vector<BatchItem> next = items({"x.jpg", "y.jpg"});
                       s.name(next);
                       s.model.setItems(std::move(next));
                   },
                   {"about 0-2 a,b,c (3)", "removed 0-2 a,b,c (0)", "insert 0-1 x,y (2)", "items (2)"},
                   {"x.jpg", "y.jpg"}},
        ChangeCase{"appendAtTheEnd", {"a.jpg", "b.jpg", "c.jpg"},
                   [](Scene& s) {
                       std::vector<BatchItem> next = items({"d.jpg", "e.jpg"});
                       s.name(next);
                       s.model.append(std::move(next));
                       s.model.append({});
                   },
                   {"insert 3-4 d,e (5)", "items (5)"},
                   {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}},
        // Writes in place, announced once, in stretches whatever the order.
        ChangeCase{"writesInPlace", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"},
                   [](Scene& s) {
                       for (const std::size_t place : {4u, 1u, 2u, 1u}) s.model.itemAt(place).progress = 0.5;
                       s.model.announce({.rows = {4, 1, 2, 1}, .items = true});
                   },
                   {"change 1-2 b,c 4-4 e (5)", "items (5)"},
                   {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}},
        // Only the items whose outputs differ are announced, either way.
        ChangeCase{"outputsThatDiffer", {"+a.jpg", "+b.jpg", "+c.jpg"},
                   [](Scene& s) {
                       s.model.putOutputs(s.id("a.jpg"), {"/out/a.jpg"});
                       s.model.putOutputs(s.id("c.jpg"), {"/out/c.jpg"});
                       s.model.setOutputs({{s.id("a.jpg"), {"/out/a.jpg"}}, {s.id("b.jpg"), {"/out/b.jpg"}}});
                   },
                   {"change 1-2 b,c (3)", "outputs (3)"},
                   {"a.jpg", "b.jpg", "c.jpg"}},
        ChangeCase{"clearAll", {"a.jpg", "b.jpg"}, [](Scene& s) { s.model.clear(); },
                   {"about 0-1 a,b (2)", "removed 0-1 a,b (0)", "items (0)", "outputs (0)", "durations (0)",
                    "selection (0)"},
                   {}}),
    tessary::testing::CaseName());

// The index of places follows every change of which items stand where.
TEST(QueueModel, PositionsFollowRemovalsAndAdditions) {
    Scene scene({"a.jpg", "b.jpg", "c.jpg"});
    EXPECT_EQ(scene.model.position(scene.id("c.jpg")), 2u);
    scene.model.removeWhere([&](const BatchItem& i) { return i.id == scene.id("a.jpg"); });
    EXPECT_EQ(scene.model.position(scene.id("c.jpg")), 1u);
    EXPECT_EQ(scene.model.position(scene.id("a.jpg")), std::nullopt);
    std::vector<BatchItem> next = items({"d.jpg"});
    scene.name(next);
    scene.model.append(std::move(next));
    EXPECT_EQ(scene.model.position(scene.id("d.jpg")), 2u);
    std::vector<BatchItem> other = items({"e.jpg"});
    scene.name(other);
    scene.model.setItems(std::move(other));
    EXPECT_EQ(scene.model.position(scene.id("e.jpg")), 0u);
    EXPECT_EQ(scene.model.position(scene.id("b.jpg")), std::nullopt);
}

// An item's results and its place in the selection go with it; those of
// the item being processed, and of the others, stay.
TEST(QueueModel, RemovedItemsTakeTheirResultsAndSelectionWithThem) {
    Scene scene({"+a.jpg", "*b.jpg", "+c.jpg"});
    const UUID a = scene.id("a.jpg"), b = scene.id("b.jpg"), c = scene.id("c.jpg");
    scene.model.setOutputs({{a, {"/out/a.jpg"}}, {b, {"/out/b.jpg"}}, {c, {"/out/c.jpg"}}});
    scene.model.setDurations({{a, 1.0}, {b, 2.0}, {c, 3.0}});
    scene.model.setSelection({a, b, c});
    scene.model.remove({a, b});
    EXPECT_EQ(scene.model.outputs(), (QueueModel::Outputs{{b, {"/out/b.jpg"}}, {c, {"/out/c.jpg"}}}));
    EXPECT_EQ(scene.model.durations(), (QueueModel::Durations{{b, 2.0}, {c, 3.0}}));
    EXPECT_EQ(scene.model.selection(), (std::set<UUID>{b, c}));
}

// The thread that hands a run over reads a snapshot while this one goes on
// writing: the snapshot keeps what it held.
TEST(QueueModel, ASnapshotNeverSeesALaterWrite) {
    Scene scene({"a.jpg", "b.jpg"});
    const std::shared_ptr<const std::vector<BatchItem>> held = scene.model.snapshot();
    scene.model.itemAt(0).status = ProcessingStatus::completed;
    scene.model.removeWhere([&](const BatchItem& i) { return i.id == scene.id("b.jpg"); });
    ASSERT_EQ(held->size(), 2u);
    EXPECT_EQ((*held)[0].status, ProcessingStatus::pending);
    EXPECT_EQ(scene.model.items().front().status, ProcessingStatus::completed);
    EXPECT_EQ(scene.model.count(ProcessingStatus::completed), 1);
}

} // namespace
} // namespace tessary::ui
