#pragma once
#include <optional>
#include <string_view>

#include "BatchPresets/Registry/Vertical.h"
#include "BatchUI/Standalone/StandaloneBranding.h"

namespace tessary::harness {

// "estavue", "gridforge" or "castwell"; none for any other word.
std::optional<Vertical> verticalNamed(std::string_view word);

// A branding made up for the harness: each vertical's own texts, so a
// picture shows which shell it is, and the tokens its option form offers.
ui::StandaloneBranding testBranding(Vertical vertical);

} // namespace tessary::harness
