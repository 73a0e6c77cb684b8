#include "Scene.h"
#include "SampleImages.h"
#include "BatchUI/Comparison/Widgets/ComparisonDiffView.h"

namespace tessary::screenshots {
namespace {

std::unique_ptr<QWidget> comparisonView() {
    return std::make_unique<ui::ComparisonDiffView>(sampleHouse(), sampleHouseProcessed());
}

} // namespace

// One line per scene.
std::vector<Scene> allScenes() {
    return {
        {QStringLiteral("comparison-view-minimum"), {400, 300}, comparisonView},
        {QStringLiteral("comparison-view"), {800, 500}, comparisonView},
    };
}

} // namespace tessary::screenshots
