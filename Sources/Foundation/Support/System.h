#pragma once

namespace tessary {

// Processors this process may run on (affinity mask), at least 1.
int activeProcessorCount();

} // namespace tessary
