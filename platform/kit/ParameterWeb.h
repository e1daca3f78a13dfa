#pragma once
// The parameter web: a node's controls, arranged in groups, as a control
// panel shows them. A web is built once on the node's registering thread and
// read afterwards; nothing in it is locked. It flattens to bytes and back so
// that it can cross to a client process.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "MediaDefs.h"

class BContinuousParameter;
class BDiscreteParameter;
class BNullParameter;
class BParameter;
class BParameterGroup;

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

// The type code of a flattened web.
constexpr type_code B_MEDIA_PARAMETER_WEB_TYPE = 0x6d707762;  // 'mpwb'

// Flags of a parameter or a group, for a control panel.
enum : uint32 {
    B_HIDDEN_PARAMETER = 0x1,
    B_ADVANCED_PARAMETER = 0x2,
};

// Limits a web keeps to, so that a flattened one can be checked before it is
// rebuilt. Groups nest at most kMaxGroupDepth deep under the web.
constexpr int32 kMaxGroupDepth = 16;

class BParameterWeb {
public:
    BParameterWeb();
    ~BParameterWeb();
    BParameterWeb(const BParameterWeb&) = delete;
    BParameterWeb& operator=(const BParameterWeb&) = delete;

    // The node the web describes; set when a node installs the web.
    media_node Node() const { return fNode; }
    void SetNode(const media_node& node) { fNode = node; }

    // A new top-level group, after the existing ones; null when out of memory.
    BParameterGroup* MakeGroup(const char* name);
    int32 CountGroups() const { return static_cast<int32>(fGroups.size()); }
    // The top-level group at `index`, or null.
    BParameterGroup* GroupAt(int32 index) const;

    // Every parameter of the web, from every group, in the order of creation.
    int32 CountParameters() const { return static_cast<int32>(fParameters.size()); }
    BParameter* ParameterAt(int32 index) const;

    bool IsFixedSize() const { return false; }
    type_code TypeCode() const { return B_MEDIA_PARAMETER_WEB_TYPE; }
    // Bytes that Flatten writes.
    ssize_t FlattenedSize() const;
    // Writes the web into `buffer`: B_OK, or B_BAD_VALUE when `size` is less
    // than FlattenedSize() or `buffer` is null.
    status_t Flatten(void* buffer, ssize_t size) const;
    // Replaces the web with the one flattened in `buffer`. Every length and
    // count is checked against the bytes given before it is used, and what is
    // allocated is bounded by `size`. B_BAD_TYPE for another type code,
    // B_BAD_DATA for malformed bytes, B_NO_MEMORY; on failure the web is left
    // as it was.
    status_t Unflatten(type_code code, const void* buffer, ssize_t size);

private:
    friend class BParameterGroup;
    friend struct ParameterWebCodec;

    void AddParameter(BParameter* parameter);
    // The index of `parameter` in ParameterAt order, or -1.
    int32 IndexOf(const BParameter* parameter) const;
    // Takes over the contents of `other`, which is left empty.
    void TakeFrom(BParameterWeb& other);

    media_node fNode;
    std::vector<std::unique_ptr<BParameterGroup>> fGroups;
    std::vector<BParameter*> fParameters;  // owned by their groups
};

class BParameterGroup {
public:
    ~BParameterGroup();
    BParameterGroup(const BParameterGroup&) = delete;
    BParameterGroup& operator=(const BParameterGroup&) = delete;

    BParameterWeb* Web() const { return fWeb; }
    // The group this one was made in, or null for a top-level group.
    BParameterGroup* Group() const { return fParent; }
    const char* Name() const { return fName.c_str(); }
    uint32 Flags() const { return fFlags; }
    void SetFlags(uint32 flags) { fFlags = flags; }

    // Each makes a parameter in this group, after the existing ones, and
    // adds it to the web; null when out of memory. A null text is taken as
    // the empty one.
    BNullParameter* MakeNullParameter(int32 id, media_type mediaType, const char* name,
                                      const char* kind);
    BContinuousParameter* MakeContinuousParameter(int32 id, media_type mediaType,
                                                  const char* name, const char* kind,
                                                  const char* unit, float minimum,
                                                  float maximum, float step);
    BDiscreteParameter* MakeDiscreteParameter(int32 id, media_type mediaType, const char* name,
                                              const char* kind);
    // A subgroup, after the existing ones; null when out of memory or when it
    // would nest deeper than kMaxGroupDepth.
    BParameterGroup* MakeGroup(const char* name);

    int32 CountParameters() const { return static_cast<int32>(fParameters.size()); }
    BParameter* ParameterAt(int32 index) const;
    int32 CountGroups() const { return static_cast<int32>(fGroups.size()); }
    BParameterGroup* GroupAt(int32 index) const;

private:
    friend class BParameterWeb;
    friend struct ParameterWebCodec;

    BParameterGroup(BParameterWeb* web, BParameterGroup* parent, const char* name);
    int32 Depth() const;
    // Adds a made parameter; false (and the parameter deleted) when out of
    // memory.
    bool Adopt(BParameter* parameter);
    void SetWeb(BParameterWeb* web);

    BParameterWeb* fWeb;
    BParameterGroup* fParent;
    std::string fName;
    uint32 fFlags = 0;
    std::vector<std::unique_ptr<BParameter>> fParameters;
    std::vector<std::unique_ptr<BParameterGroup>> fGroups;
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

// A parameter without a value: it marks a place in the signal flow.
class BNullParameter : public BParameter {
public:
    BNullParameter(int32 id, media_type mediaType, const char* name, const char* kind);
};

// A value that varies continuously between a minimum and a maximum, in
// increments of its step; floats throughout.
class BContinuousParameter : public BParameter {
public:
    enum response : int32 {
        B_UNKNOWN = 0,
        B_LINEAR,
        B_POLYNOMIAL,
        B_EXPONENTIAL,
        B_LOGARITHMIC,
    };

    BContinuousParameter(int32 id, media_type mediaType, const char* name, const char* kind,
                         const char* unit, float minimum, float maximum, float step);

    float MinValue() const { return fMinimum; }
    float MaxValue() const { return fMaximum; }
    float ValueStep() const { return fStep; }

    // How a control maps its travel onto the range.
    void SetResponse(int32 curve, float factor, float offset);
    void GetResponse(int32* outResponse, float* outFactor, float* outOffset) const;

private:
    friend struct ParameterWebCodec;

    float fMinimum;
    float fMaximum;
    float fStep;
    int32 fResponse = B_LINEAR;
    float fFactor = 1.0f;
    float fOffset = 0.0f;
};

// A value chosen from a list of named items, each an int32.
class BDiscreteParameter : public BParameter {
public:
    BDiscreteParameter(int32 id, media_type mediaType, const char* name, const char* kind);

    int32 CountItems() const { return static_cast<int32>(fItems.size()); }
    // The item's name, or null outside the list.
    const char* ItemNameAt(int32 index) const;
    // The item's value, or 0 outside the list.
    int32 ItemValueAt(int32 index) const;
    // Appends an item: B_OK or B_NO_MEMORY.
    status_t AddItem(int32 value, const char* name);

private:
    friend struct ParameterWebCodec;

    struct Item {
        int32 value;
        std::string name;
    };
    std::vector<Item> fItems;
};
