// Location stripping from a 12-megapixel HEIC with GPS in its Exif and XMP
// items: our in-container edit (file to new file, the coded image copied
// untouched) beside `exiftool -gps:all= -xmp:gps*= -o out.heic in.heic`
// run as a child process in the same run; the target is at least as fast.
// Each iteration writes a new output file (removing the last one is not
// timed).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Foundation/Metadata/EXIFStripper.h"
#include "BenchmarkSupport.h"
#include "ExiftoolPeer.h"
#include "GeneratedImages.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

const bench::ScratchFolder workFolder("tessary-bench-heif-strip");

// A 12-megapixel phone photo: camera data, a location in Exif and in XMP,
// and a creator. Empty when no HEVC encoder is available.
const fs::path& phonePhoto() {
    static const fs::path file = []() -> fs::path {
        if (!image_files::canEncode("heif")) return {};
        Image image = bench::wavyPhoto(4000, 3000, 27);
        ImageMetadata& p = image.properties;
        p.tiff.emplace();
        p.tiff->set("Make", MetadataValue::ascii("Phoneco"));
        p.tiff->set("Artist", MetadataValue::ascii("Ada Lens"));
        p.exif.emplace();
        p.exif->set("FNumber", bench::rationals({18, 10}));
        bench::setLocation(p, true);
        p.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
                " exif:GPSLatitude=\"59,54.5N\" exif:GPSLongitude=\"10,45.2E\">"
                "<dc:creator><rdf:Seq><rdf:li>Ada Lens</rdf:li></rdf:Seq></dc:creator>"
                "</rdf:Description></rdf:RDF></x:xmpmeta>";
        const fs::path path = workFolder() / "phone-12mp.heic";
        CoreImagePipeline::shared().write(image, path, SampleDepth::uint8, 0.85);
        return path;
    }();
    return file;
}

void BM_StripGPSFromHEIC(benchmark::State& state) {
    const fs::path& source = phonePhoto();
    if (source.empty()) {
        state.SkipWithError("no HEVC encoder to make the benchmark photo");
        return;
    }
    const EXIFStripper stripper;
    if (!stripper.containsGPS(source)) {
        state.SkipWithError("the benchmark photo carries no GPS");
        return;
    }
    const fs::path out = workFolder() / "ours.heic";
    bench::timeAfter(
        state, [&] { fs::remove(out); },
        [&] { stripper.stripMetadata(source, out, EXIFStripper::StripOption::stripGPSOnly, 0.9); });
    if (stripper.containsGPS(out)) state.SkipWithError("GPS is still there");
    state.counters["MB"] = static_cast<double>(fs::file_size(source)) / 1.0e6;
}

void BM_ExiftoolGPSFromHEIC(benchmark::State& state) {
    const fs::path& source = phonePhoto();
    if (source.empty()) {
        state.SkipWithError("no HEVC encoder to make the benchmark photo");
        return;
    }
    const fs::path out = workFolder() / "exiftool.heic";
    const std::vector<std::string> command = {"exiftool", "-q", "-gps:all=", "-xmp:gps*=", "-o", out.string(), source.string()};
    bench::timeExiftoolGPSRemoval(state, command, [&] { fs::remove(out); }, out);
}

BENCHMARK(BM_StripGPSFromHEIC)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ExiftoolGPSFromHEIC)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    const auto comparison = bench::comparison(
        "BM_StripGPSFromHEIC", "BM_ExiftoolGPSFromHEIC", [](double ours, double exiftool) {
            fmt::print("\nGPS stripped from a 12 MP HEIC (Exif and XMP) into a new file: {:.2f} ms; exiftool: {:.1f} ms; {:.1f} x faster (target >= 1)\n",
                       ours * 1000.0, exiftool * 1000.0, exiftool / ours);
        });
    const auto summary = [&](const bench::TimingReporter& reporter) {
        double load[3] = {0, 0, 0};
        const bool loadKnown = ::getloadavg(load, 3) == 3;
        comparison(reporter);
        if (loadKnown) fmt::print("Load average: {:.2f} {:.2f} {:.2f}\n", load[0], load[1], load[2]);
    };
    return bench::runBenchmarks(argc, argv, summary, &workFolder);
}
