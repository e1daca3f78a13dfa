#include "outputs/WavHeader.h"

#include "linux/ByteWriter.h"

namespace platform {

namespace {

constexpr uint16 kFormatPcm = 1;
constexpr uint16 kFormatIeeeFloat = 3;
constexpr uint16 kFormatExtensible = 0xFFFE;
constexpr uint32 kUnknown32 = 0xFFFFFFFF;
// ds64: RIFF size, data size and frame count (64 bits each), then a table
// length of 0.
constexpr uint32 kDs64Bytes = 28;
// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT after their first two bytes,
// the format tag.
constexpr uint8 kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void Tag(ByteWriter& out, const char* fourcc)
{
    out.Bytes(fourcc, 4);
}

bool IsFloat(const WavLayout& layout)
{
    return layout.sample == SampleFormat::F32;
}

bool IsExtensible(const WavLayout& layout)
{
    return layout.channels > 2 || (!IsFloat(layout) && SampleBits(layout.sample) > 16);
}

// Bytes of the fmt chunk's body: a PCM header has no extension size, a
// float one an empty extension, an extensible one its 22 bytes.
uint32 FmtBytes(const WavLayout& layout)
{
    return IsExtensible(layout) ? 40 : IsFloat(layout) ? 18 : 16;
}

void FmtChunk(ByteWriter& out, const WavLayout& layout)
{
    const uint16 bits = static_cast<uint16>(SampleBits(layout.sample));
    const uint16 tag = IsFloat(layout) ? kFormatIeeeFloat : kFormatPcm;
    const uint16 blockAlign = static_cast<uint16>(layout.channels * bits / 8);
    Tag(out, "fmt ");
    out.U32(FmtBytes(layout));
    out.U16(IsExtensible(layout) ? kFormatExtensible : tag);
    out.U16(static_cast<uint16>(layout.channels));
    out.U32(layout.rate);
    out.U32(layout.rate * blockAlign);
    out.U16(blockAlign);
    out.U16(bits);
    if (!IsExtensible(layout)) {
        if (IsFloat(layout))
            out.U16(0);  // no extension follows
        return;
    }
    out.U16(22);
    out.U16(bits);  // valid bits per sample
    out.U32(WavChannelMask(layout.channels));
    out.U16(tag);
    out.Bytes(kGuidTail, sizeof(kGuidTail));
}

}  // namespace

uint32 WavChannelMask(uint32 channels)
{
    // FL FR FC LFE BL BR FLC FRC BC SL SR: bits 0 to 10.
    switch (channels) {
    case 1:
        return 0x4;  // front centre
    case 2:
        return 0x3;  // front left and right
    case 4:
        return 0x33;  // quad: front and back, left and right
    case 6:
        return 0x3F;  // 5.1: FL FR FC LFE BL BR
    case 8:
        return 0x63F;  // 7.1: 5.1 and the side pair
    default:
        return 0;
    }
}

size_t BuildWavHeader(const WavLayout& layout, uint64 dataBytes, uint8* out)
{
    // The fmt chunk's fields hold a 16-bit channel count and a 32-bit byte
    // rate.
    if (layout.channels < 1 || layout.channels > 0xFFFF / 4 || layout.rate < 1 ||
        static_cast<uint64>(layout.rate) * layout.channels * 4 > kUnknown32)
        return 0;
    const uint32 frameBytes = layout.channels * SampleBits(layout.sample) / 8;
    // A stream's length is unknown: a fact chunk would have to claim one,
    // and readers (ffprobe) take its count of frames for the duration.
    const bool fact = IsFloat(layout) && !layout.stream;
    const size_t factBytes = fact ? 12 : 0;
    const size_t headerBytes =
        12 + (layout.stream ? 0 : 8 + kDs64Bytes) + 8 + FmtBytes(layout) + factBytes + 8;
    const uint64 riffBytes = headerBytes - 8 + dataBytes;
    const uint64 frames = dataBytes / frameBytes;
    const bool rf64 = !layout.stream && (layout.rf64 || riffBytes > kUnknown32);

    ByteWriter writer(out, kMaxWavHeaderBytes);
    Tag(writer, rf64 ? "RF64" : "RIFF");
    writer.U32(layout.stream || rf64 ? kUnknown32 : static_cast<uint32>(riffBytes));
    Tag(writer, "WAVE");
    if (!layout.stream) {
        Tag(writer, rf64 ? "ds64" : "JUNK");
        writer.U32(kDs64Bytes);
        writer.U64(rf64 ? riffBytes : 0);
        writer.U64(rf64 ? dataBytes : 0);
        writer.U64(rf64 ? frames : 0);
        writer.U32(0);
    }
    FmtChunk(writer, layout);
    // Every file whose samples are not integers says how many frames it
    // holds.
    if (fact) {
        Tag(writer, "fact");
        writer.U32(4);
        writer.U32(rf64 || frames > kUnknown32 ? kUnknown32 : static_cast<uint32>(frames));
    }
    Tag(writer, "data");
    writer.U32(layout.stream || rf64 ? kUnknown32 : static_cast<uint32>(dataBytes));
    if (!writer.Valid() || writer.Size() != headerBytes)
        return 0;
    return headerBytes;
}

}  // namespace platform
