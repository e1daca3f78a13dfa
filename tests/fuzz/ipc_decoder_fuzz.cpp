// Feeds arbitrary bytes to the IPC message decoder, as a client's stream
// reaches the server. The decoder must never read out of bounds, must
// consume each frame it reports, and every frame it accepts must encode
// back to exactly the bytes it came from.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ipc/IpcProtocol.h"

using namespace platform::ipc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const uint8> rest(data, size);
    while (!rest.empty()) {
        Decoded decoded = DecodeFrame(rest);
        if (decoded.status == DecodeStatus::kNeedMore ||
            decoded.status == DecodeStatus::kFramingError)
            break;
        if (decoded.consumed < kFrameHeaderSize || decoded.consumed > rest.size())
            std::abort();
        if (decoded.status == DecodeStatus::kComplete) {
            std::vector<uint8> again;
            if (Encode(decoded.requestID, decoded.message, again) != B_OK)
                std::abort();
            std::span<const uint8> original = rest.first(decoded.consumed);
            if (!std::equal(again.begin(), again.end(), original.begin(), original.end()))
                std::abort();
        }
        rest = rest.subspan(decoded.consumed);
    }
    return 0;
}
