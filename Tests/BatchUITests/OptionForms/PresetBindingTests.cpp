/*
 * Checks that a ValueBinding signals once for a whole-value set and once for an in-place edit,
 * which works on the value just set.
 */
#include "BatchUI/OptionForms/PresetBinding.h"
#include <gtest/gtest.h>
#include <string>

using namespace tessary::ui;

TEST(ValueBinding, EverySetAndEditTellsTheViewsOnce) {
    ValueBinding<std::string> pattern("{name}");
    int changes = 0;
    QObject::connect(&pattern, &BindingSignals::changed, [&] { ++changes; });

    pattern.set("{name}_{index:02}");
    pattern.edit([](std::string& text) { text += "_web"; });

    EXPECT_EQ(pattern.value(), "{name}_{index:02}_web");
    EXPECT_EQ(changes, 2);
}
