/*
 * Answers with a fixed processor count, 4 unless given, which a test can change later through the
 * field.
 */
#pragma once
#include "BatchUI/Platform/ProcessorCount.h"

namespace tessary::ui {

class ProcessorCountFake final : public ProcessorCount {
public:
    explicit ProcessorCountFake(int count = 4) : count(count) {}
    int activeProcessorCount() const override { return count; }
    int count;
};

} // namespace tessary::ui
