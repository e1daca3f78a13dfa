#include "ipc/IpcProtocol.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

#include "linux/ByteReader.h"
#include "linux/ByteWriter.h"

namespace platform::ipc {
namespace {

// Bounds the text of both StatusReply and ControlPanelReply. Longer text is not cut: it makes
// Encode fail, so whoever builds the reply must shorten it first.
constexpr size_t kMaxStatusText = 1024;
// node, port, kind, and the two string lengths.
constexpr size_t kMinNodeInfoSize = 4 + 4 + 4 + 2 + 2;
// The flags of a SetParameterValueRequest; every other bit is refused.
constexpr uint32 kRelativeTime = 1;

// Each message's payload is described once, by a Fields() overload that
// lists its fields in wire order. The same list is walked by a Writer to
// encode the message and by a Reader to decode it, so the two cannot
// disagree on a field, its width or its bound. A field kind is a method of
// both walkers; the Reader's also names the field in the reason of a fault.

// Walks a message's fields into a ByteWriter. A field over its bound
// invalidates the output.
class Writer {
public:
    explicit Writer(ByteWriter& w) : fW(w) {}

    void I32(int32 value) { fW.I32(value); }
    void U32(uint32 value) { fW.U32(value); }
    void I64(int64 value) { fW.I64(value); }

    // A string with a 16-bit length, at most `bound` bytes.
    void String(const std::string& text, size_t bound, const char*)
    {
        if (text.size() > bound) {
            fW.Invalidate();
            return;
        }
        fW.U16(static_cast<uint16>(text.size()));
        fW.Bytes(text.data(), text.size());
    }

    // A parameter value: a 32-bit size, then at most kMaxValueSize bytes.
    void Value(const ValueBytes& value)
    {
        if (value.size > kMaxValueSize) {
            fW.Invalidate();
            return;
        }
        fW.U32(value.size);
        fW.Bytes(value.data, value.size);
    }

    // Opaque bytes with a 32-bit length.
    void Blob(const std::vector<uint8>& bytes, const char*)
    {
        if (bytes.size() > kMaxPayloadSize) {
            fW.Invalidate();
            return;
        }
        fW.U32(static_cast<uint32>(bytes.size()));
        fW.Bytes(bytes.data(), bytes.size());
    }

    // A boolean as one bit of a 32-bit flags word whose other bits are 0.
    void Flag(bool set, uint32 bit, const char*) { fW.U32(set ? bit : 0); }

    // An enumeration as 16 bits, at most `last`.
    template <typename E>
    void Enum16(E value, E, const char*)
    {
        fW.U16(static_cast<uint16>(value));
    }

    // A 32-bit count, then each record by `fields`.
    template <typename T, typename F>
    void List(const std::vector<T>& records, size_t, const char*, F fields)
    {
        if (records.size() > std::numeric_limits<uint32>::max()) {
            fW.Invalidate();
            return;
        }
        fW.U32(static_cast<uint32>(records.size()));
        for (const T& record : records)
            fields(record);
    }

    // Strings that end the payload: absent, or a 16-bit count of at most
    // `maxCount` and the strings.
    void TrailingStrings(const std::optional<std::vector<std::string>>& strings, size_t maxCount,
                         size_t bound, const char* what, const char*)
    {
        if (!strings)
            return;
        if (strings->size() > maxCount) {
            fW.Invalidate();
            return;
        }
        fW.U16(static_cast<uint16>(strings->size()));
        for (const std::string& text : *strings)
            String(text, bound, what);
    }

private:
    ByteWriter& fW;
};

// Walks a message's fields out of a ByteReader. The first fault fails the
// reader with its reason; the fields after it read as zero.
class Reader {
public:
    explicit Reader(ByteReader& r) : fR(r) {}

    void I32(int32& value) { value = fR.I32(); }
    void U32(uint32& value) { value = fR.U32(); }
    void I64(int64& value) { value = fR.I64(); }

    void String(std::string& text, size_t bound, const char* what)
    {
        size_t size = fR.U16();
        if (size > bound)
            fR.Fail(std::string(what) + " longer than its bound");
        std::span<const uint8> bytes = fR.Bytes(size, what);
        text.assign(bytes.begin(), bytes.end());
    }

    void Value(ValueBytes& value)
    {
        uint32 size = fR.U32();
        if (size > kMaxValueSize)
            fR.Fail("parameter value larger than its bound");
        std::span<const uint8> bytes = fR.Bytes(size, "parameter value");
        if (fR.Failed())
            return;
        value.size = size;
        if (!bytes.empty())
            std::memcpy(value.data, bytes.data(), bytes.size());
    }

    void Blob(std::vector<uint8>& bytes, const char* what)
    {
        std::span<const uint8> read = fR.Bytes(fR.U32(), what);
        bytes.assign(read.begin(), read.end());
    }

    // `unknown` is the reason when another bit is set.
    void Flag(bool& set, uint32 bit, const char* unknown)
    {
        uint32 flags = fR.U32();
        if ((flags & ~bit) != 0)
            fR.Fail(unknown);
        set = (flags & bit) != 0;
    }

    template <typename E>
    void Enum16(E& value, E last, const char* what)
    {
        uint16 read = fR.U16();
        if (read > static_cast<uint16>(last))
            fR.Fail("unknown " + std::string(what) + " " + std::to_string(read));
        value = static_cast<E>(read);
    }

    template <typename T, typename F>
    void List(std::vector<T>& records, size_t minRecordBytes, const char* what, F fields)
    {
        // Each record takes at least minRecordBytes, so a count that cannot
        // fit is refused before anything is reserved for it.
        uint32 count = fR.Count(minRecordBytes, what);
        if (fR.Failed())
            return;
        records.reserve(count);
        for (uint32 i = 0; i < count && fR.Left() > 0; i++)
            fields(records.emplace_back());
        if (records.size() != count)
            fR.Fail("payload too short for its " + std::string(what) + " entries");
    }

    // `tooMany` is the reason for a count over `maxCount`.
    void TrailingStrings(std::optional<std::vector<std::string>>& strings, size_t maxCount,
                         size_t bound, const char* what, const char* tooMany)
    {
        // An older client sends the fields before them alone.
        if (fR.Left() == 0)
            return;
        uint16 count = fR.U16();
        if (count > maxCount) {
            fR.Fail(tooMany);
            return;
        }
        strings.emplace(count);
        for (std::string& text : *strings)
            String(text, bound, what);
    }

private:
    ByteReader& fR;
};

// M, written (const) or read.
template <typename M, typename T>
concept Is = std::same_as<std::remove_const_t<M>, T>;

// The payloads, one per message in about the order of MessageType; the five
// requests that carry the node alone share one.

template <typename W>
void Fields(W& w, Is<NodeInfo> auto& m)
{
    w.I32(m.node.node);
    w.I32(m.node.port);
    w.U32(m.node.kind);
    w.String(m.name, kMaxNameSize, "node name");
    w.String(m.imagePath, kMaxPathSize, "image path");
}

template <typename W>
void Fields(W& w, Is<StatusReply> auto& m)
{
    w.I32(m.status);
    w.String(m.message, kMaxStatusText, "status text");
}

template <typename W>
void Fields(W&, Is<ListNodesRequest> auto&)
{
}

template <typename W>
void Fields(W& w, Is<ListNodesReply> auto& m)
{
    w.List(m.nodes, kMinNodeInfoSize, "node", [&w](auto& info) { Fields(w, info); });
}

template <typename W>
void Fields(W& w, Is<GetNodeReply> auto& m)
{
    Fields(w, m.info);
}

template <typename W>
void Fields(W& w, Is<ParameterWebReply> auto& m)
{
    w.Blob(m.flattened, "flattened web");
}

template <typename W>
void Fields(W& w, Is<GetParameterValueRequest> auto& m)
{
    w.I32(m.node);
    w.I32(m.parameter);
}

template <typename W>
void Fields(W& w, Is<ParameterValueReply> auto& m)
{
    w.I32(m.parameter);
    w.I64(m.lastChange);
    w.Value(m.value);
}

template <typename W>
void Fields(W& w, Is<SetParameterValueRequest> auto& m)
{
    w.I32(m.node);
    w.I32(m.parameter);
    w.I64(m.when);
    w.Flag(m.relative, kRelativeTime, "unknown flags of a parameter change");
    w.Value(m.value);
}

// GetNodeRequest, GetParameterWebRequest, WatchNodeRequest,
// UnwatchNodeRequest, ReleaseNodeRequest: the node alone.
template <typename W, typename M>
requires(Is<M, GetNodeRequest> || Is<M, GetParameterWebRequest> || Is<M, WatchNodeRequest> ||
         Is<M, UnwatchNodeRequest> || Is<M, ReleaseNodeRequest>) void Fields(W& w, M& m)
{
    w.I32(m.node);
}

template <typename W>
void Fields(W& w, Is<ParameterBroadcast> auto& m)
{
    w.I32(m.node);
    w.I32(m.parameter);
    w.I64(m.when);
    w.Value(m.value);
}

template <typename W>
void Fields(W& w, Is<StartControlPanelRequest> auto& m)
{
    w.I32(m.node);
    w.TrailingStrings(m.display, kMaxDisplayEntries, kMaxPathSize, "display entry",
                      "more display entries than a request may carry");
}

template <typename W>
void Fields(W& w, Is<SetParameterValueReply> auto& m)
{
    w.I32(m.parameter);
    w.I64(m.when);
    w.I64(m.now);
}

template <typename W>
void Fields(W& w, Is<GetControlPanelRequest> auto& m)
{
    w.I32(m.panel);
}

template <typename W>
void Fields(W& w, Is<ControlPanelReply> auto& m)
{
    w.I32(m.panel);
    w.I32(m.pid);
    w.Enum16(m.state, ControlPanelState::kEnded, "control panel state");
    w.String(m.message, kMaxStatusText, "control panel message");
}

template <typename T>
void WritePayload(ByteWriter& bytes, const T& message)
{
    Writer w(bytes);
    Fields(w, message);
}

void WriteHeader(ByteWriter& w, MessageType type, uint32 requestID, size_t payloadSize)
{
    w.U32(kFrameMagic);
    w.U16(kProtocolVersion);
    w.U16(static_cast<uint16>(type));
    w.U32(requestID);
    w.U32(static_cast<uint32>(payloadSize));
}

// Empty when the whole payload was read without a fault.
std::string Finish(ByteReader& r)
{
    // Leftover bytes are a fault too, so a frame longer than its type's layout is refused. An
    // earlier fault keeps its own reason.
    if (!r.Failed() && !r.AtEnd())
        r.Fail("payload has bytes after its last field");
    return r.Reason();
}

// Decoding: the payload reader of each alternative of Message, by index.
template <typename T>
Message ReadMessage(ByteReader& bytes)
{
    T message;
    Reader r(bytes);
    Fields(r, message);
    return message;
}

using PayloadReader = Message (*)(ByteReader&);

template <size_t... I>
constexpr std::array<PayloadReader, sizeof...(I)> PayloadReaders(std::index_sequence<I...>)
{
    return {&ReadMessage<std::variant_alternative_t<I, Message>>...};
}

constexpr std::array<PayloadReader, std::variant_size_v<Message>> kPayloadReaders =
    PayloadReaders(std::make_index_sequence<std::variant_size_v<Message>>());

}  // namespace

ValueBytes ValueBytes::From(const void* value, size_t size)
{
    ValueBytes bytes;
    // An oversized value keeps its size, so that encoding refuses it.
    bytes.size = static_cast<uint32>(std::min<size_t>(size, std::numeric_limits<uint32>::max()));
    // A 100-byte value copies 64 bytes but keeps size 100, and WriteValue then refuses it. A null
    // `value` leaves zeros under the given size.
    if (value != nullptr)
        std::memcpy(bytes.data, value, std::min(size, kMaxValueSize));
    return bytes;
}

bool ValueBytes::operator==(const ValueBytes& other) const
{
    // The bound keeps memcmp inside `data`; as a result an oversized value equals nothing, not
    // even itself. Bytes beyond `size` do not count.
    return size == other.size && size <= kMaxValueSize && std::memcmp(data, other.data, size) == 0;
}

// Message types start at 1 and variant indexes at 0, so kSetParameterValueReply, 16, must be
// alternative 15. The assertions pin five positions and the total; the order in between is kept by
// editing both lists together.
template <MessageType type, typename T>
constexpr bool kAlternativeIs =
    std::is_same_v<std::variant_alternative_t<size_t(type) - 1, Message>, T>;
static_assert(kAlternativeIs<MessageType::kStatusReply, StatusReply>);
static_assert(kAlternativeIs<MessageType::kGetParameterValue, GetParameterValueRequest>);
static_assert(kAlternativeIs<MessageType::kReleaseNode, ReleaseNodeRequest>);
static_assert(kAlternativeIs<MessageType::kSetParameterValueReply, SetParameterValueReply>);
static_assert(kAlternativeIs<MessageType::kControlPanelReply, ControlPanelReply>);
static_assert(std::variant_size_v<Message> == size_t(MessageType::kControlPanelReply));

MessageType TypeOf(const Message& message)
{
    // The variant's alternatives are listed in the order of MessageType.
    return static_cast<MessageType>(message.index() + 1);
}

// A new request type must be listed here, since the default quietly treats it as no request.
bool IsRequest(MessageType type)
{
    switch (type) {
    case MessageType::kListNodes:
    case MessageType::kGetNode:
    case MessageType::kGetParameterWeb:
    case MessageType::kGetParameterValue:
    case MessageType::kSetParameterValue:
    case MessageType::kWatchNode:
    case MessageType::kUnwatchNode:
    case MessageType::kStartControlPanel:
    case MessageType::kReleaseNode:
    case MessageType::kGetControlPanel:
        return true;
    default:
        return false;
    }
}

status_t Encode(uint32 requestID, const Message& message, std::vector<uint8>& out)
{
    ByteWriter counter(nullptr, kMaxPayloadSize);
    std::visit([&counter](const auto& m) { WritePayload(counter, m); }, message);
    if (!counter.Valid())
        return B_BAD_VALUE;
    size_t payloadSize = counter.Size();
    size_t start = out.size();
    out.resize(start + kFrameHeaderSize + payloadSize);
    ByteWriter writer(out.data() + start, kFrameHeaderSize + payloadSize);
    WriteHeader(writer, TypeOf(message), requestID, payloadSize);
    std::visit([&writer](const auto& m) { WritePayload(writer, m); }, message);
    return B_OK;
}

size_t EncodeBroadcast(const ParameterBroadcast& broadcast, uint8* out, size_t capacity)
{
    // Counted, then written: neither allocates.
    ByteWriter counter(nullptr, kMaxPayloadSize);
    WritePayload(counter, broadcast);
    if (!counter.Valid())
        return 0;
    ByteWriter writer(out, capacity);
    WriteHeader(writer, MessageType::kParameterBroadcast, 0, counter.Size());
    WritePayload(writer, broadcast);
    return writer.Valid() ? writer.Size() : 0;
}

Decoded DecodeFrame(std::span<const uint8> bytes)
{
    Decoded result;
    if (bytes.size() < kFrameHeaderSize) {
        // A wrong magic is known as soon as its bytes are there.
        static const uint8 kMagicBytes[4] = {'O', 'R', 'V', 'M'};
        size_t known = std::min<size_t>(bytes.size(), 4);
        if (known > 0 && std::memcmp(bytes.data(), kMagicBytes, known) != 0) {
            result.status = DecodeStatus::kFramingError;
            result.error = "bad frame magic";
        }
        return result;
    }
    ByteReader header(bytes.first(kFrameHeaderSize));
    uint32 magic = header.U32();
    uint16 version = header.U16();
    uint16 type = header.U16();
    result.requestID = header.U32();
    uint32 payloadSize = header.U32();
    if (magic != kFrameMagic || version != kProtocolVersion || payloadSize > kMaxPayloadSize) {
        result.status = DecodeStatus::kFramingError;
        result.error = magic != kFrameMagic ? "bad frame magic"
            : version != kProtocolVersion   ? "unknown protocol version " + std::to_string(version)
                                            : "payload size over the limit";
        return result;
    }
    if (bytes.size() - kFrameHeaderSize < payloadSize)
        return result;
    result.consumed = kFrameHeaderSize + payloadSize;
    ByteReader reader(bytes.subspan(kFrameHeaderSize, payloadSize), ByteOrder::kLittle, "payload");
    if (type >= 1 && type <= kPayloadReaders.size())
        result.message = kPayloadReaders[type - 1](reader);
    else
        reader.Fail("unknown message type " + std::to_string(type));
    result.error = Finish(reader);
    result.status = result.error.empty() ? DecodeStatus::kComplete : DecodeStatus::kMalformed;
    return result;
}

}  // namespace platform::ipc
