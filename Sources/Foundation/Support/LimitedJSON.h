#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "Foundation/Support/StrictJSON.h"

namespace tessary {

// How much of a JSON document read from outside is taken. A container costs
// far more memory than its one byte of text, so depth is bounded while the
// text is read, before the values below the limit are built.
struct JSONLimits {
    std::size_t maxBytes = 0;
    // Containers open at once; the top-level object or array is the first.
    int maxDepth = 0;
};

// The document in `text`, read under `limits`. Raises JSONDecodingError for
// a text longer than maxBytes (before any of it is read), nested deeper than
// maxDepth (as soon as the container that goes too deep opens), or that is
// not JSON (including numbers too large for a double). The error's text says
// which, without naming the document: callers add what it was.
nlohmann::json parseLimitedJSON(std::string_view text, JSONLimits limits);

} // namespace tessary
