// The user defaults file: one JSON object of values, some in wrappers for
// bytes, dates and objects that look like wrappers; read whole at start.

#include "BatchUI/Platform/Linux/LinuxUserDefaults.h"
#include "Fuzz/FuzzSupport.h"

using namespace tessary::ui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tessary::fuzz::ScratchFile scratch(".json");
    const auto& file = scratch.write(data, size);
    LinuxUserDefaults store(file);
    const QStringList keys = store.keys();
    if (!keys.isEmpty() && !store.lastError().isEmpty()) __builtin_trap(); // unreadable reads as empty
    for (const QString& key : keys)
        if (!store.value(key)) __builtin_trap();
    // Every value read is written back (one change writes the whole file) and
    // read the same by the next start.
    if (keys.isEmpty() || !store.setValue(keys.front(), *store.value(keys.front())) || !store.flush()) return 0;
    LinuxUserDefaults again(file);
    if (again.keys() != keys) __builtin_trap();
    return 0;
}
