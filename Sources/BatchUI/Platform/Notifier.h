#pragma once
#include <QString>

namespace tessary::ui {

// Desktop notifications. Posting never blocks and never fails loudly: with no
// notification service the notification is simply not seen.
class Notifier {
public:
    enum class Permission { notDetermined, denied, granted };
    struct Notification {
        QString summary;
        QString body; // plain text; escaped for servers that read markup
        QString icon; // a theme icon name or a file path; empty for none
        int timeoutMs = -1; // -1: the server's default
    };

    virtual ~Notifier() = default;
    // Platforms that ask the user first do so here; the answer is not needed.
    virtual void requestPermission() = 0;
    virtual Permission permission() const = 0;
    virtual void notify(const Notification& notification) = 0;
};

} // namespace tessary::ui
