#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Foundation/Support/UUID.h"

namespace tessary {

// What one input file would produce in a dry run.
struct SimulatedItemReport {
    UUID id;
    std::filesystem::path sourcePath;
    std::vector<std::string> projectedFileNames;
    std::filesystem::path projectedDirectory;
    std::vector<std::string> warnings;
};

} // namespace tessary
