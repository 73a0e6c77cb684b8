// The queue's thumbnails: 72 px thumbnails of 200 photos of 24 megapixels
// (6000 x 4000 JPEG with camera tags), made by the desktop program's
// thumbnail cache in a process of their own, against vipsthumbnail making the
// same 72 px thumbnails of the same files in one process. Both are timed from
// start to exit as child processes (this program runs itself with
// --make-thumbnails for ours) and both write each thumbnail as a JPEG. Ours
// decodes N files at a time, N being the number of cores or
// TESSARY_BENCH_JOBS; it is also timed with one at a time. The photos are
// kept in the temporary folder between runs (eight painted photos, each
// written 25 times) and only made again when missing or cut short.
#include "BenchmarkSupport.h"
#include "GeneratedImages.h"

#include "Foundation/Metadata/ImageMetadata.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "QuillonApp/Thumbnails/ThumbnailCache.h"

#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace tessary;
namespace fs = std::filesystem;

// Compares two ways of making thumbnails by timing whole child processes. The program plays two
// parts: started with --make-thumbnails it is the worker that fills a folder and reports success
// by its exit status; otherwise it prepares the photos and runs both contenders through the same
// timing function. The photos must be complete before any benchmark starts, since each command
// reads them. Afterwards main looks up the timings by benchmark name and prints the ratios, and a
// message left in a shared string turns the exit status into a failure.
constexpr int photoCount = 200;
constexpr int paintedCount = 8;
constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;
constexpr int thumbnailSide = 72;
// A photo file below this size is taken as cut short and made again, so every painted photo must
// come out larger or it would be remade on each start.
constexpr std::uintmax_t photoMinimumBytes = 2'000'000;

const fs::path& workRoot() {
    static const fs::path root = fs::temp_directory_path() / "tessary-bench-desktop-thumbnails";
    return root;
}
const fs::path& photoFolder() {
    static const fs::path folder = workRoot() / "photos";
    return folder;
}
fs::path photoFile(int index) { return photoFolder() / fmt::format("shoot-{:03}.jpg", index + 1); }

// The whole text must be a number above zero: "8" gives 8, while "8x", "0", "-3", an empty text or
// one too large for an int gives `otherwise`.
int positive(std::string_view text, int otherwise) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value > 0 ? value : otherwise;
}

// Worked out once, at the first call. hardware_concurrency may return 0 when the number is
// unknown, hence the floor of 1.
int jobCount() {
    static const int jobs = [] {
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        const char* text = std::getenv("TESSARY_BENCH_JOBS");
        return text ? positive(text, cores) : cores;
    }();
    return jobs;
}

// Kept as text because it is only printed; the fields stay empty if the file cannot be read.
std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return fmt::format("{} {} {}", one, five, fifteen);
}

// A grainy photo with a camera's tags; `seed` shifts its waves and grain.
Image paintPhoto(int seed) {
    Image picture = bench::wavyPhoto(photoWidth, photoHeight, 27 - seed % 3);
    auto samples = picture.samples<std::uint8_t>();
    const auto shift = static_cast<std::uint8_t>(seed * 7);
    // Touches every fifth sample, beginning at `seed`. The sum wraps at 256: with seed 7 the shift
    // is 49, so 250 becomes 43.
    for (std::size_t i = static_cast<std::size_t>(seed); i < samples.size(); i += 5) samples[i] = static_cast<std::uint8_t>(samples[i] + shift);
    ImageMetadata& p = picture.properties;
    p.orientation = 1;
    // The tag set has to be created before the arrows below may reach into it.
    p.tiff.emplace();
    p.tiff->set("Make", MetadataValue::ascii("Camco"));
    p.tiff->set("Model", MetadataValue::ascii("Camco R24"));
    p.tiff->set("Orientation", MetadataValue::integer(1));
    return picture;
}

void preparePhotos() {
    fs::create_directories(photoFolder());
    std::vector<int> missing;
    for (int i = 0; i < photoCount; ++i) {
        std::error_code error;
        // On an error file_size returns the largest possible value, which is not below the
        // minimum, so a missing file is caught only by the second test.
        if (fs::file_size(photoFile(i), error) < photoMinimumBytes || error) missing.push_back(i);
    }
    if (missing.empty()) return;
    fmt::print("Making {} photos of {} x {} in {}...\n", missing.size(), photoWidth, photoHeight, photoFolder().string());
    // Each painted photo once, then copies of it under the other names.
    std::atomic<int> next{0};
    {
        // The jthreads join at the end of this block, so all the painted photos are finished
        // before the copying starts.
        std::vector<std::jthread> workers;
        for (int t = 0; t < std::min(jobCount(), paintedCount); ++t)
            workers.emplace_back([&] {
                // The atomic counter hands each index to one worker only, and a worker that
                // finishes early takes the next.
                for (int k = next++; k < paintedCount; k = next++)
                    CoreImagePipeline::shared().write(paintPhoto(k), photoFolder() / fmt::format("painted-{}.jpg", k), SampleDepth::uint8, 0.9);
            });
    }
    // Photo 10, for example, is a copy of painted-2, as 10 % 8 is 2.
    for (const int i : missing)
        fs::copy_file(photoFolder() / fmt::format("painted-{}.jpg", i % paintedCount), photoFile(i), fs::copy_options::overwrite_existing);
    // The child takes every file in this folder, so leaving these eight would make 208 thumbnails
    // and fail the check for 200.
    for (int k = 0; k < paintedCount; ++k) fs::remove(photoFolder() / fmt::format("painted-{}.jpg", k));
}

int thumbnailsIn(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return 0;
    return static_cast<int>(std::count_if(fs::directory_iterator(folder), fs::directory_iterator(), [](const fs::directory_entry& entry) {
        return entry.is_regular_file() && entry.path().extension() == ".jpg";
    }));
}

// The child process: every photo of the folder through a thumbnail cache
// of its own, each answer written as a JPEG; exits 1 when any failed.
int makeThumbnails(int argc, char** argv) {
    // The positions match the command built by ours(): photo folder, output folder, then number of
    // jobs.
    if (argc < 5) return 2;
    const fs::path photos = argv[2], out = argv[3];
    const int jobs = positive(argv[4], 1);
    QCoreApplication application(argc, argv);
    // A pool of its own, so that its thread limit sets how many files are decoded at a time.
    // Declared before the cache, it outlives it.
    QThreadPool pool;
    pool.setMaxThreadCount(jobs);
    ui::ThumbnailCache cache(&pool);
    QObject receiver;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(photos)) files.push_back(entry.path());
    // Plain ints changed by the callbacks, which must therefore run on this thread. The last
    // answer ends the event loop.
    int answered = 0, failed = 0;
    for (const fs::path& file : files)
        cache.request(file, thumbnailSide, &receiver, [&, name = file.stem().string()](ui::ThumbnailCache::Picture picture) {
            // Quality 0.75 is the counterpart of the Q=75 given to vipsthumbnail, to keep the
            // encoding work comparable.
            if (picture) image_files::encode(*picture, out / (name + ".jpg"), {"jpeg", SampleDepth::uint8, 0.75, nullptr});
            else ++failed;
            if (++answered == static_cast<int>(files.size())) QCoreApplication::exit(failed == 0 ? 0 : 1);
        });
    // Without files no answer would ever come to end the event loop.
    if (files.empty()) return 1;
    return QCoreApplication::exec();
}

std::string failure;

void runThumbnailer(benchmark::State& state, const std::string& name, const std::vector<std::string>& command, const fs::path& out) {
    for (auto _ : state) {
        state.PauseTiming();
        // Emptied off the clock, so each iteration starts from nothing and old thumbnails cannot
        // be counted as new.
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        if (!bench::runQuietly(command, workRoot() / (name + "-errors.txt"))) {
            failure = fmt::format("{} failed (see {})", name, (workRoot() / (name + "-errors.txt")).string());
            state.SkipWithError(failure.c_str());
            return;
        }
    }
    // A successful exit alone is not enough; the thumbnails of the last iteration are counted as
    // well.
    if (const int made = thumbnailsIn(out); made != photoCount) {
        failure = fmt::format("{} made {} thumbnails of {} photos", name, made, photoCount);
        state.SkipWithError(failure.c_str());
        return;
    }
}

// The link names the running executable itself, so the child is this same program whatever the
// current folder or argv[0].
std::vector<std::string> ours(int jobs, const fs::path& out) {
    return {fs::read_symlink("/proc/self/exe").string(), "--make-thumbnails", photoFolder().string(), out.string(), std::to_string(jobs)};
}

void BM_TessaryThumbnails(benchmark::State& state) {
    const fs::path out = workRoot() / "tessary";
    runThumbnailer(state, "tessary", ours(jobCount(), out), out);
}

void BM_TessaryThumbnailsOneAtATime(benchmark::State& state) {
    const fs::path out = workRoot() / "tessary-one";
    runThumbnailer(state, "tessary-one", ours(1, out), out);
}

void BM_Vipsthumbnail(benchmark::State& state) {
    const fs::path out = workRoot() / "vips";
    // vipsthumbnail puts each input's base name in place of %s.
    std::vector<std::string> command{"vipsthumbnail", "-s", std::to_string(thumbnailSide), "-o", (out / "%s.jpg[Q=75]").string()};
    for (int i = 0; i < photoCount; ++i) command.push_back(photoFile(i).string());
    runThumbnailer(state, "vipsthumbnail", command, out);
}

// The work happens in child processes, so this process's own CPU time would show almost none of
// it; hence real time.
BENCHMARK(BM_TessaryThumbnails)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TessaryThumbnailsOneAtATime)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    // Must come first: otherwise the child would prepare photos and start the benchmarks itself.
    if (argc > 1 && std::string_view(argv[1]) == "--make-thumbnails") return makeThumbnails(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        preparePhotos();
    } catch (const std::exception& error) {
        fmt::print(stderr, "Could not make the photos: {}\n", error.what());
        return 1;
    }
    const std::string loadBefore = loadAverage();
    bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string loadAfter = loadAverage();

    // These names must match the benchmark functions. Each result is tested before use, so one
    // without a figure leaves out its lines.
    const auto many = reporter.seconds("BM_TessaryThumbnails");
    const auto one = reporter.seconds("BM_TessaryThumbnailsOneAtATime");
    const auto peer = reporter.seconds("BM_Vipsthumbnail");
    fmt::print("\n{} photos of {} x {} to {} px thumbnails, whole process each:\n", photoCount, photoWidth, photoHeight, thumbnailSide);
    const auto line = [](const std::string& what, double seconds) {
        fmt::print("  {:<44} {:6.2f} s total, {:6.1f} ms/thumbnail\n", what, seconds, seconds * 1000.0 / photoCount);
    };
    if (many) line(fmt::format("tessary thumbnail cache, {} at a time:", jobCount()), *many);
    if (one) line("tessary thumbnail cache, one at a time:", *one);
    if (peer) line("vipsthumbnail (one process):", *peer);
    // Above 1 means ours is faster: 6 s against 3 s gives 2.00.
    if (many && peer) fmt::print("  vipsthumbnail / tessary: {:.2f} (target >= 2.00)\n", *peer / *many);
    if (one && peer) fmt::print("  vipsthumbnail / tessary one at a time: {:.2f}\n", *peer / *one);
    fmt::print("  load average: {} before, {} after\n", loadBefore, loadAfter);
    std::error_code ignored;
    // Only the thumbnails go; the photos stay for the next run and the error files for reading.
    for (const char* name : {"tessary", "tessary-one", "vips"}) fs::remove_all(workRoot() / name, ignored);
    benchmark::Shutdown();
    if (!failure.empty()) {
        fmt::print(stderr, "\nFAILED: {}\n", failure);
        return 1;
    }
    return 0;
}
