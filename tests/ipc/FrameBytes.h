#pragma once
// Hand-made frames for the IPC tests: a header with any field, then any
// payload, so that tests can send what the encoder would never write.

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/IpcProtocol.h"

namespace ipc_test {

class FrameBytes {
public:
    FrameBytes& U16(uint16_t v) { return Integer(v, 2); }
    FrameBytes& U32(uint32_t v) { return Integer(v, 4); }
    FrameBytes& I64(int64_t v) { return Integer(static_cast<uint64_t>(v), 8); }
    FrameBytes& Text(const std::string& text)
    {
        fBytes.insert(fBytes.end(), text.begin(), text.end());
        return *this;
    }
    FrameBytes& Zeros(size_t count)
    {
        fBytes.insert(fBytes.end(), count, 0);
        return *this;
    }

    // A frame around this payload, with the header fields given.
    std::vector<uint8_t> Frame(uint16_t type, uint32_t requestID = 9,
                               uint32_t magic = platform::ipc::kFrameMagic,
                               uint16_t version = platform::ipc::kProtocolVersion) const
    {
        FrameBytes header;
        header.U32(magic).U16(version).U16(type).U32(requestID).U32(fBytes.size());
        std::vector<uint8_t> frame = header.fBytes;
        frame.insert(frame.end(), fBytes.begin(), fBytes.end());
        return frame;
    }

    const std::vector<uint8_t>& Bytes() const { return fBytes; }

private:
    FrameBytes& Integer(uint64_t value, int width)
    {
        for (int i = 0; i < width; i++)
            fBytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }

    std::vector<uint8_t> fBytes;
};

inline uint16_t TypeNumber(platform::ipc::MessageType type)
{
    return static_cast<uint16_t>(type);
}

}  // namespace ipc_test
