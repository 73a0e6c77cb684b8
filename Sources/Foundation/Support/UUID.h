#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessary {

// A 128-bit identifier. Text form is the canonical upper-case 8-4-4-4-12 form,
// so the first 8 characters are the first group.
class UUID {
public:
    UUID() = default; // the nil UUID
    explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Random version-4 UUID from the kernel's random source.
    static UUID random();
    // Accepts the 8-4-4-4-12 form in either case; anything else gives none.
    static std::optional<UUID> parse(std::string_view text);

    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool isNil() const;

    friend auto operator<=>(const UUID&, const UUID&) = default;
    friend bool operator==(const UUID&, const UUID&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace tessary

template <>
struct std::hash<tessary::UUID> {
    std::size_t operator()(const tessary::UUID& id) const noexcept;
};
