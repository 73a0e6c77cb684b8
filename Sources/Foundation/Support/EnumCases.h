#pragma once

#include <optional>
#include <string_view>

namespace tessary {

// The case of an enum wrapper (a class with a nested Value enum, a constexpr
// `allCases` and rawValue()) whose raw value is exactly `rawValue`, matched
// case-sensitively; none when no case has it.
template <class Wrapper>
std::optional<Wrapper> caseWithRawValue(std::string_view rawValue) {
    for (const auto value : Wrapper::allCases)
        if (Wrapper(value).rawValue() == rawValue) return Wrapper(value);
    return std::nullopt;
}

} // namespace tessary
