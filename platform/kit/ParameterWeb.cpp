#include "ParameterWeb.h"

#include <cstring>
#include <new>

const char* const B_GENERIC = "";
const char* const B_MASTER_GAIN = "master_gain";
const char* const B_GAIN = "gain";
const char* const B_BALANCE = "balance";
const char* const B_FREQUENCY = "frequency";
const char* const B_LEVEL = "level";
const char* const B_SHUTTLE_SPEED = "shuttle_speed";
const char* const B_CROSSFADE = "crossfade";
const char* const B_EQUALIZATION = "equalization";
const char* const B_COMPRESSION = "compression";
const char* const B_QUALITY = "quality";
const char* const B_BITRATE = "bitrate";
const char* const B_GOP_SIZE = "gop_size";
const char* const B_MUTE = "mute";
const char* const B_ENABLE = "enable";
const char* const B_INPUT_MUX = "input_mux";
const char* const B_OUTPUT_MUX = "output_mux";
const char* const B_TUNER_CHANNEL = "tuner_channel";
const char* const B_TRACK = "track";
const char* const B_RECSTATE = "recstate";
const char* const B_SHUTTLE_MODE = "shuttle_mode";
const char* const B_RESOLUTION = "resolution";
const char* const B_COLOR_SPACE = "color_space";
const char* const B_FRAME_RATE = "frame_rate";
const char* const B_VIDEO_FORMAT = "video_format";
const char* const B_WEB_PHYSICAL_INPUT = "web.physical_input";
const char* const B_WEB_PHYSICAL_OUTPUT = "web.physical_output";
const char* const B_WEB_ADC_CONVERTER = "web.adc_converter";
const char* const B_WEB_DAC_CONVERTER = "web.dac_converter";
const char* const B_WEB_LOGICAL_INPUT = "web.logical_input";
const char* const B_WEB_LOGICAL_OUTPUT = "web.logical_output";
const char* const B_WEB_LOGICAL_BUS = "web.logical_bus";
const char* const B_WEB_BUFFER_INPUT = "web.buffer_input";
const char* const B_WEB_BUFFER_OUTPUT = "web.buffer_output";
const char* const B_SIMPLE_TRANSPORT = "simple_transport";

namespace {

const char* const* knownKinds()
{
    static const char* const kinds[] = {
        B_GENERIC,          B_MASTER_GAIN,        B_GAIN,
        B_BALANCE,          B_FREQUENCY,          B_LEVEL,
        B_SHUTTLE_SPEED,    B_CROSSFADE,          B_EQUALIZATION,
        B_COMPRESSION,      B_QUALITY,            B_BITRATE,
        B_GOP_SIZE,         B_MUTE,               B_ENABLE,
        B_INPUT_MUX,        B_OUTPUT_MUX,         B_TUNER_CHANNEL,
        B_TRACK,            B_RECSTATE,           B_SHUTTLE_MODE,
        B_RESOLUTION,       B_COLOR_SPACE,        B_FRAME_RATE,
        B_VIDEO_FORMAT,     B_WEB_PHYSICAL_INPUT, B_WEB_PHYSICAL_OUTPUT,
        B_WEB_ADC_CONVERTER, B_WEB_DAC_CONVERTER, B_WEB_LOGICAL_INPUT,
        B_WEB_LOGICAL_OUTPUT, B_WEB_LOGICAL_BUS,  B_WEB_BUFFER_INPUT,
        B_WEB_BUFFER_OUTPUT, B_SIMPLE_TRANSPORT,  nullptr,
    };
    return kinds;
}

// The platform constant with this text, or null.
const char* internKind(const char* kind)
{
    for (const char* const* known = knownKinds(); *known != nullptr; known++) {
        if (*known == kind || std::strcmp(*known, kind) == 0)
            return *known;
    }
    return nullptr;
}

const char* orEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

}  // namespace

// BParameterWeb

BParameterWeb::BParameterWeb() = default;

BParameterWeb::~BParameterWeb() = default;

BParameterGroup* BParameterWeb::MakeGroup(const char* name)
{
    try {
        fGroups.emplace_back(new BParameterGroup(this, nullptr, name));
        return fGroups.back().get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BParameterGroup* BParameterWeb::GroupAt(int32 index) const
{
    if (index < 0 || index >= CountGroups())
        return nullptr;
    return fGroups[index].get();
}

BParameter* BParameterWeb::ParameterAt(int32 index) const
{
    if (index < 0 || index >= CountParameters())
        return nullptr;
    return fParameters[index];
}

void BParameterWeb::AddParameter(BParameter* parameter)
{
    fParameters.push_back(parameter);
}

int32 BParameterWeb::IndexOf(const BParameter* parameter) const
{
    for (int32 i = 0; i < CountParameters(); i++) {
        if (fParameters[i] == parameter)
            return i;
    }
    return -1;
}

void BParameterWeb::TakeFrom(BParameterWeb& other)
{
    fNode = other.fNode;
    fGroups = std::move(other.fGroups);
    fParameters = std::move(other.fParameters);
    other.fGroups.clear();
    other.fParameters.clear();
    for (auto& group : fGroups)
        group->SetWeb(this);
}

// BParameterGroup

BParameterGroup::BParameterGroup(BParameterWeb* web, BParameterGroup* parent, const char* name)
    : fWeb(web), fParent(parent), fName(orEmpty(name))
{
}

BParameterGroup::~BParameterGroup() = default;

int32 BParameterGroup::Depth() const
{
    int32 depth = 1;
    for (const BParameterGroup* group = fParent; group != nullptr; group = group->fParent)
        depth++;
    return depth;
}

void BParameterGroup::SetWeb(BParameterWeb* web)
{
    fWeb = web;
    for (auto& group : fGroups)
        group->SetWeb(web);
}

bool BParameterGroup::Adopt(BParameter* parameter)
{
    std::unique_ptr<BParameter> owned(parameter);
    try {
        // Room in both lists first, so that neither is left half updated.
        fParameters.reserve(fParameters.size() + 1);
        fWeb->fParameters.reserve(fWeb->fParameters.size() + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    parameter->fGroup = this;
    fParameters.push_back(std::move(owned));
    fWeb->AddParameter(parameter);
    return true;
}

BNullParameter* BParameterGroup::MakeNullParameter(int32 id, media_type mediaType,
                                                   const char* name, const char* kind)
{
    try {
        auto* parameter = new BNullParameter(id, mediaType, name, kind);
        return Adopt(parameter) ? parameter : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BContinuousParameter* BParameterGroup::MakeContinuousParameter(int32 id, media_type mediaType,
                                                               const char* name,
                                                               const char* kind,
                                                               const char* unit, float minimum,
                                                               float maximum, float step)
{
    try {
        auto* parameter =
            new BContinuousParameter(id, mediaType, name, kind, unit, minimum, maximum, step);
        return Adopt(parameter) ? parameter : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BDiscreteParameter* BParameterGroup::MakeDiscreteParameter(int32 id, media_type mediaType,
                                                           const char* name, const char* kind)
{
    try {
        auto* parameter = new BDiscreteParameter(id, mediaType, name, kind);
        return Adopt(parameter) ? parameter : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BParameterGroup* BParameterGroup::MakeGroup(const char* name)
{
    if (Depth() >= kMaxGroupDepth)
        return nullptr;
    try {
        fGroups.emplace_back(new BParameterGroup(fWeb, this, name));
        return fGroups.back().get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BParameter* BParameterGroup::ParameterAt(int32 index) const
{
    if (index < 0 || index >= CountParameters())
        return nullptr;
    return fParameters[index].get();
}

BParameterGroup* BParameterGroup::GroupAt(int32 index) const
{
    if (index < 0 || index >= CountGroups())
        return nullptr;
    return fGroups[index].get();
}

// BParameter

BParameter::BParameter(media_parameter_type type, int32 id, media_type mediaType,
                       const char* name, const char* kind, const char* unit)
    : fType(type), fID(id), fMediaType(mediaType), fName(orEmpty(name)), fUnit(orEmpty(unit))
{
    fKind = internKind(orEmpty(kind));
    if (fKind == nullptr) {
        fOwnedKind = kind;
        fKind = fOwnedKind.c_str();
    }
}

BParameter::~BParameter() = default;

BParameterWeb* BParameter::Web() const
{
    return fGroup != nullptr ? fGroup->Web() : nullptr;
}

BParameter* BParameter::InputAt(int32 index) const
{
    if (index < 0 || index >= CountInputs())
        return nullptr;
    return fInputs[index];
}

BParameter* BParameter::OutputAt(int32 index) const
{
    if (index < 0 || index >= CountOutputs())
        return nullptr;
    return fOutputs[index];
}

status_t BParameter::AddInput(BParameter* input)
{
    if (input == nullptr || Web() == nullptr || input->Web() != Web())
        return B_BAD_VALUE;
    try {
        fInputs.push_back(input);
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    return B_OK;
}

status_t BParameter::AddOutput(BParameter* output)
{
    if (output == nullptr || Web() == nullptr || output->Web() != Web())
        return B_BAD_VALUE;
    try {
        fOutputs.push_back(output);
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    return B_OK;
}

BNullParameter::BNullParameter(int32 id, media_type mediaType, const char* name,
                               const char* kind)
    : BParameter(B_NULL_PARAMETER, id, mediaType, name, kind, nullptr)
{
}

BContinuousParameter::BContinuousParameter(int32 id, media_type mediaType, const char* name,
                                           const char* kind, const char* unit, float minimum,
                                           float maximum, float step)
    : BParameter(B_CONTINUOUS_PARAMETER, id, mediaType, name, kind, unit),
      fMinimum(minimum),
      fMaximum(maximum),
      fStep(step)
{
}

void BContinuousParameter::SetResponse(int32 curve, float factor, float offset)
{
    fResponse = curve;
    fFactor = factor;
    fOffset = offset;
}

void BContinuousParameter::GetResponse(int32* outResponse, float* outFactor,
                                       float* outOffset) const
{
    if (outResponse != nullptr)
        *outResponse = fResponse;
    if (outFactor != nullptr)
        *outFactor = fFactor;
    if (outOffset != nullptr)
        *outOffset = fOffset;
}

BDiscreteParameter::BDiscreteParameter(int32 id, media_type mediaType, const char* name,
                                       const char* kind)
    : BParameter(B_DISCRETE_PARAMETER, id, mediaType, name, kind, nullptr)
{
}

const char* BDiscreteParameter::ItemNameAt(int32 index) const
{
    if (index < 0 || index >= CountItems())
        return nullptr;
    return fItems[index].name.c_str();
}

int32 BDiscreteParameter::ItemValueAt(int32 index) const
{
    if (index < 0 || index >= CountItems())
        return 0;
    return fItems[index].value;
}

status_t BDiscreteParameter::AddItem(int32 value, const char* name)
{
    try {
        fItems.push_back(Item{value, orEmpty(name)});
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    return B_OK;
}

// Flattening. The bytes, all integers little-endian, floats by their bits:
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

namespace {

constexpr uint32 kWebMagic = 0x4f505742;  // 'OPWB'
constexpr uint32 kWebVersion = 1;

// The fewest bytes each record takes, for checking a count before anything
// is allocated for it.
constexpr size_t kMinGroupBytes = 4 + 4 + 4 + 4;
constexpr size_t kMinParameterBytes = 4 + 4 + 4 + 4 + 3 * 4 + 4 + 4 + 4 + 4;
constexpr size_t kMinItemBytes = 4 + 4;
constexpr size_t kIndexBytes = 4;

// Writes the flattened bytes, or only counts them when `out` is null.
class Writer {
public:
    explicit Writer(uint8* out) : fOut(out) {}

    size_t Size() const { return fSize; }

    void U32(uint32 value)
    {
        if (fOut != nullptr) {
            for (int i = 0; i < 4; i++)
                fOut[fSize + i] = static_cast<uint8>(value >> (8 * i));
        }
        fSize += 4;
    }
    void I32(int32 value) { U32(static_cast<uint32>(value)); }
    void F32(float value)
    {
        uint32 bits;
        std::memcpy(&bits, &value, sizeof(bits));
        U32(bits);
    }
    void Text(const std::string& text)
    {
        U32(static_cast<uint32>(text.size()));
        if (fOut != nullptr)
            std::memcpy(fOut + fSize, text.data(), text.size());
        fSize += text.size();
    }

private:
    uint8* fOut;
    size_t fSize = 0;
};

// Reads the flattened bytes; every read checks what is left first.
class Reader {
public:
    Reader(const uint8* data, size_t size) : fData(data), fLeft(size) {}

    size_t Left() const { return fLeft; }

    bool U32(uint32* out)
    {
        if (fLeft < 4)
            return false;
        *out = static_cast<uint32>(fData[0]) | static_cast<uint32>(fData[1]) << 8 |
               static_cast<uint32>(fData[2]) << 16 | static_cast<uint32>(fData[3]) << 24;
        fData += 4;
        fLeft -= 4;
        return true;
    }
    bool I32(int32* out)
    {
        uint32 bits;
        if (!U32(&bits))
            return false;
        *out = static_cast<int32>(bits);
        return true;
    }
    bool F32(float* out)
    {
        uint32 bits;
        if (!U32(&bits))
            return false;
        std::memcpy(out, &bits, sizeof(bits));
        return true;
    }
    // Texts are C strings once rebuilt, so one with a zero inside could not
    // come back as it was: it is refused.
    bool Text(std::string* out)
    {
        uint32 length;
        if (!U32(&length) || length > fLeft || std::memchr(fData, 0, length) != nullptr)
            return false;
        out->assign(reinterpret_cast<const char*>(fData), length);
        fData += length;
        fLeft -= length;
        return true;
    }
    // A count of records of at least `minBytes` each, refused when the bytes
    // left could not hold that many.
    bool Count(uint32* out, size_t minBytes)
    {
        return U32(out) && *out <= fLeft / minBytes;
    }

private:
    const uint8* fData;
    size_t fLeft;
};

}  // namespace

struct ParameterWebCodec {
    // Writing

    static void WriteWeb(Writer& w, const BParameterWeb& web)
    {
        w.U32(kWebMagic);
        w.U32(kWebVersion);
        w.I32(web.fNode.node);
        w.I32(web.fNode.port);
        w.U32(web.fNode.kind);
        w.U32(static_cast<uint32>(web.fParameters.size()));
        w.U32(static_cast<uint32>(web.fGroups.size()));
        for (auto& group : web.fGroups)
            WriteGroup(w, web, *group);
    }

    static void WriteGroup(Writer& w, const BParameterWeb& web, const BParameterGroup& group)
    {
        w.Text(group.fName);
        w.U32(group.fFlags);
        w.U32(static_cast<uint32>(group.fParameters.size()));
        for (auto& parameter : group.fParameters)
            WriteParameter(w, web, *parameter);
        w.U32(static_cast<uint32>(group.fGroups.size()));
        for (auto& child : group.fGroups)
            WriteGroup(w, web, *child);
    }

    static void WriteLinks(Writer& w, const BParameterWeb& web,
                           const std::vector<BParameter*>& links)
    {
        w.U32(static_cast<uint32>(links.size()));
        for (BParameter* link : links)
            w.U32(static_cast<uint32>(web.IndexOf(link)));
    }

    static void WriteParameter(Writer& w, const BParameterWeb& web, const BParameter& p)
    {
        w.U32(static_cast<uint32>(web.IndexOf(&p)));
        w.I32(p.fType);
        w.I32(p.fID);
        w.I32(p.fMediaType);
        w.Text(p.fName);
        w.Text(p.fKind);
        w.Text(p.fUnit);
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
            w.U32(static_cast<uint32>(d.fItems.size()));
            for (auto& item : d.fItems) {
                w.I32(item.value);
                w.Text(item.name);
            }
        }
    }

    // Reading. Each step answers B_OK or B_BAD_DATA; bad_alloc is caught by
    // the caller.

    // Links are read as indices and resolved once every parameter is known.
    struct PendingLinks {
        BParameter* parameter;
        std::vector<uint32> inputs;
        std::vector<uint32> outputs;
    };

    struct Context {
        Reader& r;
        BParameterWeb& web;
        std::vector<PendingLinks> links;
        uint32 parameterCount = 0;
    };

    static status_t ReadWeb(Context& c)
    {
        uint32 magic, version, kind, groups;
        int32 node, port;
        if (!c.r.U32(&magic) || magic != kWebMagic || !c.r.U32(&version) ||
            version != kWebVersion || !c.r.I32(&node) || !c.r.I32(&port) || !c.r.U32(&kind) ||
            !c.r.Count(&c.parameterCount, kMinParameterBytes) ||
            !c.r.Count(&groups, kMinGroupBytes))
            return B_BAD_DATA;
        c.web.fNode.node = node;
        c.web.fNode.port = port;
        c.web.fNode.kind = kind;
        c.web.fParameters.assign(c.parameterCount, nullptr);
        c.links.reserve(c.parameterCount);
        for (uint32 i = 0; i < groups; i++) {
            BParameterGroup* group = c.web.MakeGroup(nullptr);
            if (group == nullptr)
                throw std::bad_alloc();
            if (status_t status = ReadGroup(c, *group, 1); status != B_OK)
                return status;
        }
        if (c.r.Left() != 0 || c.links.size() != c.parameterCount)
            return B_BAD_DATA;
        return ResolveLinks(c);
    }

    static status_t ReadGroup(Context& c, BParameterGroup& group, int32 depth)
    {
        uint32 parameters, groups;
        if (!c.r.Text(&group.fName) || !c.r.U32(&group.fFlags) ||
            !c.r.Count(&parameters, kMinParameterBytes))
            return B_BAD_DATA;
        for (uint32 i = 0; i < parameters; i++) {
            if (status_t status = ReadParameter(c, group); status != B_OK)
                return status;
        }
        if (!c.r.Count(&groups, kMinGroupBytes))
            return B_BAD_DATA;
        if (groups > 0 && depth >= kMaxGroupDepth)
            return B_BAD_DATA;
        for (uint32 i = 0; i < groups; i++) {
            group.fGroups.emplace_back(new BParameterGroup(&c.web, &group, nullptr));
            if (status_t status = ReadGroup(c, *group.fGroups.back(), depth + 1); status != B_OK)
                return status;
        }
        return B_OK;
    }

    static bool ReadIndices(Reader& r, std::vector<uint32>* out)
    {
        uint32 count;
        if (!r.Count(&count, kIndexBytes))
            return false;
        out->resize(count);
        for (uint32& index : *out) {
            if (!r.U32(&index))
                return false;
        }
        return true;
    }

    static status_t ReadParameter(Context& c, BParameterGroup& group)
    {
        uint32 index, flags;
        int32 type, id, mediaType, channels;
        std::string name, kind, unit;
        if (!c.r.U32(&index) || !c.r.I32(&type) || !c.r.I32(&id) || !c.r.I32(&mediaType) ||
            !c.r.Text(&name) || !c.r.Text(&kind) || !c.r.Text(&unit) || !c.r.U32(&flags) ||
            !c.r.I32(&channels) || channels < 1)
            return B_BAD_DATA;
        // Each slot of the web's order is filled exactly once.
        if (index >= c.parameterCount || c.web.fParameters[index] != nullptr)
            return B_BAD_DATA;
        PendingLinks links{nullptr, {}, {}};
        if (!ReadIndices(c.r, &links.inputs) || !ReadIndices(c.r, &links.outputs))
            return B_BAD_DATA;
        std::unique_ptr<BParameter> p;
        auto media = static_cast<media_type>(mediaType);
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

    static std::unique_ptr<BParameter> ReadContinuous(Reader& r, int32 id, media_type media,
                                                      const std::string& name,
                                                      const std::string& kind,
                                                      const std::string& unit)
    {
        float minimum, maximum, step, factor, offset;
        int32 response;
        if (!r.F32(&minimum) || !r.F32(&maximum) || !r.F32(&step) || !r.I32(&response) ||
            !r.F32(&factor) || !r.F32(&offset))
            return nullptr;
        auto p = std::make_unique<BContinuousParameter>(id, media, name.c_str(), kind.c_str(),
                                                        unit.c_str(), minimum, maximum, step);
        p->SetResponse(response, factor, offset);
        return p;
    }

    static std::unique_ptr<BParameter> ReadDiscrete(Reader& r, int32 id, media_type media,
                                                    const std::string& name,
                                                    const std::string& kind)
    {
        uint32 count;
        if (!r.Count(&count, kMinItemBytes))
            return nullptr;
        auto p = std::make_unique<BDiscreteParameter>(id, media, name.c_str(), kind.c_str());
        p->fItems.reserve(count);
        for (uint32 i = 0; i < count; i++) {
            BDiscreteParameter::Item item;
            if (!r.I32(&item.value) || !r.Text(&item.name))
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

ssize_t BParameterWeb::FlattenedSize() const
{
    Writer counter(nullptr);
    ParameterWebCodec::WriteWeb(counter, *this);
    return static_cast<ssize_t>(counter.Size());
}

status_t BParameterWeb::Flatten(void* buffer, ssize_t size) const
{
    if (buffer == nullptr || size < FlattenedSize())
        return B_BAD_VALUE;
    Writer writer(static_cast<uint8*>(buffer));
    ParameterWebCodec::WriteWeb(writer, *this);
    return B_OK;
}

status_t BParameterWeb::Unflatten(type_code code, const void* buffer, ssize_t size)
{
    if (code != B_MEDIA_PARAMETER_WEB_TYPE)
        return B_BAD_TYPE;
    if (buffer == nullptr || size < 0)
        return B_BAD_VALUE;
    try {
        // Rebuilt aside, so that a refusal leaves this web as it was.
        BParameterWeb rebuilt;
        Reader reader(static_cast<const uint8*>(buffer), static_cast<size_t>(size));
        ParameterWebCodec::Context context{reader, rebuilt, {}, 0};
        if (status_t status = ParameterWebCodec::ReadWeb(context); status != B_OK)
            return status;
        TakeFrom(rebuilt);
        return B_OK;
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
}
