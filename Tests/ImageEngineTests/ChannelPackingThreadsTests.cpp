#include <gtest/gtest.h>

#include "Foundation/Support/ThreadPool.h"
#include "ImageEngine/Texture/ChannelPacker.h"
#include "ImageEngineTests/ChannelPackerTestImages.h"
#include "TestSupport/TemporaryDirectory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

using Channel = ChannelPacker::Channel;
using EngineProfile = ChannelPacker::EngineProfile;

namespace {

// Threads of this process now, as the kernel lists them.
int liveThreads() {
    std::error_code error;
    int count = 0;
    for (fs::directory_iterator entry("/proc/self/task", error); !error && entry != fs::directory_iterator();
         entry.increment(error))
        ++count;
    return count;
}

// A set whose every map must be decoded for Unreal's layout: four noisy grey
// maps, large enough that decoding them takes a while.
ChannelPacker::ChannelSources writeSet(const fs::path& folder, const std::string& stem, std::mt19937& random) {
    constexpr int kSide = 384;
    ChannelPacker::ChannelSources sources;
    const std::pair<Channel, const char*> maps[] = {{Channel::ambientOcclusion, "_AO"},
                                                    {Channel::roughness, "_Roughness"},
                                                    {Channel::metallic, "_Metallic"},
                                                    {Channel::height, "_Height"}};
    for (const auto& [channel, suffix] : maps) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kSide) * kSide);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random() & 255);
        sources.maps.emplace(channel, tessary::testing::writeImage(folder / (stem + suffix + ".png"), kSide, kSide, 1, bytes));
    }
    return sources;
}

} // namespace

// Items packing side by side (a run with -j 4) decode their maps on the shared
// pool: the process holds its pool's helpers and the items' own threads, and
// no thread of its own per map.
TEST(ChannelPackingThreadsTest, PackingSetsSideBySideStartsNoThreadsBesideThePool) {
    constexpr int kItems = 4;
    constexpr int kRounds = 6;
    TemporaryDirectory folder;
    std::mt19937 random(7);
    std::vector<ChannelPacker::ChannelSources> sets;
    for (int i = 0; i < kItems; ++i) sets.push_back(writeSet(folder.path(), "Crate" + std::to_string(i), random));

    (void)ThreadPool::shared(); // its helpers are part of the budget, not of the packing
    std::atomic<bool> packing{true};
    std::atomic<int> most{0};
    std::jthread sampler([&] {
        while (packing.load()) most = std::max(most.load(), liveThreads());
    });
    const int before = liveThreads(); // this thread, the pool's helpers, the sampler

    {
        std::vector<std::jthread> items;
        for (int i = 0; i < kItems; ++i)
            items.emplace_back([&, i] {
                const ChannelPacker packer;
                for (int round = 0; round < kRounds; ++round) {
                    const PackedTexture packed = packer.pack(sets[static_cast<std::size_t>(i)], EngineProfile::unrealORM, 384, 384);
                    EXPECT_EQ(packed.width(), 384);
                }
            });
    }
    packing = false;
    sampler.join();

    EXPECT_LE(most.load(), before + kItems) << "packing " << kItems << " sets at once ran " << most.load() - before
                                             << " threads beside the " << before << " already there";
}
