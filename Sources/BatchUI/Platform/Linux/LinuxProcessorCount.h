#pragma once
#include "BatchUI/Platform/ProcessorCount.h"

namespace tessary::ui {

// The same count the command-line program uses.
class LinuxProcessorCount final : public ProcessorCount {
public:
    int activeProcessorCount() const override;
};

} // namespace tessary::ui
