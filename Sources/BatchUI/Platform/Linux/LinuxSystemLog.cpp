#include "BatchUI/Platform/Linux/LinuxSystemLog.h"

#include <mutex>
#include <syslog.h>

namespace tessary::ui {

int LinuxSystemLog::priority(Level level) {
    switch (level) {
    case Level::debug: return LOG_DEBUG;
    case Level::info: return LOG_INFO;
    case Level::notice: return LOG_NOTICE;
    case Level::error: return LOG_ERR;
    case Level::fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}

void LinuxSystemLog::write(Level level, const QString& line) {
    static std::once_flag opened;
    // The identifier must outlive every later syslog() call: a literal does.
    std::call_once(opened, [] { ::openlog("tessary", LOG_PID, LOG_USER); });
    const QByteArray text = line.toUtf8();
    // The line is an argument, never the format.
    ::syslog(LOG_USER | priority(level), "%s", text.constData());
}

} // namespace tessary::ui
