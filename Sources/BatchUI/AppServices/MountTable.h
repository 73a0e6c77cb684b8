#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The kernel's table of mounts as /proc/self/mountinfo gives it. Outside
// bytes: the reader bounds what it takes and never fails; a line it cannot
// read is passed over. Kept free of Qt so the fuzz build can take it.
namespace tessary::ui::MountTable {

struct Mount {
    std::string mountPoint; // unescaped ("\040" is a space), as the kernel has it
    std::string fileSystemType;
    std::string source;
    bool operator==(const Mount&) const = default;
};

struct Limits {
    std::size_t maxBytes = 4 * 1024 * 1024; // text past this is not read
    std::size_t maxMounts = 65'536;
    std::size_t maxLineBytes = 3 * 4096 + 1024; // three PATH_MAX fields and options
};

// The mounts in table order. Lines with fewer fields than the format has, or
// without the "-" that ends the optional fields, are passed over, as are
// lines longer than the limit.
std::vector<Mount> parse(std::string_view text, const Limits& limits = {});

// A field with the kernel's octal escapes ("\ooo", three digits) turned back
// into bytes; a backslash that starts no such escape stays as it is.
std::string unescape(std::string_view field);

} // namespace tessary::ui::MountTable
