#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace tessary::ui {

// One stored value: what the store keeps, with its type.
using DefaultsValue =
    std::variant<bool, qint64, double, QString, QStringList, QJsonObject, QJsonArray, QByteArray, QDateTime>;

// One application's stored settings (one domain), keyed by name. Values keep
// their type: a read of another type than the one stored finds nothing, with
// two widenings that lose nothing: an integer reads as a double, and a string
// list and an array of strings read as each other. A change holds in memory
// at once; a store may save it later (the file store writes on a thread of
// its own), and a failed save shows in lastError(). Use from one thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<DefaultsValue> value(const QString& key) const = 0;
    // False when the value cannot be stored (a non-finite double, an invalid
    // date, beyond the store's limits: nothing changes), or when saving
    // failed (the change holds in memory).
    virtual bool setValue(const QString& key, const DefaultsValue& value) = 0;
    virtual bool remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;
    // Why the last save, or the reading of the stored file, failed; empty
    // when it did not.
    virtual QString lastError() const = 0;

    std::optional<bool> boolValue(const QString& key) const { return typed<bool>(key); }
    std::optional<qint64> integerValue(const QString& key) const { return typed<qint64>(key); }
    std::optional<double> doubleValue(const QString& key) const {
        const auto stored = value(key);
        if (!stored) return std::nullopt;
        if (const auto* d = std::get_if<double>(&*stored)) return *d;
        if (const auto* i = std::get_if<qint64>(&*stored)) return static_cast<double>(*i);
        return std::nullopt;
    }
    std::optional<QString> stringValue(const QString& key) const { return typed<QString>(key); }
    std::optional<QStringList> stringListValue(const QString& key) const {
        const auto stored = value(key);
        if (!stored) return std::nullopt;
        if (const auto* list = std::get_if<QStringList>(&*stored)) return *list;
        if (const auto* array = std::get_if<QJsonArray>(&*stored)) {
            QStringList list;
            for (const auto& element : *array) {
                if (!element.isString()) return std::nullopt;
                list.append(element.toString());
            }
            return list;
        }
        return std::nullopt;
    }
    std::optional<QJsonObject> objectValue(const QString& key) const { return typed<QJsonObject>(key); }
    std::optional<QJsonArray> arrayValue(const QString& key) const {
        const auto stored = value(key);
        if (!stored) return std::nullopt;
        if (const auto* array = std::get_if<QJsonArray>(&*stored)) return *array;
        if (const auto* list = std::get_if<QStringList>(&*stored)) return QJsonArray::fromStringList(*list);
        return std::nullopt;
    }
    std::optional<QByteArray> bytesValue(const QString& key) const { return typed<QByteArray>(key); }
    std::optional<QDateTime> dateValue(const QString& key) const { return typed<QDateTime>(key); }

private:
    template <typename T>
    std::optional<T> typed(const QString& key) const {
        const auto stored = value(key);
        if (!stored) return std::nullopt;
        if (const auto* v = std::get_if<T>(&*stored)) return *v;
        return std::nullopt;
    }
};

} // namespace tessary::ui
