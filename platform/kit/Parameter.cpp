/*
 * Implements what all parameters share: kinds that can be compared by pointer, and the links of
 * the signal flow. The constructor swaps a kind's text for the platform constant with the same
 * text, or keeps its own copy when there is none. A parameter finds its web only through its
 * group, so AddInput and AddOutput refuse it until a group has adopted it.
 */
#include "kit/Parameter.h"

#include <cstring>
#include <new>

#include "kit/ParameterGroup.h"

// The texts matter as much as the addresses: a flattened web carries a kind as text, and
// InternKind finds the constant again by comparing it.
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

const char* const* KnownKinds()
{
    // A new kind constant has to be listed here too, or a parameter made from a copy of its text
    // would keep that copy and fail the comparison by pointer. The null at the end stops the loop
    // in InternKind.
    static const char* const kinds[] = {
        B_GENERIC,
        B_MASTER_GAIN,
        B_GAIN,
        B_BALANCE,
        B_FREQUENCY,
        B_LEVEL,
        B_SHUTTLE_SPEED,
        B_CROSSFADE,
        B_EQUALIZATION,
        B_COMPRESSION,
        B_QUALITY,
        B_BITRATE,
        B_GOP_SIZE,
        B_MUTE,
        B_ENABLE,
        B_INPUT_MUX,
        B_OUTPUT_MUX,
        B_TUNER_CHANNEL,
        B_TRACK,
        B_RECSTATE,
        B_SHUTTLE_MODE,
        B_RESOLUTION,
        B_COLOR_SPACE,
        B_FRAME_RATE,
        B_VIDEO_FORMAT,
        B_WEB_PHYSICAL_INPUT,
        B_WEB_PHYSICAL_OUTPUT,
        B_WEB_ADC_CONVERTER,
        B_WEB_DAC_CONVERTER,
        B_WEB_LOGICAL_INPUT,
        B_WEB_LOGICAL_OUTPUT,
        B_WEB_LOGICAL_BUS,
        B_WEB_BUFFER_INPUT,
        B_WEB_BUFFER_OUTPUT,
        B_SIMPLE_TRANSPORT,
        nullptr,
    };
    return kinds;
}

// The platform constant with this text, or null.
const char* InternKind(const char* kind)
{
    for (const char* const* known = KnownKinds(); *known != nullptr; known++) {
        // The pointer test is a shortcut for callers that pass the constant itself; strcmp catches
        // equal text at another address, such as a kind read from bytes.
        if (*known == kind || std::strcmp(*known, kind) == 0)
            return *known;
    }
    return nullptr;
}

const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

}  // namespace

BParameter::BParameter(media_parameter_type type, int32 id, media_type mediaType, const char* name,
                       const char* kind, const char* unit)
    : fType(type), fID(id), fMediaType(mediaType), fName(OrEmpty(name)), fUnit(OrEmpty(unit))
{
    fKind = InternKind(OrEmpty(kind));
    if (fKind == nullptr) {
        // The copy comes first, as fKind points into it. That pointer stays good for the
        // parameter's life, because nothing here changes fOwnedKind afterwards and a parameter
        // cannot be copied.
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
    // With two inputs, indices 0 and 1 answer, while -1 and 2 give null.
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
    // The null test on Web() is needed besides the comparison: two parameters outside any web
    // would both answer null and pass as members of the same one.
    if (input == nullptr || Web() == nullptr || input->Web() != Web())
        return B_BAD_VALUE;
    try {
        // Records this end of the link only; the input's own list of outputs is not touched. If
        // push_back throws, the list is as it was before.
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
