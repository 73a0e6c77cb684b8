/*
 * Changes the environment of the whole process and undoes that on destruction. set and unset first
 * have remember store the value they are about to replace, and the destructor writes the stored
 * values back.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <stdlib.h>

namespace tessary::testing {

// Sets environment variables for the object's life (removes one given no
// value) and then puts back what was there before.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const char* name, const char* value) {
        if (value) set(name, value);
        else unset(name);
    }
    ScopedEnvironment(const char* name, const std::optional<std::string>& value)
        : ScopedEnvironment(name, value ? value->c_str() : nullptr) {}
    ~ScopedEnvironment() {
        for (const auto& [name, old] : saved_) {
            if (old) ::setenv(name.c_str(), old->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        // Only the first change to a name is recorded: after set to "a" and then "b", the value
        // from before "a" comes back.
        if (saved_.count(name) != 0) return;
        const char* old = std::getenv(name.c_str());
        // The text is copied because a later setenv may invalidate the pointer; nullopt marks a
        // variable that did not exist, so the destructor removes it.
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace tessary::testing
