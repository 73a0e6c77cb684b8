#pragma once

// Mending an XMP packet the metadata library refuses, as photo tools and
// cameras write them: a property given twice, a stray "&" or Latin-1 byte,
// padding after the packet, an undeclared prefix, broken markup. Reading a
// photo must not lose its rights and creator to such a packet.

#include <optional>
#include <string>
#include <vector>

namespace tessary {

struct MendedXmp {
    // A packet the library parses; none when nothing could be kept.
    std::optional<std::string> packet;
    // What was left out, one sentence each ("its XMP metadata ..."); empty
    // when the mend lost nothing.
    std::vector<std::string> warnings;
};

// `packet` is refused by the library for `fault` (its own words). In order:
// mends that lose nothing (padding and junk around the packet cut, bytes
// that are no UTF-8 read as Latin-1, control characters dropped, a bare "&"
// escaped); then the later of two values of one property goes, as does an
// element or attribute of an undeclared prefix; failing that, a new packet
// carries the rights (dc:rights) and creator (dc:creator) alone.
MendedXmp mendXmpPacket(const std::string& packet, const std::string& fault);

} // namespace tessary
