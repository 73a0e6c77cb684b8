// Exposure fusion of a 3-frame 24-megapixel bracket (−2, 0 and +2 EV of one
// high-range scene, the later frames moved a few pixels as a hand-held camera
// would), with alignment on. Reported as seconds per bracket and peak resident
// memory, in memory (frames already loaded) and from TIFF files to a TIFF
// file.
//
// The same TIFF frames are fused by `enfuse -o out.tif a.tif b.tif c.tif`
// (Debian's enfuse), started as a child process in the same run; its peak
// memory is the child's maximum resident size. Target: at least twice as fast
// as enfuse file to file. The fusion keeps no full-size plane: besides the
// frames and the output, its largest state is every frame's level-1 weights,
// the guide's pyramid, one frame's reduced colour planes and the blend's
// accumulators from level 1 down (about 3.2 floats a pixel, 300 MB for
// 24 MP); budget_MB still shows the plain method's 46.7 bytes a pixel.
//
// The whole process: the same bracket as JPEG files, fused to a JPEG file by
// this program started again as a child (`--fuse-files`: decoding, alignment,
// fusion and encoding, as a listing photo's bracket is processed) and by
// `enfuse`, alternately. Each child's CPU time (user + system), wall time and
// peak resident memory come from wait4. Targets: at most half enfuse's CPU
// time and no more memory than it, so the lead holds on a busy machine too.
//
// Beside the timings, the sky step of a small exterior (a flat sky over a dark
// textured edge, as in the fusion tests) is measured on ours and on enfuse's
// fusion of the same frames, and on enfuse's given our weights as its masks:
// that last one tells what our weights do apart from how they are blended.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "BenchmarkSupport.h"
#include "Foundation/Support/SRGB.h"
#include "ImageEngine/Photo/BracketMerger.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/Codecs/Codecs.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;
constexpr double pixels = static_cast<double>(photoWidth) * photoHeight;
constexpr double budgetMB = 46.67 * pixels / (1024.0 * 1024.0);

const bench::ScratchFolder workFolder("tessary-bench-exposure-fusion");

// Linear radiance of a room, about 13 stops: textured walls, a window far
// brighter than they are, a deep shadow, and sensor grain.
std::vector<float> scene() {
    std::vector<float> radiance(static_cast<std::size_t>(photoWidth) * photoHeight);
    const auto soft = [](double d) { return std::clamp(0.5 + d / 40.0, 0.0, 1.0); };
    std::vector<double> columnTexture(photoWidth), windowX(photoWidth), shadowX(photoWidth);
    for (int x = 0; x < photoWidth; ++x) {
        columnTexture[static_cast<std::size_t>(x)] = std::sin(x * 0.013) + 0.5 * std::sin(x * 0.21);
        windowX[static_cast<std::size_t>(x)] = soft(x - 0.55 * photoWidth) * soft(0.9 * photoWidth - x);
        shadowX[static_cast<std::size_t>(x)] = soft(0.3 * photoWidth - x);
    }
    std::uint32_t grain = 2463534242u;
    for (int y = 0; y < photoHeight; ++y) {
        const double v = static_cast<double>(y) / photoHeight;
        const double rowTexture = std::cos(y * 0.011) + 0.5 * std::cos(y * 0.17);
        const double windowY = soft(y - 0.12 * photoHeight) * soft(0.6 * photoHeight - y);
        const double shadowY = soft(y - 0.6 * photoHeight);
        float* row = radiance.data() + static_cast<std::size_t>(y) * photoWidth;
        for (int x = 0; x < photoWidth; ++x) {
            const auto i = static_cast<std::size_t>(x);
            const double u = static_cast<double>(x) / photoWidth;
            grain ^= grain << 13;
            grain ^= grain >> 17;
            grain ^= grain << 5;
            const double texture = 1.0 + 0.2 * columnTexture[i] * rowTexture + 0.04 * ((grain >> 24) / 255.0 - 0.5);
            const double window = windowX[i] * windowY;
            const double shadow = shadowX[i] * shadowY;
            const double wall = 0.05 + 0.3 * v * (1.0 - u) + 0.05 * u;
            const double sky = 1.5 + 1.2 * u + 0.3 * std::sin(y * 0.013);
            const double dark = 0.0004 + 0.0004 * u;
            row[x] = static_cast<float>((wall * (1.0 - window - shadow) + sky * window + dark * shadow) * texture);
        }
    }
    return radiance;
}

// One exposure of the scene, its content moved by (dx, dy).
Image exposure(const std::vector<float>& radiance, double stops, int dx, int dy) {
    static const std::vector<std::uint8_t> encode = [] {
        std::vector<std::uint8_t> table(65536);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const double l = static_cast<double>(i) / 65535.0;
            const double e = tessary::srgb::toEncoded(l);
            table[i] = static_cast<std::uint8_t>(std::lround(e * 255.0));
        }
        return table;
    }();
    const float gain = static_cast<float>(std::exp2(stops));
    const float tints[3] = {0.92f, 1.0f, 1.08f};
    Image image = Image::uninitialized(photoWidth, photoHeight, 3);
    for (int y = 0; y < photoHeight; ++y) {
        const float* source = radiance.data() + static_cast<std::size_t>(std::clamp(y - dy, 0, photoHeight - 1)) * photoWidth;
        auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < photoWidth; ++x) {
            const float l = source[std::clamp(x - dx, 0, photoWidth - 1)] * gain;
            for (int c = 0; c < 3; ++c) {
                const float t = std::clamp(l * tints[c], 0.0f, 1.0f);
                row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = encode[static_cast<std::size_t>(t * 65535.0f + 0.5f)];
            }
        }
    }
    return image;
}

struct Bracket {
    std::vector<Image> frames;
    std::vector<fs::path> files;
};

Bracket& bracket() {
    static Bracket made = [] {
        Bracket b;
        const std::vector<float> radiance = scene();
        b.frames.push_back(exposure(radiance, 0, 0, 0));
        b.frames.push_back(exposure(radiance, -2, 3, -2));
        b.frames.push_back(exposure(radiance, 2, -4, 1));
        const char* names[] = {"frame-0ev.tif", "frame-minus2ev.tif", "frame-plus2ev.tif"};
        for (std::size_t i = 0; i < b.frames.size(); ++i) {
            b.files.push_back(workFolder() / names[i]);
            CoreImagePipeline::shared().write(b.frames[i], b.files.back(), SampleDepth::uint8, 1.0);
        }
        return b;
    }();
    return made;
}

std::atomic<double> fuseMemoryMB{0};
std::atomic<double> fileMemoryMB{0};
std::atomic<double> enfuseMemoryMB{0};

void BM_FuseInMemory(benchmark::State& state) {
    Bracket& b = bracket();
    double ownMB = 0;
    for (auto _ : state) {
        const bench::PeakMemory memory;
        Image fused = BracketMerger().fuse(b.frames, true);
        benchmark::DoNotOptimize(fused.data().data());
        ownMB = std::max(ownMB, memory.addedMB());
    }
    // Alignment must have found the moves the frames were made with.
    for (std::size_t i = 1; i < b.frames.size(); ++i) {
        const auto shift = BracketMerger::alignment(b.frames[i], b.frames[0]);
        state.counters[fmt::format("frame{}_tx", i)] = shift ? shift->tx : 999;
        state.counters[fmt::format("frame{}_ty", i)] = shift ? shift->ty : 999;
    }
    state.counters["fusion_MB"] = ownMB;
    state.counters["budget_MB"] = budgetMB;
    fuseMemoryMB = ownMB;
}

void BM_FuseFileToFile(benchmark::State& state) {
    Bracket& b = bracket();
    const fs::path output = workFolder() / "tessary-out.tif";
    // The in-memory frames stay allocated for the other runs; the peak counted
    // here is what loading, fusing and writing add on top.
    const auto peak = bench::timeFileToFile(
        state, "fuse_s",
        [&] {
            std::vector<Image> frames;
            for (const fs::path& file : b.files) frames.push_back(*CoreImagePipeline::shared().loadImage(file));
            return frames;
        },
        [](const std::vector<Image>& frames) { return std::optional(BracketMerger().fuse(frames, true)); },
        [&](const auto& fused) { CoreImagePipeline::shared().write(*fused, output, SampleDepth::uint8, 1.0); },
        "nothing was fused");
    if (peak) fileMemoryMB = *peak;
}

void BM_Enfuse(benchmark::State& state) {
    Bracket& b = bracket();
    const fs::path output = workFolder() / "enfuse-out.tif";
    const std::vector<std::string> command = {"enfuse", "-o", output.string(), b.files[0].string(), b.files[1].string(), b.files[2].string()};
    if (const auto peak = bench::runPeer(state, command, "enfuse is not available or failed")) enfuseMemoryMB = *peak;
}

// --- Whole process, JPEG files to a JPEG file --------------------------------

using bench::ChildCost;

constexpr const char* fuseFilesFlag = "--fuse-files";
constexpr double jpegQuality = 0.9;

// The child's side: `--fuse-files out.jpg frame.jpg…`.
int fuseFiles(int argc, char** argv) {
    const CoreImagePipeline& pipeline = CoreImagePipeline::shared();
    std::vector<fs::path> files(argv + 3, argv + argc);
    std::vector<Image> frames = BracketMerger::loadFrames(files.size(), [&](std::size_t i) { return pipeline.inSRGB(pipeline.readImage(files[i])); });
    Image fused = BracketMerger().fuse(frames, true);
    frames.clear();
    pipeline.write(fused, argv[2], SampleDepth::uint8, jpegQuality);
    return 0;
}

struct ProcessCosts {
    std::optional<ChildCost> ours;
    std::optional<ChildCost> enfuse;
};

ProcessCosts processCosts;

void BM_WholeProcessAgainstEnfuse(benchmark::State& state) {
    Bracket& b = bracket();
    std::vector<std::string> jpegs;
    for (std::size_t i = 0; i < b.frames.size(); ++i) {
        jpegs.push_back((workFolder() / fmt::format("frame-{}.jpg", i)).string());
        if (!fs::exists(jpegs.back())) CoreImagePipeline::shared().write(b.frames[i], jpegs.back(), SampleDepth::uint8, jpegQuality);
    }
    std::vector<std::string> ours = {fs::read_symlink("/proc/self/exe").string(), fuseFilesFlag, (workFolder() / "tessary-whole.jpg").string()};
    ours.insert(ours.end(), jpegs.begin(), jpegs.end());
    std::vector<std::string> peer = {"enfuse", fmt::format("--compression={}", std::lround(jpegQuality * 100)), "-o",
                                     (workFolder() / "enfuse-whole.jpg").string()};
    peer.insert(peer.end(), jpegs.begin(), jpegs.end());
    // Each round runs both, in turns, so a busy moment of the machine weighs on both alike.
    ChildCost oursTotal;
    ChildCost peerTotal;
    int rounds = 0;
    for (auto _ : state) {
        const auto first = bench::runMeasured(ours);
        const auto second = bench::runMeasured(peer);
        if (!first) {
            state.SkipWithError("the fusion child failed");
            return;
        }
        if (!second) {
            state.SkipWithError("enfuse is not available or failed");
            return;
        }
        oursTotal.cpuSeconds += first->cpuSeconds;
        oursTotal.wallSeconds += first->wallSeconds;
        oursTotal.peakMB = std::max(oursTotal.peakMB, first->peakMB);
        peerTotal.cpuSeconds += second->cpuSeconds;
        peerTotal.wallSeconds += second->wallSeconds;
        peerTotal.peakMB = std::max(peerTotal.peakMB, second->peakMB);
        ++rounds;
    }
    if (rounds == 0) return;
    for (ChildCost* total : {&oursTotal, &peerTotal}) {
        total->cpuSeconds /= rounds;
        total->wallSeconds /= rounds;
    }
    processCosts = {oursTotal, peerTotal};
    state.counters["ours_cpu_s"] = oursTotal.cpuSeconds;
    state.counters["ours_MB"] = oursTotal.peakMB;
    state.counters["enfuse_cpu_s"] = peerTotal.cpuSeconds;
    state.counters["enfuse_MB"] = peerTotal.peakMB;
}

// --- Sky beside a dark textured edge -------------------------------------------

// A flat grey sky (radiance 1.5) over a dark band of coloured, finely textured
// foliage from row `edge` down, 512 x 512, in sRGB bytes.
namespace exterior {

constexpr int side = 512;
constexpr int edge = 300;
constexpr int reach = 130;

Image exposure(double stops) {
    Image image(side, side, 3);
    const double tint[3] = {0.3, 1.0, 0.44};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double foliage = 0.03 * (1.0 + 0.9 * std::sin(x * 1.3) * std::cos(y * 1.04) + 0.45 * std::sin((x - y) * 0.39));
            for (int c = 0; c < 3; ++c) {
                const double radiance = std::clamp((y < edge ? 1.5 : foliage * tint[c]) * std::exp2(stops), 0.0, 1.0);
                image.row<std::uint8_t>(y)[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>(std::lround(srgb::toEncoded(radiance) * 255.0));
            }
        }
    return image;
}

// Mean luminance of row y, in 8-bit levels (8-bit RGB or RGBA).
double rowLuminance(const Image& image, int y) {
    const auto row = image.row<std::uint8_t>(y);
    const auto channels = static_cast<std::size_t>(image.channels());
    double sum = 0;
    for (int x = 0; x < image.width(); ++x) {
        const std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * channels;
        sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    }
    return sum / image.width();
}

// Largest minus smallest row luminance over the sky's `reach` rows above the
// edge, the two rows touching it left out.
double skyStep(const Image& image) {
    double lowest = 1e9;
    double highest = -1e9;
    for (int y = edge - reach; y < edge - 2; ++y) {
        lowest = std::min(lowest, rowLuminance(image, y));
        highest = std::max(highest, rowLuminance(image, y));
    }
    return highest - lowest;
}

// The fusion's per-pixel weight of an 8-bit RGB frame (well-exposedness,
// saturation and contrast, as the fusion computes them), as a float plane.
Image weights(const Image& frame) {
    const int w = frame.width();
    const int h = frame.height();
    const auto unit = [&](int x, int y, int c) {
        return frame.row<std::uint8_t>(y)[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] / 255.0f;
    };
    const auto mean = [&](int x, int y) {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return (unit(x, y, 0) + unit(x, y, 1) + unit(x, y, 2)) / 3.0f;
    };
    const auto exposed = [](float v) { return std::exp(-(v - 0.5f) * (v - 0.5f) / 0.08f); };
    Image out(w, h, 1, PixelType::float32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float r = unit(x, y, 0);
            const float g = unit(x, y, 1);
            const float b = unit(x, y, 2);
            const float m = mean(x, y);
            const float saturation = std::sqrt(((b - m) * (b - m) + (g - m) * (g - m) + (r - m) * (r - m)) / 3.0f);
            const float weight = exposed(b) * (exposed(g) * (exposed(r) * (saturation + 0.02f)));
            const float laplacian = mean(x - 1, y) + mean(x + 1, y) + mean(x, y - 1) + mean(x, y + 1) - 4.0f * m;
            out.row<float>(y)[static_cast<std::size_t>(x)] = (std::fabs(laplacian) + 0.01f) * weight + 0.000001f;
        }
    return out;
}

struct Steps {
    std::optional<double> ours;
    std::optional<double> enfuseUntagged;   // enfuse blends the bytes as they are
    std::optional<double> enfuseTagged;     // sRGB-tagged frames: enfuse blends in CIELUV
    std::optional<double> enfuseOurWeights; // untagged, with our weights as enfuse's masks
};

Steps steps;

} // namespace exterior

void BM_SkyStepBesideADarkEdge(benchmark::State& state) {
    using namespace exterior;
    const std::vector<Image> frames = {exposure(-2), exposure(0), exposure(2)};
    const fs::path folder = workFolder() / "exterior";
    fs::create_directories(folder);
    std::vector<std::string> untagged;
    std::vector<std::string> tagged;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        untagged.push_back((folder / fmt::format("frame-{}.tif", i)).string());
        CoreImagePipeline::shared().write(frames[i], untagged.back(), SampleDepth::uint8, 1.0);
        Image withProfile = frames[i];
        withProfile.iccProfile = codecs::sRGBProfile();
        tagged.push_back((folder / fmt::format("tagged-{}.tif", i)).string());
        CoreImagePipeline::shared().write(withProfile, tagged.back(), SampleDepth::uint8, 1.0);
        // enfuse numbers its masks from 1.
        CoreImagePipeline::shared().write(weights(frames[i]), folder / fmt::format("weight-{}.tif", i + 1), SampleDepth::float32, 1.0);
    }
    const auto enfuse = [&](std::vector<std::string> command, const std::vector<std::string>& inputs) -> std::optional<double> {
        const fs::path output = folder / "enfuse-out.tif";
        fs::remove(output);
        command.insert(command.begin(), {"enfuse", "-o", output.string()});
        command.insert(command.end(), inputs.begin(), inputs.end());
        if (!bench::runQuietly(command)) return std::nullopt;
        const auto fused = CoreImagePipeline::shared().loadImage(output);
        if (!fused || fused->pixelType() != PixelType::uint8 || fused->channels() < 3) return std::nullopt;
        return skyStep(*fused);
    };
    for (auto _ : state) {
        const Image fused = BracketMerger().fuse(frames, false);
        steps.ours = skyStep(fused);
    }
    steps.enfuseUntagged = enfuse({}, untagged);
    steps.enfuseTagged = enfuse({}, tagged);
    steps.enfuseOurWeights = enfuse({"--load-masks=" + (folder / "weight-%n.tif").string()}, untagged);
    state.counters["ours_step"] = steps.ours.value_or(-1);
    state.counters["enfuse_step"] = steps.enfuseUntagged.value_or(-1);
    if (!steps.enfuseUntagged) state.SkipWithError("enfuse is not available or failed");
}

BENCHMARK(BM_FuseInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FuseFileToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Enfuse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_WholeProcessAgainstEnfuse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SkyStepBesideADarkEdge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string_view(argv[1]) == fuseFilesFlag) return fuseFiles(argc, argv);
    const auto summary = [](const bench::TimingReporter& reporter) {
        const double fuseSeconds = reporter.seconds("BM_FuseInMemory").value_or(0.0);
        const double fileSeconds = reporter.seconds("BM_FuseFileToFile").value_or(0.0);
        const double enfuseSeconds = reporter.seconds("BM_Enfuse").value_or(0.0);
        fmt::print("\n3 x 24 MP bracket, alignment on:\n");
        fmt::print("  fusion in memory:   {:.2f} s, fusion's own peak {:.0f} MB (budget {:.0f} MB)\n", fuseSeconds, fuseMemoryMB.load(), budgetMB);
        fmt::print("  TIFF files to TIFF: {:.2f} s, peak {:.0f} MB above the resident frames\n", fileSeconds, fileMemoryMB.load());
        if (enfuseSeconds > 0) {
            fmt::print("  enfuse:             {:.2f} s, peak {:.0f} MB\n", enfuseSeconds, enfuseMemoryMB.load());
            fmt::print("  enfuse / tessary (file to file): {:.2f} (target >= 2.00)\n", enfuseSeconds / fileSeconds);
        }
        if (processCosts.ours && processCosts.enfuse) {
            const ChildCost& ours = *processCosts.ours;
            const ChildCost& peer = *processCosts.enfuse;
            fmt::print("\nWhole process, 3 JPEG frames to a JPEG file (mean of alternate runs; peak resident memory):\n");
            fmt::print("  tessary: CPU {:.2f} s, wall {:.2f} s, peak {:.0f} MB\n", ours.cpuSeconds, ours.wallSeconds, ours.peakMB);
            fmt::print("  enfuse:  CPU {:.2f} s, wall {:.2f} s, peak {:.0f} MB\n", peer.cpuSeconds, peer.wallSeconds, peer.peakMB);
            fmt::print("  tessary / enfuse: CPU {:.2f} (target <= 0.50), wall {:.2f}, memory {:.2f} (target <= 1.00)\n",
                       ours.cpuSeconds / peer.cpuSeconds, ours.wallSeconds / peer.wallSeconds, ours.peakMB / peer.peakMB);
        }
        const auto step = [](const std::optional<double>& value) { return value ? fmt::format("{:.1f}", *value) : std::string("not measured"); };
        const exterior::Steps& sky = exterior::steps;
        fmt::print("\nSky step beside a dark textured edge (512 x 512, -2/0/+2 EV): brightest minus darkest sky row, {} to 3 rows above the edge, in 8-bit levels:\n",
                   exterior::reach);
        fmt::print("  tessary:                              {}\n", step(sky.ours));
        fmt::print("  enfuse, untagged frames:              {}\n", step(sky.enfuseUntagged));
        fmt::print("  enfuse, sRGB-tagged frames (CIELUV):  {}\n", step(sky.enfuseTagged));
        fmt::print("  enfuse given tessary's weights:       {}\n", step(sky.enfuseOurWeights));
    };
    return bench::runBenchmarks(argc, argv, summary, &workFolder);
}
