/*
 * Builds and reads Exec values through two layers of escaping. Writing quotes each argument first
 * and then escapes the joined line as a string value; parseExecValue() undoes the layers in the
 * opposite order, so a change to one direction needs its counterpart in the other. actionsText()
 * puts these values into action groups and an index line that share their ids. The functions keep
 * no state between calls, and report input they cannot express as an empty optional.
 */
#include "BatchUI/AppServices/DesktopActions.h"

#include "BatchUI/AppServices/QuickActionLaunch.h"

#include <QRegularExpression>

namespace tessary::ui::DesktopActions {

namespace {

// Any one of these makes quoteArgument() quote the whole argument. "%" is not among them, as
// doubling it is enough.
bool isReserved(QChar c) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

// Used for both writing and parsing, so the two sides agree on what a backslash may precede inside
// quotes.
bool escapedInQuotes(QChar c) { return c == u'"' || c == u'`' || c == u'$' || c == u'\\'; }

// Control characters other than tab and newline cannot be written in a
// Desktop Entry value at all.
bool writable(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n') || u == 0x7f) return false;
    }
    return true;
}

// The escapes of a string value: backslash, newline, tab, carriage return.
QString escapeString(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

// Undoes the outer layer only. An unknown escape fails the whole value instead of being kept as
// written.
std::optional<QString> unescapeString(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\') {
            out += text[i];
            continue;
        }
        // A backslash at the very end has nothing to escape.
        if (++i == text.size()) return std::nullopt;
        switch (text[i].unicode()) {
        case u'\\': out += u'\\'; break;
        case u'n': out += u'\n'; break;
        case u't': out += u'\t'; break;
        case u'r': out += u'\r'; break;
        case u's': out += u' '; break;
        // A quoted argument's own escapes pass through to the next stage.
        case u'"': case u'`': case u'$': out += u'\\'; out += text[i]; break;
        default: return std::nullopt;
        }
    }
    return out;
}

bool validVariant(const QString& variant) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9-]+$"));
    return pattern.match(variant).hasMatch();
}

} // namespace

// The percent signs are doubled whether or not quotes follow: 50% becomes 50%%, a b becomes "a b",
// and $x becomes "\$x". An empty argument becomes "", since it would otherwise vanish between the
// spaces.
QString quoteArgument(const QString& argument) {
    QString percentSafe = argument;
    percentSafe.replace(u'%', QLatin1String("%%"));
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument) needsQuotes = needsQuotes || isReserved(c);
    if (!needsQuotes) return percentSafe;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : percentSafe) {
        if (escapedInQuotes(c)) quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    return quoted;
}

// Backslashes pass through both layers: the argument a\b is quoted as "a\\b" and stands in the
// file as "a\\\\b".
std::optional<QString> execValue(const QStringList& arguments, const QStringList& fieldCodes) {
    QStringList parts;
    for (const QString& argument : arguments) {
        // One unusable argument refuses the whole line, because leaving it out would shift the
        // meaning of the others.
        if (argument.isEmpty() || !writable(argument)) return std::nullopt;
        parts.append(quoteArgument(argument));
    }
    // Added after the quoting, which would double their "%" and turn them into literal text.
    parts.append(fieldCodes);
    return escapeString(parts.join(u' '));
}

// Splits the unescaped text at blanks outside quotes. Quoted and bare pieces that touch form one
// argument: a"b c"d reads as ab cd.
std::optional<QStringList> parseExecValue(const QString& value) {
    const auto text = unescapeString(value);
    if (!text) return std::nullopt;
    QStringList arguments;
    QString current;
    bool inArgument = false;
    for (qsizetype i = 0; i < text->size(); ++i) {
        const QChar c = (*text)[i];
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inArgument) arguments.append(std::exchange(current, {}));
            inArgument = false;
            continue;
        }
        // Set before the quote is looked at, so that "" yields an empty argument instead of
        // nothing.
        inArgument = true;
        if (c != u'"') {
            if (c == u'\\') return std::nullopt; // reserved outside quotes
            current += c;
            continue;
        }
        // Stops with i on the closing quote, which the outer loop then steps over.
        for (++i;; ++i) {
            if (i >= text->size()) return std::nullopt; // unfinished quote
            const QChar q = (*text)[i];
            if (q == u'"') break;
            if (q == u'\\') {
                if (++i >= text->size() || !escapedInQuotes((*text)[i])) return std::nullopt;
                current += (*text)[i];
                continue;
            }
            current += q;
        }
    }
    if (inArgument) arguments.append(current);
    for (QString& argument : arguments) {
        // "%%" is a literal "%"; field codes ("%F") stay as written.
        QString out;
        // Each pair is taken once from the left, so "%%%%" becomes "%%". This waits until the
        // splitting is done and applies to quoted and bare text alike.
        for (qsizetype i = 0; i < argument.size(); ++i) {
            if (argument[i] == u'%' && i + 1 < argument.size() && argument[i + 1] == u'%') ++i;
            out += argument[i];
        }
        argument = out;
    }
    return arguments;
}

QString actionId(const QString& variant) { return QStringLiteral("quick-action-") + variant; }

std::optional<QString> actionsText(const QString& programPath, const QList<QuickActionEntry>& entries) {
    QStringList ids;
    QString groups;
    for (const QuickActionEntry& entry : entries) {
        // An unsuitable entry is skipped and the rest go on.
        if (!validVariant(entry.variant) || !writable(entry.title) || entry.title.trimmed().isEmpty()) continue;
        const auto exec = execValue({programPath, QLatin1String(QuickActionLaunch::flag), entry.variant,
                                     QStringLiteral("--")},
                                    {QStringLiteral("%F")});
        // The variant has been checked already and the other arguments are fixed, so a failure
        // here comes from the program path. Every entry shares it, which is why the whole text is
        // given up.
        if (!exec) return std::nullopt;
        ids.append(actionId(entry.variant));
        // The three values go in with a single arg() call, so a "%1" inside a title or the "%F" of
        // the Exec value is not taken for a placeholder.
        groups += QStringLiteral("\n[Desktop Action %1]\nName=%2\nExec=%3\n")
                      .arg(actionId(entry.variant), escapeString(entry.title), *exec);
    }
    if (ids.isEmpty()) return std::nullopt;
    // The list ends with a semicolon as well: variants a and b give
    // "Actions=quick-action-a;quick-action-b;".
    return QStringLiteral("Actions=") + ids.join(u';') + QStringLiteral(";\n") + groups;
}

} // namespace tessary::ui::DesktopActions
