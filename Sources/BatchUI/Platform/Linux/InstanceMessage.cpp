/*
 * Turns one launch into a request, packs it as JSON behind a length, and reads such a body back
 * strictly. fromLaunch() builds the request and encode() frames it. decode() takes the body alone,
 * so the reader has to strip the length bytes first. A message that breaks the format yields no
 * request and a reason, while a path that fails isHandOverPath() is merely left out and counted.
 */
#include "BatchUI/Platform/Linux/InstanceMessage.h"

#include "BatchUI/Platform/LaunchArguments.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <array>
#include <climits>
#include <utility>

namespace tessary::ui {
namespace {

// Shared by encode() and decode(). A kind without a row here would be sent with an empty name,
// which decode() refuses.
constexpr std::array<std::pair<InstanceRequest::Kind, const char*>, 3> kindNames{{
    {InstanceRequest::Kind::open, "open"},
    {InstanceRequest::Kind::service, "service"},
    {InstanceRequest::Kind::quickAction, "quickAction"},
}};

} // namespace

// --- The request ------------------------------------------------------------

InstanceRequest InstanceRequest::fromLaunch(const LaunchArguments& arguments, const QString& workingFolder) {
    InstanceRequest request;
    request.kind = arguments.options().contains(QStringLiteral("--service")) ? Kind::service : Kind::open;
    // In the folder "/home/a" the name "b.txt" becomes "/home/a/b.txt"; an absolute name stays as
    // it is. Empty names are skipped because they would resolve to the folder itself.
    const QDir folder(workingFolder);
    for (const QString& file : arguments.files())
        if (!file.isEmpty()) request.paths.append(folder.absoluteFilePath(file));
    return request;
}

// --- The message ----------------------------------------------------------

QByteArray InstanceMessage::encode(const InstanceRequest& request) {
    QString kind;
    for (const auto& [value, name] : kindNames)
        if (value == request.kind) kind = QLatin1String(name);
    const QJsonObject object{
        {QStringLiteral("v"), version},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("variant"), request.variant},
        {QStringLiteral("paths"), QJsonArray::fromStringList(request.paths)},
    };
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The length counts the body alone: 300 bytes of JSON are preceded by 00 00 01 2C.
    QByteArray framed(lengthBytes, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), framed.data());
    return framed + body;
}

InstanceMessage::Decoded InstanceMessage::decode(const QByteArray& body) {
    const auto refused = [](QString why) { return Decoded{std::nullopt, std::move(why), 0}; };
    // Checked before parsing, so an oversized body costs no parsing. Exactly 4194304 bytes still
    // pass.
    if (static_cast<quint64>(body.size()) > maxBodyBytes)
        return refused(QStringLiteral("longer than %1 bytes").arg(maxBodyBytes));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return refused(QStringLiteral("not JSON (%1)").arg(error.errorString()));
    if (!document.isObject()) return refused(QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    // An extra field refuses the whole message instead of being ignored.
    for (const QString& key : object.keys())
        if (key != QStringLiteral("v") && key != QStringLiteral("kind") && key != QStringLiteral("variant") &&
            key != QStringLiteral("paths"))
            return refused(QStringLiteral("unknown field \"%1\"").arg(key));

    const QJsonValue v = object.value(QStringLiteral("v"));
    // isDouble() holds for any JSON number, so 1 and 1.0 pass, while the text "1" and a missing
    // field do not.
    if (!v.isDouble() || v.toDouble() != version) return refused(QStringLiteral("not version %1").arg(version));

    InstanceRequest request;
    const QJsonValue kind = object.value(QStringLiteral("kind"));
    bool known = false;
    for (const auto& [value, name] : kindNames)
        if (kind.isString() && kind.toString() == QLatin1String(name)) {
            request.kind = value;
            known = true;
        }
    if (!known) return refused(QStringLiteral("no known kind"));

    const QJsonValue variant = object.value(QStringLiteral("variant"));
    // A missing variant counts as empty, but an explicit null is refused: it is neither undefined
    // nor a string.
    if (!variant.isUndefined() && !variant.isString()) return refused(QStringLiteral("a variant that is not text"));
    request.variant = variant.toString();
    // Kind and variant must agree both ways: a quick action needs a valid name, the other kinds
    // must have none.
    if (request.kind == InstanceRequest::Kind::quickAction) {
        if (!isVariantName(request.variant)) return refused(QStringLiteral("a quick action without a valid variant"));
    } else if (!request.variant.isEmpty()) {
        return refused(QStringLiteral("a variant on a message that takes none"));
    }

    const QJsonValue paths = object.value(QStringLiteral("paths"));
    if (!paths.isArray()) return refused(QStringLiteral("no list of paths"));
    // A wrong type refuses the message, an unfit path does not: ["/a", "b", "//c"] gives the one
    // path "/a" and a count of 2. An empty list is accepted.
    int dropped = 0;
    for (const QJsonValue path : paths.toArray()) {
        if (!path.isString()) return refused(QStringLiteral("a path that is not text"));
        if (isHandOverPath(path.toString()))
            request.paths.append(path.toString());
        else
            ++dropped;
    }
    return Decoded{std::move(request), QString(), dropped};
}

bool InstanceMessage::isHandOverPath(const QString& path) {
    // One leading slash: "//host/…" is how other systems write network
    // places, and no file manager hands over a local file that way.
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QStringLiteral("//"))) return false;
    // System calls end a path at the first NUL, so they would see a shorter path than the one
    // checked here.
    if (path.contains(QChar(u'\0'))) return false;
    // Measured in encoded bytes, not characters. PATH_MAX includes the closing NUL, hence "less
    // than".
    return QFile::encodeName(path).size() < PATH_MAX;
}

bool InstanceMessage::isVariantName(const QString& name) {
    if (name.isEmpty() || name.size() > 64) return false;
    for (const QChar c : name) {
        // Compared as plain code units, because QChar's own letter test would let letters outside
        // ASCII through.
        const char16_t u = c.unicode();
        const bool allowed =
            (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'.';
        if (!allowed) return false;
    }
    return true;
}

} // namespace tessary::ui
