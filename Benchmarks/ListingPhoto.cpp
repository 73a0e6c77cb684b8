// One 24-megapixel listing photo (6000 x 4000 JPEG with camera, rights and
// location metadata) through the photo preset: straightening, watermark,
// print set (full size, quality 0.98, location stripped) and web set (2048 px,
// under 2000 KB, all but orientation and rights stripped). Beside it the same
// deliverables from a pipeline of reference tools, each started as a child
// process as a script would run them: ImageMagick for the rotation, the logo
// and the print file, exiftool for the stripping, vipsthumbnail for the web
// size and ImageMagick's `-define jpeg:extent=` for the cap. Reported in
// seconds per photo with peak memory; the target is at least the pipeline's
// speed.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BenchmarkSupport.h"
#include "GeneratedImages.h"
#include "ImageEngine/Core/CoreImagePipeline.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;
constexpr double tiltDegrees = 2.0;

const bench::ScratchFolder workFolder("tessary-bench-listing-photo");

// A facade photographed tilted by 2°, with grain, so straightening has real
// lines to find and the JPEG a realistic size.
const fs::path& photoFile() {
    static const fs::path file = [] {
        Image picture = bench::facadePhoto(photoWidth, photoHeight, tiltDegrees, 0.0, 4242);
        bench::setCameraTags(picture.properties, 80);
        bench::setLocation(picture.properties, false);
        const fs::path path = workFolder() / "listing-24mp.jpg";
        CoreImagePipeline::shared().write(picture, path, SampleDepth::uint8, 0.92);
        return path;
    }();
    return file;
}

const fs::path& logoFile() {
    static const fs::path file = [] {
        Image logo(600, 200, 4);
        auto s = logo.samples<std::uint8_t>();
        for (std::size_t i = 0; i < s.size(); i += 4) {
            const std::size_t x = (i / 4) % 600;
            s[i] = 240;
            s[i + 1] = 240;
            s[i + 2] = 250;
            s[i + 3] = x % 60 < 40 ? 220 : 0;
        }
        const fs::path path = workFolder() / "logo.png";
        CoreImagePipeline::shared().write(logo, path, SampleDepth::uint8, 1.0);
        return path;
    }();
    return file;
}

// ImageMagick's own convert, not a wrapper in front of it, when installed.
std::string convertProgram() { return fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert"; }

double oursPeakMB = 0;
double peersPeakMB = 0;

void BM_EstavueDeliverables(benchmark::State& state) {
    const fs::path photo = photoFile();
    logoFile();
    EstavuePreset preset;
    preset.watermarkPath = logoFile();
    const fs::path out = workFolder() / "ours";
    const BatchConfiguration configuration(out, true, "{name}", false, 1, false, false, {});
    const ProcessingContext context(UUID(), configuration, 1, 1, {}, {});
    const bench::PeakMemory memory;
    std::size_t written = 0;
    for (auto _ : state) {
        EstavuePreset copy = preset;
        written = copy.process(BatchItem(photo), context).size();
    }
    oursPeakMB = memory.addedMB();
    if (written != 2) state.SkipWithError("the preset did not write its two files");
    state.counters["peak_MB"] = oursPeakMB;
    state.counters["web_KB"] = static_cast<double>(fs::file_size(out / "MLS_Web_Package/listing-24mp.jpg")) / 1024.0;
}

void BM_PeerPipeline(benchmark::State& state) {
    const fs::path photo = photoFile();
    const fs::path folder = workFolder() / "peers";
    fs::create_directories(folder);
    const std::string print = (folder / "print.jpg").string();
    const std::string large = (folder / "web-large.jpg").string();
    const std::string web = (folder / "web.jpg").string();
    const std::string convert = convertProgram();
    const std::vector<std::vector<std::string>> commands = {
        // Straighten (rotate, same frame), lay the logo at 18 % of the width
        // with an 85 % opacity and a 3 % margin, write the print file.
        {convert, photo.string(), "-distort", "SRT", fmt::format("{}", -tiltDegrees), "(", logoFile().string(), "-resize",
         fmt::format("{}x", photoWidth * 18 / 100), "-channel", "A", "-evaluate", "multiply", "0.85", "+channel", ")",
         "-gravity", "southeast", "-geometry", fmt::format("+{}+{}", photoWidth * 3 / 100, photoHeight * 3 / 100),
         "-composite", "-quality", "98", print},
        {"exiftool", "-gps:all=", "-overwrite_original", print},
        {"vipsthumbnail", print, "--size", "2048x2048", "-o", large + "[Q=95]"},
        {convert, large, "-define", "jpeg:extent=2000KB", web},
        {"exiftool", "-all=", "-tagsFromFile", "@", "-Orientation", "-Artist", "-Copyright", "-overwrite_original", web},
    };
    double peak = 0;
    for (auto _ : state) {
        for (const auto& command : commands) {
            const auto memory = bench::runQuietly(command);
            if (!memory) {
                state.SkipWithError(fmt::format("{} failed or is not installed", command.front()).c_str());
                return;
            }
            peak = std::max(peak, *memory);
        }
    }
    peersPeakMB = peak;
    state.counters["peak_MB"] = peak;
    state.counters["web_KB"] = static_cast<double>(fs::file_size(web)) / 1024.0;
}

BENCHMARK(BM_EstavueDeliverables)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PeerPipeline)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    const auto summary = bench::comparison("BM_EstavueDeliverables", "BM_PeerPipeline", [](double ours, double peers) {
        fmt::print("\n24 MP listing photo, straightened, watermarked, print + web (2048 px, 2000 KB): {:.2f} s/photo "
                   "(peak {:.0f} MB above start); reference pipeline: {:.2f} s/photo (largest tool {:.0f} MB); "
                   "{:.2f} x its speed (target >= 1)\n",
                   ours, oursPeakMB, peers, peersPeakMB, peers / ours);
    });
    return bench::runBenchmarks(argc, argv, summary, &workFolder);
}
