#include "kit/ParameterWebCodec.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kit/ParameterWeb.h"
#include "linux/ByteReader.h"
#include "linux/ByteWriter.h"

// The bytes, all integers little-endian, floats by their bits:
//
//   web        u32 magic, u32 version, i32 node, i32 port, u32 kind,
//              u32 parameter count, u32 group count, groups
//   group      text name, u32 flags, u32 parameter count, parameters,
//              u32 group count, groups
//   parameter  u32 index in the web's order, i32 type, i32 id, i32 media type,
//              text name, text kind, text unit, u32 flags, i32 channels,
//              u32 input count, u32 index each, u32 output count, u32 index
//              each, then by type: nothing (null); f32 minimum, f32 maximum,
//              f32 step, i32 response, f32 factor, f32 offset (continuous);
//              u32 item count, (i32 value, text name) each (discrete)
//   text       u32 length, that many bytes, none of them zero, no terminator

using platform::ByteReader;
using platform::ByteWriter;

namespace {

constexpr uint32 kWebMagic = 0x4f505742;  // 'OPWB'
constexpr uint32 kWebVersion = 1;

// The fewest bytes each record takes, for checking a count before anything
// is allocated for it.
constexpr size_t kMinGroupBytes = 4 + 4 + 4 + 4;
constexpr size_t kMinParameterBytes = 4 + 4 + 4 + 4 + 3 * 4 + 4 + 4 + 4 + 4;
constexpr size_t kMinItemBytes = 4 + 4;
constexpr size_t kIndexBytes = 4;

// A count or a length of the format, which is 32 bits wide.
void WriteCount(ByteWriter& w, size_t count)
{
    if (count > std::numeric_limits<uint32>::max()) {
        w.Invalidate();
        return;
    }
    w.U32(static_cast<uint32>(count));
}

void WriteText(ByteWriter& w, const std::string& text)
{
    WriteCount(w, text.size());
    w.Bytes(text.data(), text.size());
}

// Texts are C strings once rebuilt, so one with a zero inside could not come
// back as it was: it is refused.
std::string ReadText(ByteReader& r)
{
    std::span<const uint8> bytes = r.Bytes(r.U32(), "text");
    if (!bytes.empty() && std::memchr(bytes.data(), 0, bytes.size()) != nullptr)
        r.Fail("text with a zero byte inside");
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// A friend of the web's classes, so that it reads and writes their fields.
struct ParameterWebCodec {
    // Writing

    static void WriteWeb(ByteWriter& w, const BParameterWeb& web)
    {
        w.U32(kWebMagic);
        w.U32(kWebVersion);
        w.I32(web.fNode.node);
        w.I32(web.fNode.port);
        w.U32(web.fNode.kind);
        WriteCount(w, web.fParameters.size());
        WriteCount(w, web.fGroups.size());
        for (auto& group : web.fGroups)
            WriteGroup(w, web, *group);
    }

    static void WriteGroup(ByteWriter& w, const BParameterWeb& web, const BParameterGroup& group)
    {
        WriteText(w, group.fName);
        w.U32(group.fFlags);
        WriteCount(w, group.fParameters.size());
        for (auto& parameter : group.fParameters)
            WriteParameter(w, web, *parameter);
        WriteCount(w, group.fGroups.size());
        for (auto& child : group.fGroups)
            WriteGroup(w, web, *child);
    }

    static void WriteLinks(ByteWriter& w, const BParameterWeb& web,
                           const std::vector<BParameter*>& links)
    {
        WriteCount(w, links.size());
        for (BParameter* link : links)
            w.U32(static_cast<uint32>(web.IndexOf(link)));
    }

    static void WriteParameter(ByteWriter& w, const BParameterWeb& web, const BParameter& p)
    {
        w.U32(static_cast<uint32>(web.IndexOf(&p)));
        w.I32(p.fType);
        w.I32(p.fID);
        w.I32(p.fMediaType);
        WriteText(w, p.fName);
        WriteText(w, p.fKind);
        WriteText(w, p.fUnit);
        w.U32(p.fFlags);
        w.I32(p.fChannels);
        WriteLinks(w, web, p.fInputs);
        WriteLinks(w, web, p.fOutputs);
        if (p.fType == BParameter::B_CONTINUOUS_PARAMETER) {
            auto& c = static_cast<const BContinuousParameter&>(p);
            w.F32(c.fMinimum);
            w.F32(c.fMaximum);
            w.F32(c.fStep);
            w.I32(c.fResponse);
            w.F32(c.fFactor);
            w.F32(c.fOffset);
        } else if (p.fType == BParameter::B_DISCRETE_PARAMETER) {
            auto& d = static_cast<const BDiscreteParameter&>(p);
            WriteCount(w, d.fItems.size());
            for (auto& item : d.fItems) {
                w.I32(item.value);
                WriteText(w, item.name);
            }
        }
    }

    // Reading. Each step answers B_OK or B_BAD_DATA; bad_alloc reaches the
    // caller.

    // Links are read as indices and resolved once every parameter is known.
    struct PendingLinks {
        BParameter* parameter;
        std::vector<uint32> inputs;
        std::vector<uint32> outputs;
    };

    struct Context {
        ByteReader& r;
        BParameterWeb& web;
        std::vector<PendingLinks> links;
        uint32 parameterCount = 0;
    };

    static status_t ReadWeb(Context& c)
    {
        uint32 magic = c.r.U32();
        uint32 version = c.r.U32();
        if (c.r.Failed() || magic != kWebMagic || version != kWebVersion)
            return B_BAD_DATA;
        c.web.fNode.node = c.r.I32();
        c.web.fNode.port = c.r.I32();
        c.web.fNode.kind = c.r.U32();
        c.parameterCount = c.r.Count(kMinParameterBytes, "parameter");
        uint32 groups = c.r.Count(kMinGroupBytes, "group");
        if (c.r.Failed())
            return B_BAD_DATA;
        c.web.fParameters.assign(c.parameterCount, nullptr);
        c.links.reserve(c.parameterCount);
        for (uint32 i = 0; i < groups; i++) {
            BParameterGroup* group = c.web.MakeGroup(nullptr);
            if (group == nullptr)
                throw std::bad_alloc();
            if (status_t status = ReadGroup(c, *group, 1); status != B_OK)
                return status;
        }
        if (!c.r.AtEnd() || c.links.size() != c.parameterCount)
            return B_BAD_DATA;
        return ResolveLinks(c);
    }

    static status_t ReadGroup(Context& c, BParameterGroup& group, int32 depth)
    {
        group.fName = ReadText(c.r);
        group.fFlags = c.r.U32();
        uint32 parameters = c.r.Count(kMinParameterBytes, "parameter");
        if (c.r.Failed())
            return B_BAD_DATA;
        for (uint32 i = 0; i < parameters; i++) {
            if (status_t status = ReadParameter(c, group); status != B_OK)
                return status;
        }
        uint32 groups = c.r.Count(kMinGroupBytes, "group");
        if (c.r.Failed() || (groups > 0 && depth >= kMaxGroupDepth))
            return B_BAD_DATA;
        for (uint32 i = 0; i < groups; i++) {
            group.fGroups.emplace_back(new BParameterGroup(&c.web, &group, nullptr));
            if (status_t status = ReadGroup(c, *group.fGroups.back(), depth + 1); status != B_OK)
                return status;
        }
        return B_OK;
    }

    static std::vector<uint32> ReadIndices(ByteReader& r)
    {
        std::vector<uint32> indices(r.Count(kIndexBytes, "index"));
        for (uint32& index : indices)
            index = r.U32();
        return indices;
    }

    static status_t ReadParameter(Context& c, BParameterGroup& group)
    {
        uint32 index = c.r.U32();
        int32 type = c.r.I32();
        int32 id = c.r.I32();
        auto media = static_cast<media_type>(c.r.I32());
        std::string name = ReadText(c.r);
        std::string kind = ReadText(c.r);
        std::string unit = ReadText(c.r);
        uint32 flags = c.r.U32();
        int32 channels = c.r.I32();
        if (c.r.Failed() || channels < 1)
            return B_BAD_DATA;
        // Each slot of the web's order is filled exactly once.
        if (index >= c.parameterCount || c.web.fParameters[index] != nullptr)
            return B_BAD_DATA;
        PendingLinks links{nullptr, {}, {}};
        links.inputs = ReadIndices(c.r);
        links.outputs = ReadIndices(c.r);
        if (c.r.Failed())
            return B_BAD_DATA;
        std::unique_ptr<BParameter> p;
        if (type == BParameter::B_NULL_PARAMETER) {
            p.reset(new BNullParameter(id, media, name.c_str(), kind.c_str()));
        } else if (type == BParameter::B_CONTINUOUS_PARAMETER) {
            p = ReadContinuous(c.r, id, media, name, kind, unit);
        } else if (type == BParameter::B_DISCRETE_PARAMETER) {
            p = ReadDiscrete(c.r, id, media, name, kind);
        }
        if (!p)
            return B_BAD_DATA;
        // Only continuous parameters are made with a unit, but the bytes may
        // give any parameter one.
        p->fUnit = std::move(unit);
        p->fFlags = flags;
        p->fChannels = channels;
        p->fGroup = &group;
        links.parameter = p.get();
        c.web.fParameters[index] = p.get();
        group.fParameters.push_back(std::move(p));
        c.links.push_back(std::move(links));
        return B_OK;
    }

    static std::unique_ptr<BParameter> ReadContinuous(ByteReader& r, int32 id, media_type media,
                                                      const std::string& name,
                                                      const std::string& kind,
                                                      const std::string& unit)
    {
        float minimum = r.F32();
        float maximum = r.F32();
        float step = r.F32();
        int32 response = r.I32();
        float factor = r.F32();
        float offset = r.F32();
        if (r.Failed())
            return nullptr;
        auto p = std::make_unique<BContinuousParameter>(id, media, name.c_str(), kind.c_str(),
                                                        unit.c_str(), minimum, maximum, step);
        p->SetResponse(response, factor, offset);
        return p;
    }

    static std::unique_ptr<BParameter> ReadDiscrete(ByteReader& r, int32 id, media_type media,
                                                    const std::string& name,
                                                    const std::string& kind)
    {
        uint32 count = r.Count(kMinItemBytes, "item");
        if (r.Failed())
            return nullptr;
        auto p = std::make_unique<BDiscreteParameter>(id, media, name.c_str(), kind.c_str());
        p->fItems.reserve(count);
        for (uint32 i = 0; i < count; i++) {
            BDiscreteParameter::Item item;
            item.value = r.I32();
            item.name = ReadText(r);
            if (r.Failed())
                return nullptr;
            p->fItems.push_back(std::move(item));
        }
        return p;
    }

    static bool Resolve(const Context& c, const std::vector<uint32>& indices,
                        std::vector<BParameter*>* out)
    {
        out->reserve(indices.size());
        for (uint32 index : indices) {
            if (index >= c.parameterCount)
                return false;
            out->push_back(c.web.fParameters[index]);
        }
        return true;
    }

    static status_t ResolveLinks(Context& c)
    {
        for (PendingLinks& links : c.links) {
            if (!Resolve(c, links.inputs, &links.parameter->fInputs) ||
                !Resolve(c, links.outputs, &links.parameter->fOutputs))
                return B_BAD_DATA;
        }
        return B_OK;
    }
};

namespace platform {

size_t FlattenedWebSize(const BParameterWeb& web)
{
    ByteWriter counter(nullptr, std::numeric_limits<size_t>::max());
    ParameterWebCodec::WriteWeb(counter, web);
    return counter.Size();
}

bool FlattenWeb(const BParameterWeb& web, std::span<uint8> out)
{
    ByteWriter writer(out.data(), out.size());
    ParameterWebCodec::WriteWeb(writer, web);
    return writer.Valid();
}

status_t UnflattenWeb(std::span<const uint8> bytes, BParameterWeb& web)
{
    ByteReader reader(bytes, ByteOrder::kLittle, "flattened web");
    ParameterWebCodec::Context context{reader, web, {}, 0};
    return ParameterWebCodec::ReadWeb(context);
}

}  // namespace platform
