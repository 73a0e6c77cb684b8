#pragma once
#include "BatchUI/Platform/Notifier.h"

#include <vector>

namespace tessary::ui {

// Records notifications, as given (no escaping), and permission requests.
class NotifierFake final : public Notifier {
public:
    void requestPermission() override { ++permissionRequests; }
    Permission permission() const override { return state; }
    void notify(const Notification& notification) override { posted.push_back(notification); }

    std::vector<Notification> posted;
    int permissionRequests = 0;
    Permission state = Permission::granted;
};

} // namespace tessary::ui
