// Location stripping speed: GPS is removed in place from a 24-megapixel JPEG
// (the print set's treatment), losslessly, the file replaced atomically.
// Compared with `exiftool -gps:all= -overwrite_original` on the same file,
// started as a child process as a user would run it; the target is at least
// 10 x its speed. Each iteration starts from a fresh copy of the tagged photo
// (the copy is not timed).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "Foundation/Metadata/EXIFStripper.h"
#include "BenchmarkSupport.h"
#include "ExiftoolPeer.h"
#include "GeneratedImages.h"
#include "ImageEngine/Core/CoreImagePipeline.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

const bench::ScratchFolder workFolder("tessary-bench-metadata-strip");

// A 24-megapixel JPEG with camera, rights and location metadata.
const fs::path& taggedPhoto() {
    static const fs::path file = [] {
        Image image = bench::wavyPhoto(6000, 4000, 26);
        bench::setCameraTags(image.properties, 28);
        bench::setLocation(image.properties, true);
        const fs::path path = workFolder() / "tagged-24mp.jpg";
        CoreImagePipeline::shared().write(image, path, SampleDepth::uint8, 0.92);
        return path;
    }();
    return file;
}

void freshCopy(const fs::path& target) {
    fs::copy_file(taggedPhoto(), target, fs::copy_options::overwrite_existing);
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void BM_StripGPSInPlace(benchmark::State& state) {
    const fs::path work = workFolder() / "ours.jpg";
    const EXIFStripper stripper;
    freshCopy(work);
    if (!stripper.containsGPS(work)) {
        state.SkipWithError("the benchmark photo carries no GPS");
        return;
    }
    bench::timeAfter(
        state, [&] { freshCopy(work); },
        [&] { stripper.stripMetadata(work, work, EXIFStripper::StripOption::stripGPSOnly, 0.92); });
    if (stripper.containsGPS(work)) state.SkipWithError("GPS is still there");
    state.counters["MB"] = static_cast<double>(fs::file_size(work)) / 1.0e6;
}

void BM_ExiftoolGPSInPlace(benchmark::State& state) {
    const fs::path work = workFolder() / "exiftool.jpg";
    const std::vector<std::string> command = {"exiftool", "-gps:all=", "-overwrite_original", work.string()};
    bench::timeExiftoolGPSRemoval(state, command, [&] { freshCopy(work); }, work);
}

BENCHMARK(BM_StripGPSInPlace)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ExiftoolGPSInPlace)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    const auto summary = bench::comparison("BM_StripGPSInPlace", "BM_ExiftoolGPSInPlace", [](double ours, double exiftool) {
        fmt::print("\nGPS stripped in place from a 24 MP JPEG: {:.1f} ms; exiftool: {:.1f} ms; {:.1f} x faster (target >= 10)\n",
                   ours * 1000.0, exiftool * 1000.0, exiftool / ours);
    });
    return bench::runBenchmarks(argc, argv, summary, &workFolder);
}
