// A second launch of the program as the file manager starts it for a quick
// action ("<program> --quick-action <variant> -- <files>…"): reads its own
// command line and hands the request to the program listening on the socket
// named by TESSARY_TEST_INSTANCE_SOCKET. Exits 0 when that program took it,
// 4 when none took it (a real launch would then serve it itself), 5 when the
// request was refused (a quick action without files).
#include "BatchUI/AppServices/QuickActionCenter.h"
#include "BatchUI/AppServices/QuickActionLaunch.h"
#include "BatchUI/Platform/Linux/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>

using namespace tessary::ui;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QString socket = qEnvironmentVariable("TESSARY_TEST_INSTANCE_SOCKET");
    const LaunchRequest request = QuickActionLaunch::read(QCoreApplication::arguments(), QDir::currentPath());
    const auto forward = [&](const LaunchRequest& launch) {
        InstanceRequest handed;
        handed.kind = launch.kind == LaunchRequest::Kind::quickAction ? InstanceRequest::Kind::quickAction
                                                                      : InstanceRequest::Kind::open;
        handed.variant = launch.variant;
        handed.paths = launch.files;
        return SingleInstance::handOver(socket, handed);
    };
    switch (QuickActionLaunch::route(request, forward, QuickActionCenter::shared())) {
    case QuickActionLaunch::Route::forwarded: return 0;
    case QuickActionLaunch::Route::refused: return 5;
    case QuickActionLaunch::Route::here:
    case QuickActionLaunch::Route::nothing: return 4;
    }
    return 4;
}
