#pragma once
// A control of a node, as its parameter web holds it, and the kinds that
// tell a control panel what it controls. BParameter is the base of the three
// parameters a web is made of: BNullParameter, BContinuousParameter and
// BDiscreteParameter.

#include <string>
#include <vector>

#include "kit/MediaDefs.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BParameterGroup;
class BParameterWeb;

// Kinds tell a control panel what a parameter controls. They are the
// platform's own constants: compare a parameter's Kind() with them by
// pointer. A web rebuilt from bytes hands back these same pointers for the
// kinds it knows, and a copy of the text for any other.
extern const char* const B_GENERIC;
extern const char* const B_MASTER_GAIN;
extern const char* const B_GAIN;
extern const char* const B_BALANCE;
extern const char* const B_FREQUENCY;
extern const char* const B_LEVEL;
extern const char* const B_SHUTTLE_SPEED;
extern const char* const B_CROSSFADE;
extern const char* const B_EQUALIZATION;
extern const char* const B_COMPRESSION;
extern const char* const B_QUALITY;
extern const char* const B_BITRATE;
extern const char* const B_GOP_SIZE;
extern const char* const B_MUTE;
extern const char* const B_ENABLE;
extern const char* const B_INPUT_MUX;
extern const char* const B_OUTPUT_MUX;
extern const char* const B_TUNER_CHANNEL;
extern const char* const B_TRACK;
extern const char* const B_RECSTATE;
extern const char* const B_SHUTTLE_MODE;
extern const char* const B_RESOLUTION;
extern const char* const B_COLOR_SPACE;
extern const char* const B_FRAME_RATE;
extern const char* const B_VIDEO_FORMAT;
extern const char* const B_WEB_PHYSICAL_INPUT;
extern const char* const B_WEB_PHYSICAL_OUTPUT;
extern const char* const B_WEB_ADC_CONVERTER;
extern const char* const B_WEB_DAC_CONVERTER;
extern const char* const B_WEB_LOGICAL_INPUT;
extern const char* const B_WEB_LOGICAL_OUTPUT;
extern const char* const B_WEB_LOGICAL_BUS;
extern const char* const B_WEB_BUFFER_INPUT;
extern const char* const B_WEB_BUFFER_OUTPUT;
extern const char* const B_SIMPLE_TRANSPORT;

// Flags of a parameter or a group, for a control panel.
enum : uint32 {
    B_HIDDEN_PARAMETER = 0x1,
    B_ADVANCED_PARAMETER = 0x2,
};

class BParameter {
public:
    enum media_parameter_type : int32 {
        B_NULL_PARAMETER,
        B_DISCRETE_PARAMETER,
        B_CONTINUOUS_PARAMETER,
    };

    virtual ~BParameter();
    BParameter(const BParameter&) = delete;
    BParameter& operator=(const BParameter&) = delete;

    media_parameter_type Type() const { return fType; }
    BParameterWeb* Web() const;
    BParameterGroup* Group() const { return fGroup; }
    const char* Name() const { return fName.c_str(); }
    // One of the kind constants above, or the text of a kind this platform
    // does not know.
    const char* Kind() const { return fKind; }
    // Empty for a parameter without a unit.
    const char* Unit() const { return fUnit.c_str(); }
    int32 ID() const { return fID; }
    media_type MediaType() const { return fMediaType; }
    uint32 Flags() const { return fFlags; }
    void SetFlags(uint32 flags) { fFlags = flags; }

    // How many channels one value covers; 1 unless the node says otherwise.
    int32 CountChannels() const { return fChannels; }
    void SetChannelCount(int32 count) { fChannels = count < 1 ? 1 : count; }

    // Links between parameters of one web: the signal flows from each input
    // into this parameter and from it to each output. B_BAD_VALUE for a null
    // parameter or one of another web, B_NO_MEMORY.
    int32 CountInputs() const { return static_cast<int32>(fInputs.size()); }
    BParameter* InputAt(int32 index) const;
    status_t AddInput(BParameter* input);
    int32 CountOutputs() const { return static_cast<int32>(fOutputs.size()); }
    BParameter* OutputAt(int32 index) const;
    status_t AddOutput(BParameter* output);

protected:
    BParameter(media_parameter_type type, int32 id, media_type mediaType, const char* name,
               const char* kind, const char* unit);

private:
    friend class BParameterGroup;
    friend struct ParameterWebCodec;

    media_parameter_type fType;
    BParameterGroup* fGroup = nullptr;
    int32 fID;
    media_type fMediaType;
    std::string fName;
    std::string fOwnedKind;  // the text behind fKind when it is no platform constant
    const char* fKind;
    std::string fUnit;
    uint32 fFlags = 0;
    int32 fChannels = 1;
    std::vector<BParameter*> fInputs;  // not owned
    std::vector<BParameter*> fOutputs;  // not owned
};

#pragma GCC visibility pop
