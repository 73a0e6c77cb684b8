/*
 * Takes the version from a build macro; an undefined macro and an empty one both give the
 * fallback.
 */
#include "TessaryCLI/Program/TessaryCLI.h"

#ifndef TESSARY_VERSION
#define TESSARY_VERSION ""
#endif

namespace tessary {

std::string_view tessaryVersion() {
    constexpr std::string_view version = TESSARY_VERSION;
    return version.empty() ? std::string_view("development build") : version;
}

} // namespace tessary
