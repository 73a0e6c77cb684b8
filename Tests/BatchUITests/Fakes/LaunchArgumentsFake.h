/*
 * Serves a list of arguments chosen by the test; the default holds just a program name.
 */
#pragma once
#include "BatchUI/Platform/LaunchArguments.h"

namespace tessary::ui {

class LaunchArgumentsFake final : public LaunchArguments {
public:
    explicit LaunchArgumentsFake(QStringList all = {QStringLiteral("tessary-desktop")}) : all(std::move(all)) {}
    QStringList arguments() const override { return all; }
    QStringList all;
};

} // namespace tessary::ui
