// The record of camera photos already processed, read back from the data
// folder: a JSON array of photo keys.

#include "BatchUI/AppServices/CameraCardRecord.h"
#include "Fuzz/FuzzSupport.h"

#include <QSet>

#include <cstddef>
#include <cstdint>

using namespace tessary::ui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tessary::fuzz::ScratchFile scratch(".json");
    const QString path = QString::fromStdString(scratch.write(data, size).string());
    const QStringList keys = CameraCardRecord::read(path);
    // Each key once, and never more keys than the bytes could hold.
    if (QSet<QString>(keys.cbegin(), keys.cend()).size() != keys.size()) __builtin_trap();
    if (static_cast<std::size_t>(keys.size()) > size) __builtin_trap();
    const QStringList capped = CameraCardRecord::merged(keys, {QStringLiteral("a|1|2")}, 3);
    if (capped.size() > 3 || capped.isEmpty() || capped.last() != QStringLiteral("a|1|2")) __builtin_trap();
    return 0;
}
