/*
 * Copies argv into Qt strings, decoding each word as a file name and stopping at argc or a null
 * entry.
 */
#include "BatchUI/Platform/Linux/LinuxLaunchArguments.h"

#include <QFile>

namespace tessary::ui {

LinuxLaunchArguments LinuxLaunchArguments::capture(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) arguments.append(QFile::decodeName(argv[i]));
    return LinuxLaunchArguments(std::move(arguments));
}

} // namespace tessary::ui
