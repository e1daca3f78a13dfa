#pragma once

#include "kit/Parameter.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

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

#pragma GCC visibility pop
