// Folder expansion of a dropped tree of 100,000 files (target: under one
// second). The tree is made once in the temporary folder and removed at exit.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <stdexcept>
#include <unistd.h>

#include "BatchCore/Engine/FileIngest.h"

namespace fs = std::filesystem;

namespace {

// 10 shoots x 100 folders x 100 files; one file in ten is a sidecar that the
// extension filter drops, and each folder has a hidden file.
class PhotoTree {
public:
    static constexpr int kShoots = 10;
    static constexpr int kFolders = 100;
    static constexpr int kFiles = 100;

    PhotoTree() {
        std::string pattern = (fs::temp_directory_path() / "tessary-bench-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so the pattern must be a writable string, and
        // root_ is taken from it only afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        for (int s = 0; s < kShoots; ++s) {
            for (int f = 0; f < kFolders; ++f) {
                const fs::path folder = root_ / fmt::format("Shoot {}", s) / fmt::format("Room{}", f);
                fs::create_directories(folder);
                for (int i = 0; i < kFiles; ++i) {
                    // Of each 100 files, 10 are xmp (i = 9, 19, ...), 50 are jpg and 40 are JPG,
                    // so 90 should pass, and only if the filter ignores case.
                    const char* extension = i % 10 == 9 ? "xmp" : (i % 2 ? "JPG" : "jpg");
                    touch(folder / fmt::format("IMG_{}.{}", i, extension));
                }
                touch(folder / ".DS_Store");
            }
        }
    }
    ~PhotoTree() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the process.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A copy would hold the same root_, and its destructor would delete the tree while the other
    // still used it.
    PhotoTree(const PhotoTree&) = delete;
    PhotoTree& operator=(const PhotoTree&) = delete;

    const fs::path& root() const { return root_; }
    // Counts the sidecars but not the .DS_Store files: 10 * 100 * 100 = 100,000.
    static constexpr std::size_t totalFiles() { return kShoots * kFolders * kFiles; }

private:
    static void touch(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create " + path.string());
        ::close(fd);
    }
    fs::path root_;
};

const PhotoTree& tree() {
    // Built on the first call and shared by later ones, since the library may run the benchmark
    // function several times.
    static const PhotoTree instance;
    return instance;
}

void BM_ExpandTreeOf100000Files(benchmark::State& state) {
    // Fetched before the timed loop, so making the tree is not measured.
    const auto& photos = tree();
    const std::set<std::string> allowed{"jpg", "jpeg"};
    std::size_t found = 0;
    for (auto _ : state) {
        const auto files = tessary::FileIngest::expand({photos.root()}, allowed);
        found = files.size();
        benchmark::DoNotOptimize(files.data());
    }
    // 100,000 / 10 * 9 = 90,000; a hidden file or sidecar let through, or a JPG dropped, changes
    // the count.
    if (found != PhotoTree::totalFiles() / 10 * 9) state.SkipWithError("unexpected file count");
    state.counters["files"] = static_cast<double>(found);
    // The rate covers every file visited, including the dropped sidecars, not just those found.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PhotoTree::totalFiles()));
}
BENCHMARK(BM_ExpandTreeOf100000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
