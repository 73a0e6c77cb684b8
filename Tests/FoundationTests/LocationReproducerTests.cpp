// Files the fuzzers found where a location removal reported success and left
// a position behind; each must come out clean or be refused.

#include <gtest/gtest.h>

#include "Foundation/Metadata/MetadataIO.h"
#include "TestSupport/TemporaryDirectory.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace tessary {
namespace {
namespace fs = std::filesystem;

// Called when GoogleTest builds the parameter list, before any test runs. Each entry in the folder
// becomes a test, so a new reproducer needs no change here; a missing folder makes the iterator
// throw.
std::vector<fs::path> reproducers() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(TESSARY_REPRODUCERS_DIR) / "fuzz_flir_records"))
        files.push_back(entry.path());
    return files;
}

class LocationReproducer : public ::testing::TestWithParam<fs::path> {};

TEST_P(LocationReproducer, ARemovalThatSucceedsLeavesNoPosition) {
    const std::string text = testing::readFile(GetParam());
    const std::vector<std::byte> file(reinterpret_cast<const std::byte*>(text.data()),
                                      reinterpret_cast<const std::byte*>(text.data()) + text.size());
    try {
        // Success and refusal are both accepted; what fails is a removal that returns while its
        // joined output still shows a position.
        const RewrittenImage clean = removeGPSMetadata(file);
        EXPECT_FALSE(containsGPSMetadata(clean.joined()));
    } catch (const MetadataError&) {
        SUCCEED() << "refused";
    }
}

INSTANTIATE_TEST_SUITE_P(Found, LocationReproducer, ::testing::ValuesIn(reproducers()),
                         [](const ::testing::TestParamInfo<fs::path>& param) {
                             // Test names may hold only letters, digits and underscores, so a stem
                             // like "a-b" becomes "a_b". Two stems must not turn into the same
                             // name, since GoogleTest refuses duplicates.
                             std::string name = param.param.stem().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
} // namespace tessary
