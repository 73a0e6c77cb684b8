// The command-line program over a shoot: 100 photos of 12 megapixels (4000 x
// 3000 JPEG with camera, location and rights metadata) through
// `tessary estavue` with the web set alone (2048 px, under 2000 KB, all but
// orientation and rights stripped), files processed N at a time. Beside it
// the pipeline a script would run for the same deliverable: vipsthumbnail to
// the same side and first JPEG quality, then exiftool keeping Orientation,
// Artist and Copyright, driven by `xargs -P N`. Both are timed from start to
// exit as child processes; tessary's peak resident memory comes from its
// rusage. N is the number of cores, or TESSARY_BENCH_JOBS when set (the
// machine may be shared). The two sides run in turn, round after round, so a
// busy machine weighs on both alike; each side's processor time (user and
// system, its children included) is summed beside its wall time. The targets:
// at least 3 × the pipeline's speed and at most half its processor time.
// The photos are kept in the temporary folder between
// runs and only made again when missing or cut short.
#include "BenchmarkSupport.h"

#include "Foundation/Metadata/ImageMetadata.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/Image.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int photoCount = 100;
constexpr int photoWidth = 4000;
constexpr int photoHeight = 3000;
constexpr double photoQuality = 0.92;
// A 12 MP photo with grain at quality 92 is several MB; anything much smaller
// is a file cut short by an interrupted run.
constexpr std::uintmax_t photoMinimumBytes = 1'500'000;

// The mls portal's web set: its side and cap, and the first quality the
// size-capped encoder tries (the one it keeps when the file fits).
constexpr int webSide = 2048;
constexpr int webCapKB = 2000;
constexpr int webQuality = 85;
constexpr const char* webFolder = "MLS_Web_Package";

const fs::path& workRoot() {
    static const fs::path root = fs::temp_directory_path() / "tessary-bench-cli-batch";
    return root;
}

const fs::path& photoFolder() {
    static const fs::path folder = workRoot() / "photos";
    return folder;
}

fs::path photoFile(int index) { return photoFolder() / fmt::format("shoot-{:03}.jpg", index + 1); }

int jobCount() {
    static const int jobs = [] {
        if (const char* text = std::getenv("TESSARY_BENCH_JOBS")) {
            int value = 0;
            const std::string_view view(text);
            const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
            if (error == std::errc() && end == view.data() + view.size() && value > 0) return value;
            fmt::print(stderr, "TESSARY_BENCH_JOBS={} is not a positive number; using the core count\n", text);
        }
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }();
    return jobs;
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return fmt::format("{} {} {}", one, five, fifteen);
}

MetadataValue rationals(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) {
    std::vector<std::uint8_t> bytes;
    for (const auto& [numerator, denominator] : values)
        for (const std::uint32_t part : {numerator, denominator})
            for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(part >> shift));
    return MetadataValue(MetadataType::rational, std::move(bytes));
}

// A room or a facade in the photo's own colours: a diagonal light gradient,
// banded texture across and down, a dozen flat blocks (windows, furniture),
// surface detail at three scales and sensor grain, all drawn
// from the photo's seed so no two photos compress alike.
Image paintPhoto(int index) {
    std::mt19937 random(static_cast<std::uint32_t>(9001 + index));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto between = [&](float low, float high) { return low + (high - low) * unit(random); };

    std::array<float, 3> topLeft{}, bottomRight{};
    for (int c = 0; c < 3; ++c) {
        topLeft[static_cast<std::size_t>(c)] = between(60, 220);
        bottomRight[static_cast<std::size_t>(c)] = between(30, 200);
    }
    // Texture tables: two waves across, two down, with the photo's own periods.
    std::vector<float> across(photoWidth), down(photoHeight);
    const float ax = between(4, 14), fx1 = between(0.002f, 0.02f), fx2 = between(0.05f, 0.3f);
    const float ay = between(4, 14), fy1 = between(0.002f, 0.02f), fy2 = between(0.05f, 0.3f);
    const float px = between(0, 6.3f), py = between(0, 6.3f);
    for (int x = 0; x < photoWidth; ++x)
        across[static_cast<std::size_t>(x)] = ax * std::sin(fx1 * x + px) + 0.4f * ax * std::sin(fx2 * x);
    for (int y = 0; y < photoHeight; ++y)
        down[static_cast<std::size_t>(y)] = ay * std::sin(fy1 * y + py) + 0.4f * ay * std::sin(fy2 * y);

    struct Block {
        int left, top, right, bottom;
        std::array<float, 3> shift;
    };
    std::vector<Block> blocks(8 + static_cast<std::size_t>(random() % 10));
    for (Block& b : blocks) {
        b.left = static_cast<int>(between(0, photoWidth - 200));
        b.top = static_cast<int>(between(0, photoHeight - 200));
        b.right = std::min(photoWidth, b.left + static_cast<int>(between(150, 1400)));
        b.bottom = std::min(photoHeight, b.top + static_cast<int>(between(150, 1100)));
        for (float& s : b.shift) s = between(-90, 90);
    }
    // Value noise: a random lattice per scale, interpolated between its points.
    struct Detail {
        int cell;
        float amplitude;
        int columns;
        std::vector<float> lattice;
    };
    std::array<Detail, 3> details{Detail{64, between(6, 16), 0, {}}, Detail{6, between(8, 20), 0, {}},
                                  Detail{2, between(8, 18), 0, {}}};
    for (Detail& d : details) {
        d.columns = photoWidth / d.cell + 2;
        d.lattice.resize(static_cast<std::size_t>(d.columns) * static_cast<std::size_t>(photoHeight / d.cell + 2));
        for (float& v : d.lattice) v = between(-1, 1);
    }
    const float grain = between(6, 14);

    Image picture = Image::uninitialized(photoWidth, photoHeight, 3);
    std::vector<float> line(static_cast<std::size_t>(photoWidth) * 3);
    std::vector<float> surface(static_cast<std::size_t>(photoWidth));
    std::uint32_t noise = 77u + static_cast<std::uint32_t>(index) * 2654435761u;
    for (int y = 0; y < photoHeight; ++y) {
        const float fy = static_cast<float>(y) / photoHeight;
        std::fill(surface.begin(), surface.end(), 0.0f);
        for (const Detail& d : details) {
            const auto top = static_cast<std::size_t>(y / d.cell) * static_cast<std::size_t>(d.columns);
            const float* upper = d.lattice.data() + top;
            const float* lower = upper + d.columns;
            const float v = static_cast<float>(y % d.cell) / static_cast<float>(d.cell);
            for (int x = 0; x < photoWidth; ++x) {
                const int gx = x / d.cell;
                const float u = static_cast<float>(x % d.cell) / static_cast<float>(d.cell);
                const float a = upper[gx] + (upper[gx + 1] - upper[gx]) * u;
                const float b = lower[gx] + (lower[gx + 1] - lower[gx]) * u;
                surface[static_cast<std::size_t>(x)] += d.amplitude * (a + (b - a) * v);
            }
        }
        // Gradient and texture first, then the blocks over their spans.
        for (int x = 0; x < photoWidth; ++x) {
            const float t = 0.5f * (static_cast<float>(x) / photoWidth + fy);
            const auto xi = static_cast<std::size_t>(x);
            for (int c = 0; c < 3; ++c) {
                const auto ci = static_cast<std::size_t>(c);
                line[xi * 3 + ci] = topLeft[ci] + (bottomRight[ci] - topLeft[ci]) * t +
                                    across[xi] * (1.0f + 0.3f * static_cast<float>(c)) +
                                    down[static_cast<std::size_t>(y)] + surface[xi];
            }
        }
        for (const Block& b : blocks) {
            if (y < b.top || y >= b.bottom) continue;
            for (int x = b.left; x < b.right; ++x)
                for (std::size_t c = 0; c < 3; ++c) line[static_cast<std::size_t>(x) * 3 + c] += b.shift[c];
        }
        auto row = picture.row<std::uint8_t>(y);
        for (std::size_t i = 0; i < line.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            const float value = line[i] + grain * (static_cast<float>(noise >> 24) / 255.0f - 0.5f);
            row[i] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f);
        }
    }

    ImageMetadata& p = picture.properties;
    p.orientation = 1;
    p.tiff.emplace();
    p.tiff->set("Make", MetadataValue::ascii("Camco"));
    p.tiff->set("Model", MetadataValue::ascii(index % 2 == 0 ? "Camco R12" : "Camco R12 Mark II"));
    p.tiff->set("Artist", MetadataValue::ascii("Ada Lens"));
    p.tiff->set("Copyright", MetadataValue::ascii("(c) Ada Lens Photography"));
    p.exif.emplace();
    p.exif->set("FNumber", rationals({{80, 10}}));
    p.exif->set("ExposureTime", rationals({{1, 60u + static_cast<std::uint32_t>(index)}}));
    p.exif->set("DateTimeOriginal",
                MetadataValue::ascii(fmt::format("2026:05:14 10:{:02}:{:02}", index / 60, index % 60)));
    p.gps.emplace();
    p.gps->set("GPSLatitudeRef", MetadataValue::ascii("N"));
    p.gps->set("GPSLatitude", rationals({{59, 1}, {54, 1}, {3000u + static_cast<std::uint32_t>(index), 100}}));
    p.gps->set("GPSLongitudeRef", MetadataValue::ascii("E"));
    p.gps->set("GPSLongitude", rationals({{10, 1}, {45, 1}, {1200u + static_cast<std::uint32_t>(index), 100}}));
    return picture;
}

// Makes every photo that is missing or cut short, N at a time, and removes
// anything else from the folder (the program is given the whole folder).
void preparePhotos() {
    fs::create_directories(photoFolder());
    std::set<fs::path> expected;
    std::vector<int> missing;
    for (int i = 0; i < photoCount; ++i) {
        const fs::path file = photoFile(i);
        expected.insert(file);
        std::error_code error;
        const std::uintmax_t size = fs::file_size(file, error);
        if (error || size < photoMinimumBytes) missing.push_back(i);
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(photoFolder()))
        if (!expected.contains(entry.path())) fs::remove_all(entry.path());
    if (missing.empty()) return;

    fmt::print("Making {} photos of {} x {} in {}...\n", missing.size(), photoWidth, photoHeight,
               photoFolder().string());
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < jobCount(); ++t) {
            workers.emplace_back([&] {
                for (std::size_t k = next++; k < missing.size(); k = next++) {
                    try {
                        const Image photo = paintPhoto(missing[k]);
                        CoreImagePipeline::shared().write(photo, photoFile(missing[k]), SampleDepth::uint8,
                                                          photoQuality);
                    } catch (...) {
                        const std::scoped_lock lock(failureLock);
                        if (!failure) failure = std::current_exception();
                    }
                }
            });
        }
    }
    if (failure) std::rethrow_exception(failure);
}

struct Outcome {
    int images = 0;
    double averageKB = 0;
};

Outcome jpegsIn(const fs::path& folder) {
    Outcome outcome;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return outcome;
    std::uintmax_t bytes = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".jpg") {
            ++outcome.images;
            bytes += entry.file_size();
        }
    }
    if (outcome.images > 0) outcome.averageKB = static_cast<double>(bytes) / 1024.0 / outcome.images;
    return outcome;
}

std::string firstLines(const fs::path& file, int count) {
    std::ifstream in(file);
    std::string text, line;
    for (int i = 0; i < count && std::getline(in, line); ++i) text += (i ? " | " : "") + line;
    return text;
}

constexpr int rounds = 3;

// Processor seconds of the children waited for so far.
double childrenCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Totals {
    double wall = 0;
    double cpu = 0;
    int runs = 0;
};
Totals tessaryTotals;
Totals peerTotals;

// Runs one side once, adding its wall and processor time.
template <class Run> auto timed(Totals& totals, const Run& run) {
    const double cpuBefore = childrenCPUSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto result = run();
    totals.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    totals.cpu += childrenCPUSeconds() - cpuBefore;
    ++totals.runs;
    return result;
}

double tessaryPeakMB = 0;
Outcome tessaryOutcome;
std::string tessaryFailure;
double peerPeakMB = 0;
Outcome peerOutcome;
std::string peerFailure;

void BM_TessaryWebSet(benchmark::State& state) {
    const fs::path errorLog = workRoot() / "tessary-errors.txt";
    fs::path out;
    for (auto _ : state) {
        state.PauseTiming();
        out = bench::freshFolder("tessary-bench-cli-batch/tessary");
        state.ResumeTiming();
        const auto peak = timed(tessaryTotals, [&] { return bench::runQuietly(
            {TESSARY_PROGRAM, "estavue", photoFolder().string(), "-o", out.string(), "-j",
             std::to_string(jobCount()), "--quiet", "--set", "web=true", "--set", "portal=mls", "--set",
             "aspect=original", "--set", "stripGPS=true", "--set", "print=false", "--set", "straighten=false",
             "--set", "brackets=false", "--set", "windowPull=false", "--set", "sky=off", "--set", "twilight=false",
             "--set", "reveal=false", "--set", "watermark="},
            errorLog); });
        if (!peak) {
            tessaryFailure = fmt::format("tessary failed: {}", firstLines(errorLog, 3));
            state.SkipWithError(tessaryFailure.c_str());
            return;
        }
        tessaryPeakMB = std::max(tessaryPeakMB, *peak);
    }
    tessaryOutcome = jpegsIn(out / webFolder);
    if (tessaryOutcome.images != photoCount) {
        tessaryFailure = fmt::format("tessary wrote {} web images of {} photos", tessaryOutcome.images, photoCount);
        state.SkipWithError(tessaryFailure.c_str());
        return;
    }
    // Nothing but the web set: every other output was switched off.
    for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
        if (entry.path().filename() != webFolder) {
            tessaryFailure = fmt::format("tessary wrote {} beside the web set", entry.path().filename().string());
            state.SkipWithError(tessaryFailure.c_str());
            return;
        }
    }
    state.counters["peak_MB"] = tessaryPeakMB;
    state.counters["web_KB"] = tessaryOutcome.averageKB;
}

// One batch of files per call, so exiftool's Perl start-up is paid a few
// times per worker rather than once per photo, as a script writer would.
constexpr const char* peerBatch = R"(set -e
out=$0
vipsthumbnail "$@" --size "$PEER_SIDE"x"$PEER_SIDE" -o "$out/%s.jpg[Q=$PEER_QUALITY]"
for f do set -- "$@" "$out/${f##*/}"; shift; done
exiftool -q -all= -tagsfromfile @ -Orientation -Artist -Copyright -overwrite_original "$@")";

// Arguments: photo folder, output folder, workers, side, quality, files per
// call, the batch script above.
constexpr const char* peerDriver = R"(export PEER_SIDE="$4" PEER_QUALITY="$5"
find "$1" -maxdepth 1 -name '*.jpg' -print0 | xargs -0 -r -P "$3" -n "$6" sh -c "$7" "$2")";

void BM_PeerPipeline(benchmark::State& state) {
    const int perCall = std::max(1, photoCount / (jobCount() * 4));
    fs::path out;
    for (auto _ : state) {
        state.PauseTiming();
        out = bench::freshFolder("tessary-bench-cli-batch/peer");
        state.ResumeTiming();
        const auto peak = timed(peerTotals, [&] {
            return bench::runQuietly({"sh", "-c", peerDriver, "sh", photoFolder().string(), out.string(),
                                      std::to_string(jobCount()), std::to_string(webSide), std::to_string(webQuality),
                                      std::to_string(perCall), peerBatch});
        });
        if (!peak) {
            peerFailure = "vipsthumbnail or exiftool failed or is not installed";
            state.SkipWithError(peerFailure.c_str());
            return;
        }
        peerPeakMB = std::max(peerPeakMB, *peak);
    }
    peerOutcome = jpegsIn(out);
    if (peerOutcome.images != photoCount) {
        peerFailure = fmt::format("the peer pipeline wrote {} web images of {} photos", peerOutcome.images, photoCount);
        state.SkipWithError(peerFailure.c_str());
        return;
    }
    state.counters["peak_MB"] = peerPeakMB;
    state.counters["web_KB"] = peerOutcome.averageKB;
}

// In turn: ours, the pipeline, ours, ...
void registerRounds() {
    for (int round = 1; round <= rounds; ++round) {
        benchmark::RegisterBenchmark(fmt::format("BM_TessaryWebSet/round:{}", round).c_str(), BM_TessaryWebSet)
            ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(fmt::format("BM_PeerPipeline/round:{}", round).c_str(), BM_PeerPipeline)
            ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    registerRounds();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        preparePhotos();
    } catch (const std::exception& error) {
        fmt::print(stderr, "Could not make the photos: {}\n", error.what());
        return 1;
    }
    const std::string loadBefore = loadAverage();
    benchmark::ConsoleReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string loadAfter = loadAverage();

    const bool ours = tessaryTotals.runs > 0, peers = peerTotals.runs > 0;
    const double oursWall = ours ? tessaryTotals.wall / tessaryTotals.runs : 0;
    const double peersWall = peers ? peerTotals.wall / peerTotals.runs : 0;
    fmt::print("\n{} photos of {} x {}, web set only ({} px, first quality {}, under {} KB), {} at a time, {} rounds in turn:\n",
               photoCount, photoWidth, photoHeight, webSide, webQuality, webCapKB, jobCount(), rounds);
    if (ours)
        fmt::print("  {:<38} {:6.2f} s wall, {:6.2f} s processor, {:.3f} s/photo, peak {:.0f} MB, web images {:.0f} KB on average\n",
                   fmt::format("tessary estavue -j {}:", jobCount()), oursWall, tessaryTotals.cpu / tessaryTotals.runs,
                   oursWall / photoCount, tessaryPeakMB, tessaryOutcome.averageKB);
    if (peers)
        fmt::print("  {:<38} {:6.2f} s wall, {:6.2f} s processor, {:.3f} s/photo, largest process {:.0f} MB, web images {:.0f} KB "
                   "on average\n",
                   fmt::format("vipsthumbnail + exiftool, xargs -P {}:", jobCount()), peersWall, peerTotals.cpu / peerTotals.runs,
                   peersWall / photoCount, peerPeakMB, peerOutcome.averageKB);
    if (ours && peers) {
        fmt::print("  wall: peer / tessary {:.2f} (target >= 3.00)\n", peersWall / oursWall);
        if (tessaryTotals.cpu > 0)
            fmt::print("  processor: peer / tessary {:.2f} (target >= 2.00)\n", peerTotals.cpu / tessaryTotals.cpu);
    }
    fmt::print("  load average: {} before, {} after\n", loadBefore, loadAfter);

    std::error_code ignored;
    fs::remove_all(workRoot() / "tessary", ignored);
    fs::remove_all(workRoot() / "peer", ignored);
    benchmark::Shutdown();
    if (!tessaryFailure.empty()) {
        fmt::print(stderr, "\nFAILED: {}\n", tessaryFailure);
        return 1;
    }
    if (!peerFailure.empty()) {
        fmt::print(stderr, "\nFAILED: {}\n", peerFailure);
        return 1;
    }
    return 0;
}
