/*
 * gtest finds these overloads by argument-dependent lookup, so they stay in the global namespace;
 * a list prints as {"a", "b"}.
 */
#pragma once
// Readable gtest messages for Qt's text types.
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i) *out << ", ";
        PrintTo(list[i], out);
    }
    *out << '}';
}
