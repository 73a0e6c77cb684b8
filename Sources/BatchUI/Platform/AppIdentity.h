#pragma once
#include <QString>

namespace tessary::ui {

// Who the running program is: its name, the version people see, a build
// number that only grows, and whether it runs from an install (rather than
// from the build tree it was built in).
class AppIdentity {
public:
    virtual ~AppIdentity() = default;
    virtual QString name() const = 0;
    virtual QString version() const = 0;
    virtual qint64 build() const = 0;
    virtual bool isInstalled() const = 0;
};

} // namespace tessary::ui
