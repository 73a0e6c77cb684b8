#pragma once

// Fixture pieces the metadata tests share: a colour profile built with the
// colour library and the output of a reference tool run as a child process,
// so the code under test is not its own witness.

#include <lcms2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tessary::testing {

// The profile serialised; the profile is closed.
inline std::vector<std::uint8_t> profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Display P3: the P3 primaries, D65 white and the sRGB curve.
inline std::vector<std::uint8_t> displayP3() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number sRGB[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, sRGB);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    auto bytes = profileBytes(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

// Everything a shell command writes to its standard output, byte for byte;
// empty when it cannot be started.
inline std::string commandOutput(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

} // namespace tessary::testing
