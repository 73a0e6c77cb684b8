/*
 * Forwards to tessary::activeProcessorCount(); without the qualifier the method would call itself.
 */
#include "BatchUI/Platform/Linux/LinuxProcessorCount.h"

#include "Foundation/Support/System.h"

namespace tessary::ui {

int LinuxProcessorCount::activeProcessorCount() const { return tessary::activeProcessorCount(); }

} // namespace tessary::ui
