// Brackets as cameras deliver them: sensor noise, a camera's tone curve,
// textured rooms with a bright window and soft outdoor scenes. A wrong shift
// lays the picture twice, which is worse than none, so every shift the
// fusion reports must be right to a pixel, or the frame refused in words.

#include "ImageEngine/Photo/BracketMerger.h"
#include "TestSupport/BracketScenes.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using tessary::BracketMerger;
using tessary::Image;
using tessary::testing::SceneRadiance;

struct NoisyBracketCase {
    std::string name;
    SceneRadiance::Kind scene;
    std::vector<double> gains;              // each frame's exposure, in capture order
    std::vector<std::pair<int, int>> moves; // each frame's content moved by
    double noise;                           // read noise in levels of 255
    bool everyFramePlaced;                  // refusals are not good enough here
};

void PrintTo(const NoisyBracketCase& c, std::ostream* out) { *out << c.name; }

class NoisyBracket : public ::testing::TestWithParam<NoisyBracketCase> {};

TEST_P(NoisyBracket, EveryReportedShiftIsRightOrTheFrameIsRefused) {
    const NoisyBracketCase& c = GetParam();
    const SceneRadiance scene(c.scene, 600, 400);
    std::vector<Image> frames;
    for (std::size_t i = 0; i < c.gains.size(); ++i)
        frames.push_back(scene.shoot(c.gains[i], c.moves[i].first, c.moves[i].second, c.noise, 11 + static_cast<std::uint32_t>(i)));
    std::vector<BracketMerger::FrameAlignment> alignments;
    BracketMerger().fuse(frames, true, &alignments);
    ASSERT_EQ(alignments.size(), frames.size());
    EXPECT_EQ(alignments[0].shift, (BracketMerger::Translation{0, 0}));
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const BracketMerger::Translation truth{c.moves[0].first - c.moves[i].first, c.moves[0].second - c.moves[i].second};
        const auto& shift = alignments[i].shift;
        if (!shift) {
            EXPECT_FALSE(c.everyFramePlaced) << "frame " << i << " refused: " << alignments[i].reason;
            EXPECT_FALSE(alignments[i].reason.empty()) << "frame " << i;
            continue;
        }
        EXPECT_TRUE(alignments[i].reason.empty()) << "frame " << i;
        if (truth == BracketMerger::Translation{}) {
            EXPECT_EQ(*shift, truth) << "frame " << i << " did not move but was moved";
        } else {
            EXPECT_LE(std::abs(shift->tx - truth.tx), 1) << "frame " << i << ": moved by (" << shift->tx << ", " << shift->ty << "), truly (" << truth.tx << ", " << truth.ty << ")";
            EXPECT_LE(std::abs(shift->ty - truth.ty), 1) << "frame " << i << ": moved by (" << shift->tx << ", " << shift->ty << "), truly (" << truth.tx << ", " << truth.ty << ")";
        }
    }
}

// Capture positions' moves: the third frame lies exactly where the first
// does, the others a few pixels away.
const std::vector<std::pair<int, int>> handHeld = {{2, -1}, {5, -3}, {2, -1}, {-3, 1}};
const std::vector<std::pair<int, int>> tripod = {{0, 0}, {0, 0}, {0, 0}};

std::vector<NoisyBracketCase> cases() {
    // A room with an 11% window, frames 2 EV apart, in three capture orders.
    // Without noise every frame is placed; with it the nearly black darkest
    // frame may still be refused.
    const std::pair<const char*, std::vector<double>> orders[] = {
        {"DarkestFirst", {0.02, 0.08, 0.32, 1.28}},
        {"CameraOrder", {0.32, 0.08, 1.28, 0.02}}, // middle, darker, brighter, darkest
        {"BrightestFirst", {1.28, 0.32, 0.08, 0.02}},
    };
    std::vector<NoisyBracketCase> out;
    for (const double noise : {0.0, 2.0, 4.0})
        for (const auto& [order, gains] : orders)
            out.push_back({std::string("Room") + order + "Noise" + std::to_string(static_cast<int>(noise)), SceneRadiance::Kind::roomWithWindow,
                           gains, handHeld, noise, noise == 0.0});
    // A soft sea cliff whose darkest frame's mean is about 56 of 255.
    for (const double noise : {0.0, 2.0, 4.0}) {
        const std::string level = std::to_string(static_cast<int>(noise));
        out.push_back({"CliffOnATripodNoise" + level, SceneRadiance::Kind::seaCliff, {0.28, 1.12, 4.48}, tripod, noise, true});
        out.push_back({"CliffHandHeldNoise" + level, SceneRadiance::Kind::seaCliff, {0.28, 1.12, 4.48}, {{0, 0}, {3, -2}, {-5, 2}}, noise, true});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Brackets, NoisyBracket, ::testing::ValuesIn(cases()), tessary::testing::CaseName());

} // namespace
