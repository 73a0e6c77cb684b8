#pragma once

namespace tessary::ui {

class QuickActionCenter;

// Gives the centre's hide rule the program's windows: a window is active
// when the application has one, and hiding hides every visible top-level
// window (the program keeps running; opening it again shows the window).
void installQuickActionWindowHooks(QuickActionCenter& center);

} // namespace tessary::ui
