// The Exec value of a launcher or autostart file, read back into its
// arguments: Desktop Entry string escapes, then double-quoted arguments with
// their own escapes and field codes.

#include "BatchUI/AppServices/DesktopActions.h"

#include <cstddef>
#include <cstdint>

using namespace tessary::ui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString value = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto arguments = DesktopActions::parseExecValue(value);
    if (!arguments) return 0;
    for (const QString& argument : *arguments) DesktopActions::quoteArgument(argument);
    // Arguments the writer takes (field codes aside) read back as written.
    QStringList plain;
    for (const QString& argument : *arguments)
        if (!argument.startsWith(QLatin1Char('%'))) plain.append(argument);
    if (const auto written = DesktopActions::execValue(plain)) {
        const auto again = DesktopActions::parseExecValue(*written);
        if (!again || *again != plain) __builtin_trap();
    }
    return 0;
}
