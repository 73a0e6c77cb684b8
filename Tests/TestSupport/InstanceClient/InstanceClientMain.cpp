// A second launch for the single-instance tests: hands its arguments to the
// program listening on a socket, the way tessary-desktop does, and exits 0
// when they were taken, 3 when not.
//   tessary-instance-client <socket> <open|service|quickAction> <variant> -- <path>…
#include "BatchUI/Platform/Linux/SingleInstance.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 5 || QByteArray(argv[4]) != "--") return 2;
    using Kind = tessary::ui::InstanceRequest::Kind;
    tessary::ui::InstanceRequest request;
    const QByteArray kind(argv[2]);
    request.kind = kind == "service" ? Kind::service : kind == "quickAction" ? Kind::quickAction : Kind::open;
    request.variant = QString::fromUtf8(argv[3]);
    for (int i = 5; i < argc; ++i) request.paths.append(QFile::decodeName(argv[i]));
    return tessary::ui::SingleInstance::handOver(QFile::decodeName(argv[1]), request) ? 0 : 3;
}
