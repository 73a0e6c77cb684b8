// Channel packing: three 4096 × 4096 8-bit grey maps (occlusion, roughness,
// metallic) packed for glTF and written as one RGBA PNG. Reported as seconds
// per pack-and-write, with the process's peak resident memory.
//
// PNG: the compression level and filter are chosen by BM_PNGCompression,
// which encodes three texture-like 2048² maps (a packed ORM map, a normal map,
// a colour map) at each setting (libdeflate's levels: 1 to 9 as zlib's, 10 to
// 12 closer searches) and reports time and size against level 6 in one
// stream, and by BM_PNGRealMaps against PIL and oiiotool on real maps;
// BM_PNGAgainstOptipng sets each real map against `optipng -o2`, size and time. A 4096² RGBA map is then written and read, beside
// `oiiotool` (openimageio-tools) doing the same as a child process; the
// target is at least 3 × its speed for the write.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "GeneratedImages.h"
#include "ImageEngine/Texture/ChannelPacker.h"
#include "ImageEngine/Core/Codecs/Codecs.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

// The side of the three source maps and of the packed result, so the packer is asked for the size
// it is given.
constexpr int kSide = 4096;

void BM_PackThreeMaps(benchmark::State& state) {
    // The process number in the name keeps two runs at the same time out of each other's files.
    // The folder is removed at the end of this function, apart from the scratch folder the PNG
    // benchmarks share.
    const fs::path folder = fs::temp_directory_path() / ("tessary-bench-pack-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ChannelPacker::ChannelSources sources;
    sources.maps[ChannelPacker::Channel::ambientOcclusion] = folder / "Bench_AO.png";
    sources.maps[ChannelPacker::Channel::roughness] = folder / "Bench_Roughness.png";
    sources.maps[ChannelPacker::Channel::metallic] = folder / "Bench_Metallic.png";
    std::uint32_t seed = 17;
    // The seed grows by 40 before each map, starting at 57, so the three maps are not made from
    // the same seed.
    for (const auto& [channel, file] : sources.maps) bench::writeGreyMap(file, kSide, seed += 40);
    // The high-water mark is not reset here, so it already holds what writing the maps needed.
    // Reported beside the final peak, it shows whether packing raised it: if the two figures are
    // equal, packing stayed below the earlier peak.
    const double before = bench::statusMB("VmHWM:");

    const ChannelPacker packer;
    for (auto _ : state) {
        const PackedTexture packed = packer.pack(sources, ChannelPacker::EngineProfile::gltfORM, kSide, kSide);
        packed.writePNG(folder / "Bench_ORM.png");
    }
    state.counters["peak_rss_MB"] = bench::statusMB("VmHWM:");
    state.counters["peak_rss_MB_before_packing"] = before;
    // Read after the loop, so it is the size of the last file written, in units of a million
    // bytes; it has to come before the folder is removed.
    state.counters["png_MB"] = static_cast<double>(fs::file_size(folder / "Bench_ORM.png")) / 1e6;
    fs::remove_all(folder);
}
BENCHMARK(BM_PackThreeMaps)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// ---------------------------------------------------------------------------
// PNG compression

// A packed occlusion/roughness/metallic map: broad shapes and fine noise per channel, opaque.
Image ormMap(int side) {
    // The pixels start out undefined, so the loops below must set all four bytes of every pixel.
    Image image = Image::uninitialized(side, side, 4);
    auto s = image.samples<std::uint8_t>();
    // A fixed start value gives the same pixels on every run, which is what makes sizes from
    // different settings comparable.
    std::uint32_t state = 99;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)) * 4;
            for (int c = 0; c < 3; ++c) {
                // The mask clears bit 6 and limits the value to 191; with noise of at most 31 the
                // sum is at most 222 and fits a byte. For x = 64, y = 0, c = 1: 37 + 50 = 87,
                // masked to 23.
                const int broad = ((x / 64 + y / 96) * 37 + c * 50) & 0xBF;
                // The third channel gets noise of 0 to 3, the other two 0 to 31, so it is much
                // smoother and should compress better than they do.
                s[i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(broad + static_cast<int>(bench::xorshift(state) % (c == 2 ? 4 : 32)));
            }
            s[i + 3] = 255;
        }
    return image;
}

// A tangent-space normal map of a bumpy height field.
Image normalMap(int side) {
    Image image = Image::uninitialized(side, side, 3);
    auto s = image.samples<std::uint8_t>();
    std::uint32_t state = 7;
    const auto height = [](double x, double y) { return std::sin(x * 0.05) * std::cos(y * 0.043) + 0.3 * std::sin((x + 2 * y) * 0.21); };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // The slope is the difference between the two neighbours. Noise from -0.04 to 0.04 is
            // added to the x slope alone, so the red channel is rougher than a smooth surface
            // would give.
            const double dx = height(x + 1, y) - height(x - 1, y) + (static_cast<double>(bench::xorshift(state) % 9) - 4) * 0.01;
            const double dy = height(x, y + 1) - height(x, y - 1);
            // The added 1 is the normal's z before scaling; it keeps the length at 1 or more, so
            // the divisions below never meet zero.
            const double length = std::sqrt(dx * dx + dy * dy + 1.0);
            const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)) * 3;
            // Moves a component from -1..1 to 0..255. Flat ground gives 0 * 0.5 + 0.5 = 0.5, times
            // 255 is 127.5, rounded to 128; its blue is 255. As z is always positive, blue never
            // falls below 128.
            s[i] = static_cast<std::uint8_t>(std::lround((-dx / length * 0.5 + 0.5) * 255));
            s[i + 1] = static_cast<std::uint8_t>(std::lround((-dy / length * 0.5 + 0.5) * 255));
            s[i + 2] = static_cast<std::uint8_t>(std::lround((1.0 / length * 0.5 + 0.5) * 255));
        }
    return image;
}

// A colour (albedo) map: tiles with grain and mortar lines.
Image colourMap(int side) {
    Image image = Image::uninitialized(side, side, 3);
    auto s = image.samples<std::uint8_t>();
    std::uint32_t state = 3;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const bool mortar = x % 128 < 6 || y % 64 < 6;
            // One of five shades, the same across a whole tile. The second tile of the first row
            // gives 7 % 5 = 2, so its red starts at 120 + 24 = 144.
            const int tile = ((x / 128) * 7 + (y / 64) * 13) % 5;
            const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)) * 3;
            const int grain = static_cast<int>(bench::xorshift(state) % 24);
            // Both branches stay within a byte: the brightest tile is 120 + 48 + 23 = 191, the
            // brightest mortar 180 + 11 = 191.
            s[i] = static_cast<std::uint8_t>(mortar ? 180 + grain / 2 : 120 + tile * 12 + grain);
            s[i + 1] = static_cast<std::uint8_t>(mortar ? 175 + grain / 2 : 60 + tile * 8 + grain);
            s[i + 2] = static_cast<std::uint8_t>(mortar ? 170 + grain / 2 : 40 + tile * 5 + grain);
        }
    return image;
}

// Made on the first call and kept, so every setting encodes the same three images. The order here
// must match the counter names in BM_PNGCompression.
const std::vector<Image>& textureMaps() {
    static const std::vector<Image> maps = {ormMap(2048), normalMap(2048), colourMap(2048)};
    return maps;
}

// Benchmark arguments carry an index into this array and the next, not the filter number itself,
// so the two must stay in step: index 4 is filter 4, "paeth", but index 3 is filter 2, "up".
// Filter 3, average, is not tried.
constexpr int kFilterChoices[] = {-1, 0, 1, 2, 4};
constexpr const char* kFilterNames[] = {"adaptive", "none", "sub", "up", "paeth"};

// Total size in MB by setting, filled by BM_PNGCompression and read by main's summary once all
// benchmarks have run.
std::map<std::string, double>& pngSizes() {
    static std::map<std::string, double> sizes;
    return sizes;
}

void BM_PNGCompression(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const int filter = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const codecs::PNGCompression compression{level, kFilterChoices[filter], threads};
    // Asking for the number of maps here also builds them, which keeps their generation out of the
    // timed loop.
    std::vector<double> sizes(textureMaps().size());
    // One iteration encodes all three maps to memory, so the time is their sum and includes no
    // file writing.
    for (auto _ : state)
        for (std::size_t m = 0; m < textureMaps().size(); ++m)
            sizes[m] = static_cast<double>(codecs::encodePNG(textureMaps()[m], false, compression).size()) / 1e6;
    const char* names[] = {"orm_MB", "normal_MB", "colour_MB"};
    double total = 0;
    for (std::size_t m = 0; m < sizes.size(); ++m) {
        state.counters[names[m]] = sizes[m];
        total += sizes[m];
    }
    state.counters["total_MB"] = total;
    // Serves as label and as key. main looks for "6 adaptive one stream" as its baseline, so a
    // change to this format or to the filter names must be made there too.
    const std::string setting = fmt::format("{} {} {}", level, kFilterNames[filter], threads == 1 ? "one stream" : "bands");
    pngSizes()[setting] = total;
    state.SetLabel(setting);
}
// One stream (as a plain encoder writes it) at each level, the fixed
// filters at the fast levels, and the banded encoder the product uses.
BENCHMARK(BM_PNGCompression)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 9, 10, 12}, {0}, {1}});
// Eight runs: levels 2 and 3, each with none, sub, up and paeth, all in one stream.
BENCHMARK(BM_PNGCompression)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->ArgsProduct({{2, 3}, {1, 2, 3, 4}, {1}});
// The last argument, 0, is what makes these the banded runs; any thread count but 1 is labelled
// "bands".
BENCHMARK(BM_PNGCompression)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->ArgsProduct({{2, 3, 4, 6, 9, 10}, {0}, {0}});

// ---------------------------------------------------------------------------
// A 4096² RGBA PNG written and read, ours and oiiotool's.

const bench::ScratchFolder pngFolder("tessary-bench-png");

const Image& largeMap() {
    static const Image image = ormMap(4096);
    return image;
}

// The peer's input: the same pixels as a TIFF.
const fs::path& largeMapTIFF() {
    // The initialiser runs once, so later benchmarks reuse the file already written.
    static const fs::path file = [] {
        const fs::path path = pngFolder() / "orm.tif";
        image_files::encode(largeMap(), path, {"tiff", SampleDepth::uint8, std::nullopt, nullptr});
        return path;
    }();
    return file;
}

// Leaves its last file in the scratch folder, where BM_PNGRead4096 picks it up.
void BM_PNGWrite4096(benchmark::State& state) {
    const fs::path file = pngFolder() / "ours.png";
    for (auto _ : state) image_files::encode(largeMap(), file, {"png", SampleDepth::uint8, std::nullopt, nullptr});
    state.counters["png_MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}

void BM_PNGRead4096(benchmark::State& state) {
    const fs::path file = pngFolder() / "ours.png";
    // Needed when a filter selects the read benchmark alone and nothing has written the file yet.
    // It happens before the loop, so it is not timed.
    if (!fs::exists(file)) image_files::encode(largeMap(), file, {"png", SampleDepth::uint8, std::nullopt, nullptr});
    // Without this the decoded image would be an unused result, which the compiler may drop along
    // with the work.
    for (auto _ : state) benchmark::DoNotOptimize(image_files::read(file));
}

// Tries the command once, untimed, before the loop: a missing tool then skips the benchmark
// instead of timing failed starts. The trial also means that output files exist before the first
// timed run.
void runPeer(benchmark::State& state, const std::vector<std::string>& command) {
    if (!bench::runQuietly(command)) {
        state.SkipWithError("oiiotool is not available");
        return;
    }
    for (auto _ : state)
        if (!bench::runQuietly(command)) state.SkipWithError("oiiotool failed");
}

// Measures the cost of launching the process alone, which main takes off the peer's read and write
// times.
void BM_OiiotoolStartUp(benchmark::State& state) {
    runPeer(state, {"oiiotool", "--help"});
}

void BM_OiiotoolPNGWrite4096(benchmark::State& state) {
    const fs::path file = pngFolder() / "oiio.png";
    // The TIFF is made while the arguments are built, before the peer's loop starts, so writing it
    // does not count against the tool.
    runPeer(state, {"oiiotool", largeMapTIFF().string(), "-o", file.string()});
    // When the tool could not run there is no file, and asking for its size would throw.
    if (fs::exists(file)) state.counters["png_MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}

void BM_OiiotoolPNGRead4096(benchmark::State& state) {
    const fs::path file = pngFolder() / "oiio.png";
    // The result needs no check: if this write fails, the trial inside runPeer fails as well and
    // the benchmark is skipped.
    if (!fs::exists(file)) bench::runQuietly({"oiiotool", largeMapTIFF().string(), "-o", file.string()});
    // Uncompressed output keeps the cost of writing the result low, so the time is mostly start-up
    // and decoding.
    runPeer(state, {"oiiotool", file.string(), "-o:compression=none", (pngFolder() / "read.tif").string()});
}

// Ours repeats until at least 2 seconds have been measured, while the peers below run a fixed two
// or three times.
BENCHMARK(BM_PNGWrite4096)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PNGRead4096)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OiiotoolStartUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OiiotoolPNGWrite4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OiiotoolPNGRead4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ---------------------------------------------------------------------------
// Real maps from Debian's game data (extremetuxracer-data, supertux-data):
// sky boxes, terrain, a height map, sprites with alpha. Each is decoded once;
// ours encodes the pixels at each level, the peers write the same pixels
// from an uncompressed TIFF (their default PNG settings: zlib level 6,
// adaptive filters), and the sizes are compared file by file.

const std::vector<fs::path>& realMaps() {
    // Keeps the files that exist, in this order. The index of a map in this list is also its index
    // in realImages, realTIFFs and every list of sizes, so they must all be built from it. Without
    // the data packages it is empty and the benchmarks that need it skip.
    static const std::vector<fs::path> maps = [] {
        std::vector<fs::path> found;
        for (const char* file : {"/usr/share/games/etr/env/etr/night/frontH.png", "/usr/share/games/etr/env/etr/sunny/rightH.png",
                                 "/usr/share/games/etr/courses/extras/wild_ride/preview.png",
                                 "/usr/share/games/etr/courses/default/chragis_gagiwaetter/elev.png",
                                 "/usr/share/games/etr/terrains/pave02.png", "/usr/share/games/etr/terrains/sand01.png",
                                 "/usr/share/games/supertux2/images/creatures/yeti/busted1.png",
                                 "/usr/share/games/supertux2/images/engine/menu/bg_editor.png",
                                 "/usr/share/games/etr/terrains/rock01.png", "/usr/share/games/etr/terrains/snow02.png",
                                 "/usr/share/games/etr/terrains/ice03.png",
                                 "/usr/share/games/supertux2/images/tiles/forest/branch.png"})
            if (fs::exists(file)) found.emplace_back(file);
        return found;
    }();
    return maps;
}

const std::vector<Image>& realImages() {
    static const std::vector<Image> images = [] {
        std::vector<Image> decoded;
        // Everything becomes 8-bit RGBA, whatever the file held, so each writer starts from the
        // same four channels.
        for (const fs::path& file : realMaps()) decoded.push_back(image_files::read(file).image.converted(4, PixelType::uint8));
        return decoded;
    }();
    return images;
}

const std::vector<fs::path>& realTIFFs() {
    static const std::vector<fs::path> files = [] {
        std::vector<fs::path> written;
        for (std::size_t i = 0; i < realImages().size(); ++i) {
            const fs::path path = pngFolder() / fmt::format("real{}.tif", i);
            image_files::encode(realImages()[i], path, {"tiff", SampleDepth::uint8, std::nullopt, nullptr});
            written.push_back(path);
        }
        return written;
    }();
    return files;
}

struct RealSizes {
    std::map<std::string, std::vector<double>> bytes; // writer -> per map
    std::map<std::string, double> seconds;           // writer -> all maps once
};

// Filled by the benchmarks and printed by main. The map sorts its keys, which sets the column
// order: "PIL", "oiiotool", "ours, as shipped", then our numbered levels.
RealSizes& realSizes() {
    static RealSizes sizes;
    return sizes;
}

void BM_PNGRealMaps(benchmark::State& state) {
    // This first use also decodes the maps, ahead of the timed loop.
    if (realImages().empty()) {
        state.SkipWithError("extremetuxracer-data and supertux-data are not installed");
        return;
    }
    codecs::PNGCompression compression = codecs::chosenPNGCompression();
    // Argument 0 keeps the chosen settings whole; 6 or 9 replaces the level alone and leaves the
    // chosen filter and threads.
    if (state.range(0) > 0) compression.level = static_cast<int>(state.range(0));
    std::vector<double> bytes(realImages().size());
    for (auto _ : state)
        for (std::size_t i = 0; i < realImages().size(); ++i)
            bytes[i] = static_cast<double>(codecs::encodePNG(realImages()[i], false, compression).size());
    const std::string name = state.range(0) > 0 ? fmt::format("ours, level {}", compression.level) : "ours, as shipped";
    realSizes().bytes[name] = bytes;
    state.SetLabel(name);
}

void realPeer(benchmark::State& state, const std::string& name, const std::function<std::vector<std::string>(const fs::path&, const fs::path&)>& command) {
    // The empty test must come first, since front() on an empty list is undefined. The probe then
    // writes the first map once, untimed, to find out whether the tool works.
    if (realImages().empty() || !bench::runQuietly(command(realTIFFs().front(), pngFolder() / "probe.png"))) {
        state.SkipWithError(name == "PIL" ? "PIL is not available" : "oiiotool is not available");
        return;
    }
    std::vector<double> bytes(realTIFFs().size());
    for (auto _ : state)
        for (std::size_t i = 0; i < realTIFFs().size(); ++i) {
            const fs::path out = pngFolder() / fmt::format("{}{}.png", name, i);
            bench::runQuietly(command(realTIFFs()[i], out));
            bytes[i] = static_cast<double>(fs::file_size(out));
        }
    // The name becomes the column heading, and main finds its reference column by the name
    // "oiiotool".
    realSizes().bytes[name] = bytes;
}

void BM_OiiotoolPNGRealMaps(benchmark::State& state) {
    realPeer(state, "oiiotool", [](const fs::path& in, const fs::path& out) {
        return std::vector<std::string>{"oiiotool", in.string(), "-o", out.string()};
    });
}

void BM_PILPNGRealMaps(benchmark::State& state) {
    realPeer(state, "PIL", [](const fs::path& in, const fs::path& out) {
        // With -c, sys.argv[0] is "-c" itself, so the input is argument 1 and the output argument
        // 2. PIL takes the format from the output's .png ending.
        return std::vector<std::string>{"/usr/bin/python3", "-c", "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])",
                                        in.string(), out.string()};
    });
}

void BM_PeerStartUps(benchmark::State& state) {
    // Start-up alone, to take out of the peers' times: one per map.
    const bool pil = state.range(0) == 1;
    const std::vector<std::string> command = pil ? std::vector<std::string>{"/usr/bin/python3", "-c", "from PIL import Image"}
                                                 : std::vector<std::string>{"oiiotool", "--help"};
    // One launch per map, as in realPeer, so the two times can be subtracted directly.
    for (auto _ : state)
        for (std::size_t i = 0; i < realMaps().size(); ++i) bench::runQuietly(command);
    state.SetLabel(pil ? "PIL" : "oiiotool");
}

// Against `optipng -o2` (optipng), which rewrites a PNG at its smallest
// colour type and tries eight zlib settings: both take the same pixels
// (optipng as an RGBA PNG written by oiiotool from the TIFF, since it reads
// no such TIFF), map by map in turn. The goal is no
// larger file than optipng's for every map, and to stay several times
// faster than optipng alone (its start-up counted apart).
struct OptipngRun {
    // One entry per map. The times are summed over the iterations and then divided into means; the
    // sizes are those of the last iteration.
    std::vector<double> oursBytes, peerBytes, oursSeconds, peerSeconds;
    double peerStartUp = 0;
};

OptipngRun& optipngRun() {
    static OptipngRun run;
    return run;
}

void BM_PNGAgainstOptipng(benchmark::State& state) {
    if (realImages().empty() || !bench::runQuietly({"optipng", "-v"})) {
        state.SkipWithError(realImages().empty() ? "extremetuxracer-data and supertux-data are not installed" : "optipng is not available");
        return;
    }
    std::vector<fs::path> inputs;
    for (std::size_t i = 0; i < realTIFFs().size(); ++i) {
        // Prepared before the loop, so oiiotool's work does not enter optipng's time.
        inputs.push_back(pngFolder() / fmt::format("optipng-input{}.png", i));
        if (!bench::runQuietly({"oiiotool", realTIFFs()[i].string(), "-o", inputs.back().string()})) {
            state.SkipWithError("oiiotool is not available to write optipng's input");
            return;
        }
    }
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    OptipngRun& run = optipngRun();
    const std::size_t n = realImages().size();
    // Starts from zeros each time the function is called, since the loop adds to the times and
    // would otherwise carry over an earlier run's sums.
    run = OptipngRun{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n), std::vector<double>(n), 0};
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) {
            const fs::path ours = pngFolder() / fmt::format("ours{}.png", i), peer = pngFolder() / fmt::format("optipng{}.png", i);
            auto start = Clock::now();
            // Our time includes writing the file, as optipng's does, though ours starts from
            // decoded pixels while optipng reads its input from disk.
            image_files::encode(realImages()[i], ours, {"png", SampleDepth::uint8, std::nullopt, nullptr});
            run.oursSeconds[i] += since(start);
            // Clears the previous iteration's output before the clock restarts, so a file found
            // afterwards was written by this run.
            fs::remove(peer);
            start = Clock::now();
            bench::runQuietly({"optipng", "-o2", "-quiet", "-out", peer.string(), inputs[i].string()});
            run.peerSeconds[i] += since(start);
            run.oursBytes[i] = static_cast<double>(fs::file_size(ours));
            run.peerBytes[i] = fs::exists(peer) ? static_cast<double>(fs::file_size(peer)) : 0.0;
        }
        // One start-up sample per iteration, averaged below and later taken off each map's time,
        // as optipng is launched once per map.
        const auto start = Clock::now();
        bench::runQuietly({"optipng", "-v"});
        run.peerStartUp += since(start);
    }
    const double iterations = static_cast<double>(state.iterations());
    for (std::size_t i = 0; i < n; ++i) run.oursSeconds[i] /= iterations, run.peerSeconds[i] /= iterations;
    run.peerStartUp /= iterations;
}

void printOptipngComparison() {
    const OptipngRun& run = optipngRun();
    // Nothing to print when the benchmark was filtered out or skipped: the lists are then still
    // empty. The test for emptiness has to precede front().
    if (run.oursBytes.empty() || run.oursSeconds.front() == 0) return;
    fmt::print("\nPNG against optipng -o2 on the same pixels (decoded as RGBA), KB and ms per file:\n  {:<44} {:>9} {:>9} {:>8} {:>8} {:>8} {:>7}\n",
               "map", "ours KB", "optipng", "size", "ours ms", "opti ms", "speed");
    // The worst change starts far below any real percentage, so the first map replaces it.
    double ours = 0, peer = 0, oursTime = 0, peerTime = 0, worst = -1e9;
    std::string worstMap;
    for (std::size_t i = 0; i < realMaps().size(); ++i) {
        const std::string name = realMaps()[i].parent_path().filename().string() + "/" + realMaps()[i].filename().string();
        // Negative means ours is smaller: 90 KB against 100 KB gives -10 %.
        const double change = (run.oursBytes[i] / run.peerBytes[i] - 1) * 100;
        // The floor keeps the time positive when a short run measures less than the average
        // start-up. With 50 ms measured and 5 ms of start-up, 45 ms remain; against 9 ms for ours
        // that prints 5.0x.
        const double peerAlone = std::max(1e-6, run.peerSeconds[i] - run.peerStartUp);
        fmt::print("  {:<44} {:>9.1f} {:>9.1f} {:>+7.1f}% {:>8.1f} {:>8.1f} {:>6.1f}x\n", name, run.oursBytes[i] / 1e3, run.peerBytes[i] / 1e3, change,
                   run.oursSeconds[i] * 1e3, peerAlone * 1e3, peerAlone / run.oursSeconds[i]);
        // The closing percentage and speed come from these sums, so large maps weigh more than
        // small ones.
        ours += run.oursBytes[i], peer += run.peerBytes[i], oursTime += run.oursSeconds[i], peerTime += peerAlone;
        if (change > worst) worst = change, worstMap = name;
    }
    fmt::print("  total: ours {:.1f} KB, optipng {:.1f} KB ({:+.1f} %; worst file {:+.1f} %, {}); ours {:.0f} ms, optipng {:.0f} ms without its "
               "start-up of {:.0f} ms a file: {:.1f}x faster (goal: no file larger, and faster)\n",
               ours / 1e3, peer / 1e3, (ours / peer - 1) * 100, worst, worstMap, oursTime * 1e3, peerTime * 1e3, run.peerStartUp * 1e3, peerTime / oursTime);
}

BENCHMARK(BM_PNGAgainstOptipng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// Argument 0 runs the settings as shipped, 6 and 9 those levels.
BENCHMARK(BM_PNGRealMaps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Arg(0)->Arg(6)->Arg(9);
BENCHMARK(BM_OiiotoolPNGRealMaps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PILPNGRealMaps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PeerStartUps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Arg(0)->Arg(1);

} // namespace

int main(int argc, char** argv) {
    const auto summary = [](const bench::TimingReporter& reporter) {
        // Without the baseline run there is nothing to compare with, so the whole table is left
        // out.
        if (const auto base = pngSizes().find("6 adaptive one stream"); base != pngSizes().end()) {
            fmt::print("\nPNG size of the three maps against zlib's default level (6, adaptive filters, one stream):\n");
            // Settings come in text order, not by number: levels 10 and 12 follow 1 and precede 2.
            for (const auto& [setting, size] : pngSizes()) fmt::print("  {:>24}: {:6.2f} MB, {:+.1f} %\n", setting, size, (size / base->second - 1) * 100);
        }
        const auto write = reporter.seconds("BM_PNGWrite4096");
        const auto read = reporter.seconds("BM_PNGRead4096");
        const auto peerWrite = reporter.seconds("BM_OiiotoolPNGWrite4096");
        const auto peerRead = reporter.seconds("BM_OiiotoolPNGRead4096");
        const auto peerStart = reporter.seconds("BM_OiiotoolStartUp");
        // All three benchmarks must have run. The ratio uses the peer's full time: ours 200 ms,
        // peer 900 ms and start-up 100 ms print 800 ms without start-up, yet a ratio of 4.5.
        if (write && peerWrite && peerStart)
            fmt::print("4096² RGBA PNG write: ours {:.0f} ms; oiiotool {:.0f} ms ({:.0f} ms without its start-up); ratio {:.1f} (target >= 3)\n",
                       *write * 1e3, *peerWrite * 1e3, (*peerWrite - *peerStart) * 1e3, *peerWrite / *write);
        if (read && peerRead && peerStart)
            fmt::print("4096² RGBA PNG read: ours {:.0f} ms; oiiotool {:.0f} ms ({:.0f} ms without its start-up)\n", *read * 1e3, *peerRead * 1e3,
                       (*peerRead - *peerStart) * 1e3);
    };
    const auto withRealMaps = [&](const bench::TimingReporter& reporter) {
        summary(reporter);
        printOptipngComparison();
        const auto& sizes = realSizes().bytes;
        if (sizes.empty()) return;
        fmt::print("\nPNG size of real maps, KB per file (and the total against oiiotool's):\n  {:<44}", "map");
        for (const auto& [writer, bytes] : sizes) fmt::print(" {:>18}", writer);
        fmt::print("\n");
        for (std::size_t i = 0; i < realMaps().size(); ++i) {
            fmt::print("  {:<44}", realMaps()[i].parent_path().filename().string() + "/" + realMaps()[i].filename().string());
            // A list shorter than the number of maps prints 0.0 in its missing places instead of
            // reading past its end.
            for (const auto& [writer, bytes] : sizes) fmt::print(" {:>18.1f}", i < bytes.size() ? bytes[i] / 1e3 : 0.0);
            fmt::print("\n");
        }
        const auto total = [](const std::vector<double>& bytes) { double t = 0; for (double b : bytes) t += b; return t; };
        const auto peer = sizes.find("oiiotool");
        fmt::print("  {:<44}", "total");
        // Each total is set against oiiotool's, whose own column therefore shows +0.0%. If
        // oiiotool did not run, every column shows +0.0%.
        for (const auto& [writer, bytes] : sizes)
            fmt::print(" {:>10.1f} {:>+6.1f}%", total(bytes) / 1e3, peer == sizes.end() ? 0.0 : (total(bytes) / total(peer->second) - 1) * 100);
        fmt::print("\n");
    };
    // The scratch folder is passed so that it is removed once the tables are printed; they need
    // only the sizes and times held in memory.
    return bench::runBenchmarks(argc, argv, withRealMaps, &pngFolder);
}
