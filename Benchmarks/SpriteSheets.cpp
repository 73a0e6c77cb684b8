// Sprite-sheet packing of 500 real animation frames: the first 500 creature
// frames of the supertux-data package (Debian), copied at run time into one
// folder with their sub-folder in the name. Each run decodes the frames,
// trims and folds repeats, packs them onto pages of at most 2048 x 2048 (one
// page) or 1024 x 1024 (several) and writes every page as PNG with its JSON
// hash file.
//
// The same frames go through free-tex-packer-core (npm, installed on first
// use into a scratch folder outside the repository) with the same settings:
// MaxRects best short side fit, trimming, repeats folded, no rotation,
// power-of-two pages up to 2048, and 2 pixels between sprites (its padding
// is added on every side, ours right and below, so 1 there is 2 here). Its
// seconds are measured inside node, from reading the frames to writing the
// sheets, so node's start-up is not counted against it.
//
// Reported: seconds per run and fill ratio (sprite pixels kept on the pages
// over the pages' area) for both. Target: fill at least the peer's, time at
// most the peer's.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Support/AtomicFile.h"
#include "BenchmarkSupport.h"
#include "ImageEngine/Texture/Sprites/SpriteSheetCompiler.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr std::size_t kFrameCount = 500;
constexpr std::array<int, 2> kMaxSides{2048, 1024};
const fs::path kFrameSource = "/usr/share/games/supertux2/images/creatures";

const bench::ScratchFolder workFolder("tessary-bench-sprites");

// The copied frames in name order; empty when the package is missing.
const std::vector<fs::path>& frames() {
    static const std::vector<fs::path> list = [] {
        std::vector<fs::path> sources;
        std::error_code error;
        for (fs::recursive_directory_iterator it(kFrameSource, error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file() && it->path().extension() == ".png") sources.push_back(it->path());
        std::sort(sources.begin(), sources.end());
        std::vector<fs::path> copies;
        if (sources.size() < kFrameCount) return copies;
        sources.resize(kFrameCount);
        const fs::path folder = workFolder() / "frames";
        fs::create_directories(folder);
        for (const fs::path& source : sources) {
            std::string name = fs::relative(source, kFrameSource).string();
            std::replace(name.begin(), name.end(), '/', '_');
            copies.push_back(folder / name);
            fs::copy_file(source, copies.back(), fs::copy_options::overwrite_existing);
        }
        std::sort(copies.begin(), copies.end());
        return copies;
    }();
    return list;
}

double fillRatio(const SpriteSheetCompiler::Atlas& atlas) {
    double used = 0, area = 0;
    for (const auto& page : atlas.pages) {
        for (const auto& frame : page.frames)
            if (!frame.isDuplicate) used += static_cast<double>(frame.frame.width) * frame.frame.height;
        area += static_cast<double>(page.sheetWidth) * page.sheetHeight;
    }
    return area > 0 ? used / area : 0;
}

struct Result {
    double pages = 0, fill = 0, duplicates = 0;
};
std::map<int, Result> ours, peer; // by page limit

void BM_TessaryPack(benchmark::State& state, int maxSide) {
    if (frames().empty()) {
        state.SkipWithError("the supertux-data package is not installed (scripts/install-deps)");
        return;
    }
    SpriteSheetCompiler::Options options;
    options.trim = true;
    options.padding = 2;
    options.extrude = 0;
    options.maxSheetSize = maxSide;
    options.allowRotation = false;
    const fs::path out = workFolder() / fmt::format("tessary-{}", maxSide);
    for (auto _ : state) {
        const SpriteSheetCompiler::Atlas atlas = SpriteSheetCompiler().compileAtlas(frames(), options, true);
        for (std::size_t i = 0; i < atlas.pages.size(); ++i) {
            const std::string image = fmt::format("sheet-{}.png", i);
            atlas.pages[i].image.writePNG(out / image);
            writeFileAtomically(out / fmt::format("sheet-{}.json", i), atlas.pages[i].jsonHash(image, std::nullopt, {}));
        }
        ours[maxSide] = {static_cast<double>(atlas.pages.size()), fillRatio(atlas), static_cast<double>(atlas.duplicateCount())};
    }
    state.counters["pages"] = ours[maxSide].pages;
    state.counters["fill"] = ours[maxSide].fill;
    state.counters["repeats"] = ours[maxSide].duplicates;
    state.counters["frames"] = static_cast<double>(frames().size());
}

// The peer's node modules, installed with npm on first use.
std::optional<fs::path> peerModules() {
    const fs::path prefix = fs::temp_directory_path() / "tessary-bench-free-tex-packer";
    const fs::path modules = prefix / "node_modules";
    if (fs::exists(modules / "free-tex-packer-core" / "package.json")) return modules;
    fs::create_directories(prefix);
    if (!bench::runQuietly({"npm", "install", "--prefix", prefix.string(), "--no-audit", "--no-fund",
                            "free-tex-packer-core@0.3.9"}))
        return std::nullopt;
    if (!fs::exists(modules / "free-tex-packer-core" / "package.json")) return std::nullopt;
    return modules;
}

void BM_FreeTexPackerCore(benchmark::State& state, int maxSide) {
    if (frames().empty()) {
        state.SkipWithError("the supertux-data package is not installed (scripts/install-deps)");
        return;
    }
    const auto modules = peerModules();
    if (!modules) {
        state.SkipWithError("free-tex-packer-core could not be installed with npm");
        return;
    }
    const fs::path out = workFolder() / fmt::format("peer-{}", maxSide);
    const std::vector<std::string> command{"node", TESSARY_SPRITE_PEER_SCRIPT, modules->string(), (workFolder() / "frames").string(),
                                           out.string(), std::to_string(maxSide), "1"};
    for (auto _ : state) {
        fs::remove_all(out);
        if (!bench::runQuietly(command)) {
            state.SkipWithError("free-tex-packer-core failed");
            return;
        }
        std::ifstream in(out / "result.json");
        const auto result = nlohmann::json::parse(in);
        // Its own time, without node's start-up.
        state.SetIterationTime(result.at("seconds").get<double>());
        peer[maxSide] = {result.at("pages").get<double>(), result.at("fill").get<double>(), 0};
    }
    state.counters["pages"] = peer[maxSide].pages;
    state.counters["fill"] = peer[maxSide].fill;
    state.counters["frames"] = static_cast<double>(frames().size());
}

std::string name(std::string_view tool, int maxSide) { return fmt::format("{}_{}", tool, maxSide); }

} // namespace

int main(int argc, char** argv) {
    for (const int side : kMaxSides) {
        benchmark::RegisterBenchmark(name("BM_TessaryPack", side).c_str(), BM_TessaryPack, side)
            ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);
        benchmark::RegisterBenchmark(name("BM_FreeTexPackerCore", side).c_str(), BM_FreeTexPackerCore, side)
            ->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);
    }
    const auto summary = [](const bench::TimingReporter& reporter) {
        for (const int side : kMaxSides) {
            const auto ourSeconds = reporter.seconds(name("BM_TessaryPack", side));
            const auto peerSeconds = reporter.seconds(name("BM_FreeTexPackerCore", side));
            if (!ourSeconds || !peerSeconds) continue;
            fmt::print("\n{} frames onto pages up to {}: Tessary {:.3f} s, fill {:.4f} on {} pages; "
                       "free-tex-packer-core {:.3f} s, fill {:.4f} on {} pages (targets: fill >= peer's, time <= peer's)",
                       kFrameCount, side, *ourSeconds, ours[side].fill, ours[side].pages, *peerSeconds, peer[side].fill,
                       peer[side].pages);
        }
        fmt::print("\n");
    };
    return bench::runBenchmarks(argc, argv, summary, &workFolder);
}
