/*
 * Answers the program's name, version, build and installed state from public fields read at each
 * call, so a test can change them at any time.
 */
#pragma once
#include "BatchUI/Platform/AppIdentity.h"

namespace tessary::ui {

class AppIdentityFake final : public AppIdentity {
public:
    QString name() const override { return appName; }
    QString version() const override { return appVersion; }
    qint64 build() const override { return buildNumber; }
    bool isInstalled() const override { return installed; }

    QString appName = QStringLiteral("Tessary");
    QString appVersion = QStringLiteral("1.0.0");
    qint64 buildNumber = 1;
    bool installed = true;
};

} // namespace tessary::ui
