#pragma once

#include <string>

#include "BatchCore/Engine/OutputFolderCheck.h"

namespace tessary {

// The command's words for an output folder a run cannot use.
std::string outputFolderText(const OutputFolderProblem& problem);

} // namespace tessary
