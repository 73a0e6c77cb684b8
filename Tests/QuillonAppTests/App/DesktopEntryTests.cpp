#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"

#include <QFile>
#include <QMimeDatabase>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tessary::ui {
namespace {

// The launcher entry as installed.
struct DesktopEntry {
    QStringList mimeTypes;
    QString exec;

    static DesktopEntry read() {
        QFile file(QStringLiteral(TESSARY_DESKTOP_ENTRY));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << TESSARY_DESKTOP_ENTRY;
        DesktopEntry entry;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (line.startsWith(QStringLiteral("MimeType=")))
                entry.mimeTypes = line.mid(9).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            if (line.startsWith(QStringLiteral("Exec="))) entry.exec = line.mid(5);
        }
        return entry;
    }
};

// Every file a vertical takes can be opened with the program from the file
// manager: its type, or a type it is an alias of, is listed.
TEST(DesktopEntry, ListsTheTypeOfEveryExtensionTheVerticalsTake) {
    const DesktopEntry entry = DesktopEntry::read();
    const QMimeDatabase types;
    std::vector<std::unique_ptr<BatchPreset>> presets;
    presets.push_back(std::make_unique<EstavuePreset>());
    presets.push_back(std::make_unique<GridforgePreset>());
    presets.push_back(std::make_unique<CastwellPreset>());
    for (const auto& preset : presets) {
        for (const std::string& extension : preset->supportedExtensions()) {
            const QMimeType type =
                types.mimeTypeForFile(QStringLiteral("file.") + QString::fromStdString(extension), QMimeDatabase::MatchExtension);
            ASSERT_TRUE(type.isValid()) << extension;
            // A type this system does not know (Core Audio files here) cannot be
            // matched by the file manager, whatever the entry lists.
            if (type.isDefault()) continue;
            QStringList names = type.aliases();
            names.append(type.name());
            const bool listed = std::any_of(names.begin(), names.end(), [&](const QString& name) {
                return entry.mimeTypes.contains(name) || std::any_of(entry.mimeTypes.begin(), entry.mimeTypes.end(),
                                                                     [&](const QString& listedType) {
                                                                         return types.mimeTypeForName(listedType).aliases().contains(name);
                                                                     });
            });
            EXPECT_TRUE(listed) << "." << extension << " is " << type.name().toStdString() << ", not listed";
        }
    }
}

// Files come after "--", so a file named like an option stays a file.
TEST(DesktopEntry, PassesFilesAfterTheEndOfOptions) {
    EXPECT_EQ(DesktopEntry::read().exec, QStringLiteral("tessary-desktop -- %F"));
}

} // namespace
} // namespace tessary::ui
