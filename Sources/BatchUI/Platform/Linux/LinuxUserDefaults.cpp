/*
 * Keeps typed settings in memory and mirrors them to one JSON file. Construction loads the file;
 * after that, reads come from values_. A change renders the whole map to text on the calling
 * thread and leaves it with the Writer, whose task does the disk work. A newer text replaces one
 * still waiting, so a burst of changes can end in a single write. values_ and refusal_ have no
 * lock and belong to the calling thread; the mutex covers what both threads touch.
 */
#include "BatchUI/Platform/Linux/LinuxUserDefaults.h"

#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/FileDescriptor.h"
#include "Foundation/Support/LimitedJSON.h"
#include "Foundation/Support/UserDirectories.h"
#include "Foundation/Support/WholeFile.h"

#include <QJsonValue>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::ui {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// JSON has no bytes or dates, so they are stored as an object with one of these tags as its single
// key.
const char* const kBytesTag = "$bytes";
const char* const kDateTag = "$date";
const char* const kObjectTag = "$object";

std::string utf8(const QString& text) { return text.toStdString(); }
QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// A genuine setting may look like a tagged value. encode() then wraps it once more, so {"$date":
// 1} is stored as {"$object": {"$date": 1}} and comes back unchanged. With a second key it cannot
// be mistaken and needs no wrapping.
bool looksLikeWrapper(const QJsonObject& object) {
    return object.size() == 1 &&
           (object.contains(QLatin1String(kBytesTag)) || object.contains(QLatin1String(kDateTag)) ||
            object.contains(QLatin1String(kObjectTag)));
}

// Declared ahead because the object and array overloads call it for their elements.
json toJson(const QJsonValue& value);

json toJson(const QJsonObject& object) {
    json result = json::object();
    for (auto it = object.begin(); it != object.end(); ++it) result[utf8(it.key())] = toJson(it.value());
    return result;
}

json toJson(const QJsonArray& array) {
    json result = json::array();
    for (const auto& element : array) result.push_back(toJson(element));
    return result;
}

json toJson(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool: return value.toBool();
    case QJsonValue::Double: {
        // Qt keeps integers apart from doubles inside; so does the file.
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong) return number.toLongLong();
        const double d = value.toDouble();
        // Inside an object or array a number that is not finite becomes null; as a setting of its
        // own, encode() refuses it.
        return std::isfinite(d) ? json(d) : json(nullptr);
    }
    case QJsonValue::String: return utf8(value.toString());
    case QJsonValue::Array: return toJson(value.toArray());
    case QJsonValue::Object: return toJson(value.toObject());
    default: return nullptr;
    }
}

QJsonValue toQt(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean: return value.get<bool>();
    case json::value_t::number_integer: return static_cast<qint64>(value.get<std::int64_t>());
    // The parser gives integers without a minus sign this type, so a plain 5 arrives here. Values
    // above 9223372036854775807 do not fit qint64 and become doubles, which may lose their last
    // digits.
    case json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return static_cast<qint64>(u);
        return static_cast<double>(u);
    }
    case json::value_t::number_float: return value.get<double>();
    case json::value_t::string: return fromUtf8(value.get_ref<const std::string&>());
    case json::value_t::array: {
        QJsonArray array;
        for (const auto& element : value) array.append(toQt(element));
        return array;
    }
    case json::value_t::object: {
        QJsonObject object;
        for (auto it = value.begin(); it != value.end(); ++it) object.insert(fromUtf8(it.key()), toQt(it.value()));
        return object;
    }
    default: return QJsonValue(QJsonValue::Null);
    }
}

// Written in UTC with milliseconds: the instant survives, the original time zone does not.
QString dateText(const QDateTime& date) { return date.toUTC().toString(Qt::ISODateWithMs); }

// Empty when JSON cannot hold the value: a double that is not finite or an invalid date.
std::optional<json> encode(const DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> std::optional<json> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, qint64>) {
                return json(v);
            } else if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(v)) return std::nullopt; // JSON has no such number
                return json(v);
            } else if constexpr (std::is_same_v<T, QString>) {
                return json(utf8(v));
            } else if constexpr (std::is_same_v<T, QStringList>) {
                json array = json::array();
                for (const auto& s : v) array.push_back(utf8(s));
                return array;
            } else if constexpr (std::is_same_v<T, QJsonObject>) {
                if (looksLikeWrapper(v)) return json{{kObjectTag, toJson(v)}};
                return toJson(v);
            } else if constexpr (std::is_same_v<T, QJsonArray>) {
                return toJson(v);
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                // The double braces make an object with one key; single braces would make an array
                // of two strings.
                return json{{kBytesTag, v.toBase64().toStdString()}};
            } else {
                // A type added to DefaultsValue without a branch here stops the build.
                static_assert(std::is_same_v<T, QDateTime>);
                if (!v.isValid()) return std::nullopt;
                return json{{kDateTag, utf8(dateText(v))}};
            }
        },
        value);
}

// Reverses encode(), and is empty for null and for a tagged object whose content does not fit its
// tag.
std::optional<DefaultsValue> decode(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean: return DefaultsValue(value.get<bool>());
    case json::value_t::number_integer: return DefaultsValue(static_cast<qint64>(value.get<std::int64_t>()));
    // Keeps a stored qint64 a qint64: without this case a positive 5 would not come back as the
    // type it was saved with.
    case json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return DefaultsValue(static_cast<qint64>(u));
        return DefaultsValue(static_cast<double>(u));
    }
    case json::value_t::number_float: return DefaultsValue(value.get<double>());
    case json::value_t::string: return DefaultsValue(fromUtf8(value.get_ref<const std::string&>()));
    // The file does not tell a QStringList from a QJsonArray, so after a restart a stored string
    // list is returned as a QJsonArray.
    case json::value_t::array: return DefaultsValue(toQt(value).toArray());
    case json::value_t::object: {
        if (value.size() == 1) {
            const std::string& tag = value.begin().key();
            const json& inner = value.begin().value();
            if (tag == kBytesTag) {
                if (!inner.is_string()) return std::nullopt;
                // By default Qt skips characters that are not Base64 and would return altered
                // bytes; this option reports them instead.
                auto bytes = QByteArray::fromBase64Encoding(QByteArray::fromStdString(inner.get<std::string>()),
                                                            QByteArray::AbortOnBase64DecodingErrors);
                if (!bytes) return std::nullopt;
                return DefaultsValue(*bytes);
            }
            if (tag == kDateTag) {
                if (!inner.is_string()) return std::nullopt;
                const QDateTime date = QDateTime::fromString(fromUtf8(inner.get<std::string>()), Qt::ISODateWithMs);
                if (!date.isValid()) return std::nullopt;
                return DefaultsValue(date);
            }
            if (tag == kObjectTag) {
                if (!inner.is_object()) return std::nullopt;
                return DefaultsValue(toQt(inner).toObject());
            }
        }
        return DefaultsValue(toQt(value).toObject());
    }
    default: return std::nullopt; // null
    }
}

// Containers nested in `value`, the value itself included, beyond `levels`.
bool deeperThan(const json& value, int levels) {
    if (!value.is_structured()) return false;
    // Reached with a container in hand, even an empty one. With two levels {"a": [1]} passes,
    // while {"a": [[]]} is too deep. The descent stops here, so the recursion is bounded by
    // `levels`.
    if (levels == 0) return true;
    for (const auto& element : value)
        if (deeperThan(element, levels - 1)) return true;
    return false;
}

QString describe(const std::exception& error) { return QString::fromStdString(error.what()); }

// Replaces the file by `text`, atomically and durably; the reason when it could not.
QString writeFile(const fs::path& file, const std::string& text) {
    try {
        const fs::path folder = file.parent_path();
        if (!fs::is_directory(folder)) {
            fs::create_directories(folder.parent_path());
            // Only the settings folder itself is made private to the user; its parents get the
            // usual mode. EEXIST is accepted because another process may have made the folder
            // since the check above.
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                throw fs::filesystem_error("Cannot make the settings folder", folder,
                                           std::error_code(errno, std::generic_category()));
        }
        AtomicOutputFile out(file);
        // There is no O_CREAT, so the temporary file must exist by now.
        FileDescriptor fd(::open(out.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        // The mode is narrowed before any text is written, so the settings are not exposed under a
        // wider one.
        if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0)
            throw fs::filesystem_error("Cannot open the temporary file", out.path(),
                                       std::error_code(errno, std::generic_category()));
        std::size_t written = 0;
        // write() may take fewer bytes than offered, so the loop goes on from `written`. A call
        // interrupted by a signal is repeated.
        while (written < text.size()) {
            const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                throw fs::filesystem_error("Cannot write the settings file", file,
                                           std::error_code(errno, std::generic_category()));
            written += static_cast<std::size_t>(n);
        }
        // Some file systems report a failed write only on closing, so this is checked before the
        // new file takes the old one's place.
        if (const int error = fd.close(); error != 0)
            throw fs::filesystem_error("Cannot write the settings file", file,
                                       std::error_code(error, std::generic_category()));
        out.commit();
    } catch (const fs::filesystem_error& error) {
        return describe(error);
    }
    return {};
}

} // namespace

// What the calling thread and the writing thread share.
struct LinuxUserDefaults::Writer {
    explicit Writer(fs::path file) : file(std::move(file)) {}

    // Writes the waiting texts until none is left; one task at a time runs it.
    void drain() {
        for (;;) {
            std::string text;
            {
                // The lock covers taking the text, not writing it, so a caller changing a setting
                // does not wait for the disk.
                const std::lock_guard lock(mutex);
                if (!waiting) {
                    // Cleared under the same lock that found nothing waiting. write() therefore
                    // either leaves its text before this check or sees false and starts a new
                    // task; no text is stranded.
                    scheduled = false;
                    return;
                }
                text = std::move(*waiting);
                waiting.reset();
            }
            // After a failed write onDisk is empty and equals no text, so the same text is tried
            // again.
            if (onDisk == text) continue; // the file holds it already
            QString failure = writeFile(file, text);
            if (failure.isEmpty()) onDisk = std::move(text);
            else onDisk.reset();
            const std::lock_guard lock(mutex);
            writeError = std::move(failure);
        }
    }

    const fs::path file;
    // The file's text as last read or written; only the writing task (or
    // load(), before any) touches it.
    std::optional<std::string> onDisk;

    std::mutex mutex;
    // Guarded by `mutex`.
    std::optional<std::string> waiting;
    // True from the moment write() decides to start a task until drain() runs out of texts, which
    // keeps it to one task at a time.
    bool scheduled = false;
    // Why the last write failed; empty once one went through.
    QString writeError;
};

// The task holds a plain pointer to the Writer, so it must end before writer_ is destroyed.
// Waiting also lets the last change be written.
LinuxUserDefaults::~LinuxUserDefaults() { writing_.waitForDone(); }

LinuxUserDefaults::LinuxUserDefaults(const QString& domain) {
    // One thread keeps the writes in order and lets onDisk do without a lock.
    writing_.setMaxThreadCount(1);
    // The domain is used to form a file name, so a slash or ".." could lead to another folder.
    if (domain.isEmpty() || domain == QLatin1String(".") || domain == QLatin1String("..") ||
        domain.contains(QLatin1Char('/')) || domain.contains(QChar(0)))
        throw std::invalid_argument("A defaults domain is one plain file name");
    const auto file = settingsFile(domain.toStdString());
    if (!file) {
        // A Writer is needed even without a file, since lastError() locks its mutex. file_ stays
        // empty, which makes write() and flush() return false; values are then kept in memory
        // only.
        writer_ = std::make_unique<Writer>(fs::path());
        setError(QStringLiteral("No home folder to keep settings in"));
        return;
    }
    file_ = *file;
    load();
}

LinuxUserDefaults::LinuxUserDefaults(fs::path file) : file_(std::move(file)) {
    writing_.setMaxThreadCount(1);
    load();
}

QString LinuxUserDefaults::lastError() const {
    {
        // A failed write is reported ahead of a refused value.
        const std::lock_guard lock(writer_->mutex);
        if (!writer_->writeError.isEmpty()) return writer_->writeError;
    }
    return refusal_;
}

void LinuxUserDefaults::setError(QString error) { refusal_ = std::move(error); }

bool LinuxUserDefaults::flush() {
    if (file_.empty()) return false;
    // Once the pool is idle, writeError describes the newest text handed over. A value that
    // setValue() refused does not count here.
    writing_.waitForDone();
    const std::lock_guard lock(writer_->mutex);
    return writer_->writeError.isEmpty();
}

void LinuxUserDefaults::load() {
    writer_ = std::make_unique<Writer>(file_);
    // What a write killed half-way left behind.
    removeLeftoverTemporaryFiles(file_.parent_path(), false);
    std::string text;
    try {
        text = readWholeTextFile(file_, kMaxFileBytes);
    } catch (const WholeFileError& error) {
        // A missing file is the normal first start: no settings and no error.
        if (error.step() == WholeFileError::Step::opening && error.code() == std::errc::no_such_file_or_directory)
            return; // nothing stored yet
        setError(QStringLiteral("Cannot read the settings file: %1").arg(describe(error)));
        return;
    }
    json document;
    try {
        // fileText() keeps to the same size and depth limits when writing.
        document = parseLimitedJSON(text, {kMaxFileBytes, kMaxDepth});
    } catch (const JSONDecodingError& error) {
        setError(QStringLiteral("Cannot read the settings file %1: %2")
                     .arg(QString::fromStdString(file_.string()), describe(error)));
        return;
    }
    if (!document.is_object()) {
        setError(QStringLiteral("Cannot read the settings file %1: not a JSON object")
                     .arg(QString::fromStdString(file_.string())));
        return;
    }
    // No task has been started yet, so no lock is needed. Remembering the text lets drain() skip a
    // write that would change nothing.
    writer_->onDisk = std::move(text);
    // An entry that decode() cannot read is passed over alone; the others still load.
    for (auto it = document.begin(); it != document.end(); ++it)
        if (auto decoded = decode(it.value())) values_.insert(fromUtf8(it.key()), std::move(*decoded));
}

std::optional<DefaultsValue> LinuxUserDefaults::value(const QString& key) const {
    const auto it = values_.constFind(key);
    if (it == values_.constEnd()) return std::nullopt;
    return *it;
}

bool LinuxUserDefaults::setValue(const QString& key, const DefaultsValue& value) {
    // Tested first because fileText() dereferences the result of encode() without checking it.
    if (!encode(value)) {
        setError(QStringLiteral("Cannot store the value of \"%1\": JSON cannot hold it").arg(key));
        return false;
    }
    // The change is tried on a copy, so a refused value leaves the settings as they were.
    QMap<QString, DefaultsValue> next = values_;
    next.insert(key, value);
    // A value the next start would not read back is refused: written, it
    // would make the whole file unreadable.
    const auto text = fileText(next);
    if (!text) {
        setError(QStringLiteral("Cannot store the value of \"%1\": too large or nested too deeply").arg(key));
        return false;
    }
    values_ = std::move(next);
    return write(std::move(*text));
}

bool LinuxUserDefaults::remove(const QString& key) {
    // Removing a key that is not there succeeds without a write.
    if (values_.remove(key) == 0) return true;
    return write(*fileText(values_));
}

QStringList LinuxUserDefaults::keys() const { return values_.keys(); }

// True means the text was handed over, not that it is on disk; flush() tells that.
bool LinuxUserDefaults::write(std::string text) {
    if (file_.empty()) return false; // lastError() tells why since making
    refusal_.clear();
    {
        const std::lock_guard lock(writer_->mutex);
        // Replacing a text not yet taken loses nothing, since each one holds all the settings.
        writer_->waiting = std::move(text);
        if (writer_->scheduled) return true; // the running task takes it
        writer_->scheduled = true;
    }
    writing_.start([writer = writer_.get()] { writer->drain(); });
    return true;
}

std::optional<std::string> LinuxUserDefaults::fileText(const QMap<QString, DefaultsValue>& values) {
    json document = json::object();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) document[utf8(it.key())] = *encode(it.value());
    // The document itself is one level, and so is a tag's wrapper, so a value may nest at most
    // kMaxDepth - 1 containers.
    if (deeperThan(document, kMaxDepth)) return std::nullopt;
    // The json object sorts its keys, so equal settings give equal text, which the comparison in
    // drain() relies on. With `replace`, bytes that are not UTF-8 become a replacement character
    // instead of making dump() throw.
    std::string text = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    if (text.size() > kMaxFileBytes) return std::nullopt;
    return text;
}

} // namespace tessary::ui
