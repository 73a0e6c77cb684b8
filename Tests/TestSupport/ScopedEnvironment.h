#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <stdlib.h>

namespace tessary::testing {

// Sets an environment variable for the object's life (removes it, given no
// value) and then puts back what was there before.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ScopedEnvironment(const char* name, const std::optional<std::string>& value)
        : ScopedEnvironment(name, value ? value->c_str() : nullptr) {}
    ~ScopedEnvironment() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace tessary::testing
