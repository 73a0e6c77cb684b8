/*
 * A settings store in memory that refuses unstorable values before touching anything, and
 * otherwise changes the map, notes the change and lets saved() decide the result and the last
 * error.
 */
#pragma once
#include "BatchUI/Platform/UserDefaults.h"

#include <QMap>
#include <cmath>
#include <vector>

namespace tessary::ui {

// Keeps values in memory and records every change. `failSaves` makes changes
// report a failed save (they still hold, as in the real store).
class UserDefaultsFake final : public UserDefaults {
public:
    struct Change {
        QString key;
        std::optional<DefaultsValue> value; // none for a removal
    };

    std::optional<DefaultsValue> value(const QString& key) const override {
        const auto it = values.constFind(key);
        if (it == values.constEnd()) return std::nullopt;
        return *it;
    }
    bool setValue(const QString& key, const DefaultsValue& value) override {
        // Infinity, NaN and invalid dates are turned away before the insert, so the old value
        // stays and no change is recorded.
        if (const auto* d = std::get_if<double>(&value); d && !std::isfinite(*d)) return refuse(key);
        if (const auto* date = std::get_if<QDateTime>(&value); date && !date->isValid()) return refuse(key);
        values.insert(key, value);
        changes.push_back({key, value});
        return saved();
    }
    bool remove(const QString& key) override {
        // Removing an absent key succeeds without a record and leaves the last error as it was.
        if (values.remove(key) == 0) return true;
        changes.push_back({key, std::nullopt});
        return saved();
    }
    QStringList keys() const override { return values.keys(); }
    QString lastError() const override { return error; }

    QMap<QString, DefaultsValue> values;
    std::vector<Change> changes;
    bool failSaves = false;
    QString error;

private:
    bool refuse(const QString& key) {
        error = QStringLiteral("Cannot store the value of \"%1\"").arg(key);
        return false;
    }
    bool saved() {
        // A successful save clears the error that an earlier refusal or failed save left.
        error = failSaves ? QStringLiteral("Cannot write the settings file (fake)") : QString();
        return !failSaves;
    }
};

} // namespace tessary::ui
