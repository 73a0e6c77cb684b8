#pragma once
#include "BatchUI/Platform/UserDefaults.h"

#include <QMap>
#include <filesystem>
#include <string>

namespace tessary::ui {

// User defaults kept as one JSON file per domain,
// $XDG_CONFIG_HOME/tessary/<domain>.json (mode 0600, folder 0700), read once
// when made and written whole, atomically, on every change. Strings, numbers,
// booleans, lists and objects are stored as plain JSON; bytes, dates and the
// rare object that looks like one of their wrappers are wrapped:
// {"$bytes": base64}, {"$date": ISO 8601 UTC}, {"$object": {...}}.
//
// A file that cannot be read (unreadable, larger than kMaxFileBytes, not JSON,
// nested deeper than kMaxDepth) reads as empty and is left as it is, with
// lastError() saying why; the next change replaces it. Entries that cannot be
// read (a broken wrapper) are passed over. A change that would make the file
// unreadable (too large, nested too deeply) is refused.
class LinuxUserDefaults final : public UserDefaults {
public:
    static constexpr std::uintmax_t kMaxFileBytes = 16u << 20;
    static constexpr int kMaxDepth = 64;

    // Throws std::invalid_argument for a domain that is not one plain file name.
    explicit LinuxUserDefaults(const QString& domain);
    // The store of one given file.
    explicit LinuxUserDefaults(std::filesystem::path file);

    std::optional<DefaultsValue> value(const QString& key) const override;
    bool setValue(const QString& key, const DefaultsValue& value) override;
    bool remove(const QString& key) override;
    QStringList keys() const override;
    QString lastError() const override { return lastError_; }

    const std::filesystem::path& file() const { return file_; }

private:
    void load();
    // The file for these values, or none when the reader would refuse it.
    static std::optional<std::string> fileText(const QMap<QString, DefaultsValue>& values);
    bool write(const std::string& text);

    std::filesystem::path file_;
    QMap<QString, DefaultsValue> values_;
    QString lastError_;
};

} // namespace tessary::ui
