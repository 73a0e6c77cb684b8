// The update feed record, as the HTTPS body arrives: a JSON object of a
// version, a build, a URL and notes, then whether its download is trusted.

#include "BatchCore/UpdateFeed.h"
#include "Foundation/Support/StrictJSON.h"
#include "Fuzz/FuzzSupport.h"

#include <string_view>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::refusing<JSONDecodingError>([&] {
        const UpdateInfo record = UpdateInfo::decode(std::string_view(reinterpret_cast<const char*>(data), size));
        record.isTrustedDownload();
        // A record read is equal to itself read again.
        if (!(UpdateInfo::decode(std::string_view(reinterpret_cast<const char*>(data), size)) == record)) __builtin_trap();
    });
    return 0;
}
