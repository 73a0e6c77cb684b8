// The desktop program's stored state, the bytes it keeps under one user
// defaults key: a JSON object read leniently key by key.

#include "QuillonApp/Support/AppSettingsStore.h"

#include <cstddef>
#include <cstdint>

using namespace tessary::ui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto state = decodePersistedState(bytes);
    if (!state) return 0;
    // A state read is written and read back the same (when it can be
    // written: a text that is not UTF-8 cannot).
    if (const auto written = encodePersistedState(*state)) {
        const auto again = decodePersistedState(*written);
        if (!again || !(*again == *state)) __builtin_trap();
    }
    return 0;
}
