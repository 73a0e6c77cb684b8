#pragma once
#include "BatchUI/Platform/UserDefaults.h"

#include <QMap>
#include <QThreadPool>
#include <filesystem>
#include <memory>
#include <string>

namespace tessary::ui {

// User defaults kept as one JSON file per domain,
// $XDG_CONFIG_HOME/tessary/<domain>.json (mode 0600, folder 0700), read once
// when made and written whole, atomically, after every change. Strings, numbers,
// booleans, lists and objects are stored as plain JSON; bytes, dates and the
// rare object that looks like one of their wrappers are wrapped:
// {"$bytes": base64}, {"$date": ISO 8601 UTC}, {"$object": {...}}.
//
// A file that cannot be read (unreadable, larger than kMaxFileBytes, not JSON,
// nested deeper than kMaxDepth) reads as empty and is left as it is, with
// lastError() saying why; the next change replaces it. Entries that cannot be
// read (a broken wrapper) are passed over. A change that would make the file
// unreadable (too large, nested too deeply) is refused.
//
// A change holds in memory at once; the file is written on a thread of the
// store's own, so the caller (the GUI thread) never waits on the disk. Writes
// go one at a time and the latest wins: changes made while one is written are
// written together after it. A text equal to what the file already holds is
// not written again. So setValue() and remove() return false only for a
// refused value; a failed write shows in lastError() and in flush(), which
// waits for the writes handed over so far. Destroying the store flushes it.
class LinuxUserDefaults final : public UserDefaults {
public:
    static constexpr std::uintmax_t kMaxFileBytes = 16u << 20;
    static constexpr int kMaxDepth = 64;

    // Throws std::invalid_argument for a domain that is not one plain file name.
    explicit LinuxUserDefaults(const QString& domain);
    // The store of one given file.
    explicit LinuxUserDefaults(std::filesystem::path file);
    ~LinuxUserDefaults() override;
    LinuxUserDefaults(const LinuxUserDefaults&) = delete;
    LinuxUserDefaults& operator=(const LinuxUserDefaults&) = delete;

    std::optional<DefaultsValue> value(const QString& key) const override;
    bool setValue(const QString& key, const DefaultsValue& value) override;
    bool remove(const QString& key) override;
    QStringList keys() const override;
    QString lastError() const override;

    // Waits until every change so far is on disk, or its write has failed;
    // true when the file holds them.
    bool flush();

    const std::filesystem::path& file() const { return file_; }

private:
    struct Writer;

    void load();
    // The file for these values, or none when the reader would refuse it.
    static std::optional<std::string> fileText(const QMap<QString, DefaultsValue>& values);
    // Hands the text to the writing thread.
    bool write(std::string text);
    void setError(QString error);

    std::filesystem::path file_;
    QMap<QString, DefaultsValue> values_;
    // Why the file could not be read, or the last change was refused; a
    // failed write (kept by the writer) says more and goes first.
    QString refusal_;
    std::unique_ptr<Writer> writer_;
    // A pool of one thread of its own, so writes never overlap and the shared
    // pool's long tasks never hold one back. Declared after the writer: it is
    // destroyed first, waiting for the task that uses the writer.
    QThreadPool writing_;
};

} // namespace tessary::ui
