#pragma once

namespace tessary::ui {

// How many processors the program may use (its affinity), at least 1.
class ProcessorCount {
public:
    virtual ~ProcessorCount() = default;
    virtual int activeProcessorCount() const = 0;
};

} // namespace tessary::ui
