#pragma once

#include <exception>
#include <string>

namespace tessary {

// Thrown by a preset to decline an item without failing it. The user-facing
// description (what()) is the reason itself.
class BatchSkip : public std::exception {
public:
    explicit BatchSkip(std::string reason) : reason_(std::move(reason)) {}
    const std::string& reason() const noexcept { return reason_; }
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string reason_;
};

} // namespace tessary
