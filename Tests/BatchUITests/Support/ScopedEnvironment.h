/*
 * Changes environment variables through set() and unset(), which first note the value they find,
 * and puts that value back in the destructor. The environment belongs to the whole process, so
 * objects that change the same name have to end in reverse order.
 */
#pragma once
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tessary::ui::testing {

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, old] : saved_) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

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
        // Only the first call for a name counts: a later one would save the test's own value.
        if (saved_.count(name) != 0) return;
        const char* old = std::getenv(name.c_str());
        // nullopt marks a variable that did not exist, so the destructor removes it.
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace tessary::ui::testing
