#pragma once
#include "BatchUI/Platform/AppPaths.h"

namespace tessary::ui {

// The XDG places. Reads the environment on every call.
class LinuxAppPaths final : public AppPaths {
public:
    std::optional<QString> configDirectory() const override;
    std::optional<QString> applicationSupportDirectory() const override;
    std::optional<QString> downloadsDirectory() const override;
    std::optional<QString> documentsDirectory() const override;
    QString temporaryDirectory() const override;
    std::optional<QString> resourcesDirectory() const override;
};

} // namespace tessary::ui
