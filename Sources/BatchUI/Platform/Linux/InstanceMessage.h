#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary::ui {

class LaunchArguments;

// What one launch hands to the program that is already running: files, and
// how they came (opened with the program, the file manager's action, or a
// quick action of one variant).
struct InstanceRequest {
    enum class Kind { open, service, quickAction };
    Kind kind = Kind::open;
    // Names the quick action; empty for the other kinds.
    QString variant;
    QStringList paths;
    bool operator==(const InstanceRequest&) const = default;

    // What a launch asks for: the files after "--", made absolute against
    // `workingFolder` (the running program cannot know this launch's), from
    // the file manager's action when "--service" comes before the "--", else
    // opened with the program.
    static InstanceRequest fromLaunch(const LaunchArguments& arguments, const QString& workingFolder);
};

// The message on the socket: a 4-byte big-endian length, then that many
// bytes of one JSON object
//   {"v":1,"kind":"open"|"service"|"quickAction","variant":"…","paths":[…]}
// and nothing else. The answer is one byte: acceptedReply or refusedReply.
namespace InstanceMessage {
inline constexpr int version = 1;
inline constexpr int lengthBytes = 4;
inline constexpr quint32 maxBodyBytes = 4 * 1024 * 1024;
inline constexpr char acceptedReply = 'A';
inline constexpr char refusedReply = 'R';

// The framed message, length first.
QByteArray encode(const InstanceRequest& request);

struct Decoded {
    // Set when the message is well formed; holds only the paths that pass
    // isHandOverPath, in the order sent.
    std::optional<InstanceRequest> request;
    // Why the message was refused (when there is no request).
    QString refusal;
    // Paths left out of an accepted request.
    int droppedPaths = 0;
};
// Reads a body (the bytes after the length).
Decoded decode(const QByteArray& body);

// An absolute path of a local file: begins with one "/", holds no NUL and
// fits PATH_MAX. Relative paths, URLs and option-like strings fail.
bool isHandOverPath(const QString& path);
// A quick action's variant: 1 to 64 ASCII letters, digits, '-' or '.'.
bool isVariantName(const QString& name);
} // namespace InstanceMessage

} // namespace tessary::ui
