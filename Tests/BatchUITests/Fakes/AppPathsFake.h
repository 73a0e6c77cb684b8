/*
 * Answers folder lookups from public fields that start as paths joined to a root, with no look at
 * the real system.
 */
#pragma once
#include "BatchUI/Platform/AppPaths.h"

namespace tessary::ui {

// Places under one root folder the test owns; each can be changed or unset.
class AppPathsFake final : public AppPaths {
public:
    // Only joins text and creates no folder, so a test that writes below its root has to make the
    // folders first. A root of /r gives /r/config/tessary.
    explicit AppPathsFake(const QString& root = QStringLiteral("/nonexistent-test-root"))
        : config(root + QStringLiteral("/config/tessary")),
          applicationSupport(root + QStringLiteral("/data/Tessary")),
          downloads(root + QStringLiteral("/Downloads")), documents(root + QStringLiteral("/Documents")),
          temporary(root + QStringLiteral("/tmp")), resources(root + QStringLiteral("/share/tessary")) {}

    std::optional<QString> configDirectory() const override { return config; }
    std::optional<QString> applicationSupportDirectory() const override { return applicationSupport; }
    std::optional<QString> downloadsDirectory() const override { return downloads; }
    std::optional<QString> documentsDirectory() const override { return documents; }
    QString temporaryDirectory() const override { return temporary; }
    std::optional<QString> resourcesDirectory() const override { return resources; }

    // Set one to std::nullopt to play a system without that folder; the temporary folder cannot be
    // unset.
    std::optional<QString> config, applicationSupport, downloads, documents;
    QString temporary;
    std::optional<QString> resources;
};

} // namespace tessary::ui
