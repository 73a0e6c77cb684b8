// The message a later launch sends the running program over its socket: a
// JSON object of a kind, a variant and paths, after a length prefix.

#include "BatchUI/Platform/Linux/InstanceMessage.h"

#include <cstddef>
#include <cstdint>

using namespace tessary::ui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const InstanceMessage::Decoded decoded = InstanceMessage::decode(body);
    if (decoded.request.has_value() == !decoded.refusal.isEmpty()) __builtin_trap(); // one or the other
    if (!decoded.request) return 0;
    const InstanceRequest& request = *decoded.request;
    // What is taken holds only what the program may act on.
    for (const QString& path : request.paths)
        if (!InstanceMessage::isHandOverPath(path)) __builtin_trap();
    if ((request.kind == InstanceRequest::Kind::quickAction) != !request.variant.isEmpty()) __builtin_trap();
    if (request.kind == InstanceRequest::Kind::quickAction && !InstanceMessage::isVariantName(request.variant))
        __builtin_trap();
    // A taken request is taken again from its own framing, whole.
    const QByteArray framed = InstanceMessage::encode(request);
    const auto again = InstanceMessage::decode(framed.mid(InstanceMessage::lengthBytes));
    if (!again.request || again.request->kind != request.kind || again.request->variant != request.variant ||
        again.request->paths.size() != request.paths.size())
        __builtin_trap();
    return 0;
}
