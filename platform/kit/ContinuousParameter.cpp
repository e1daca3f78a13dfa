/*
 * Holds the range, step and response curve of a continuous control; it stores what it is given and
 * leaves applying the curve to its users.
 */
#include "kit/ContinuousParameter.h"

BContinuousParameter::BContinuousParameter(int32 id, media_type mediaType, const char* name,
                                           const char* kind, const char* unit, float minimum,
                                           float maximum, float step)
    : BParameter(B_CONTINUOUS_PARAMETER, id, mediaType, name, kind, unit), fMinimum(minimum),
      fMaximum(maximum), fStep(step)
{
}

void BContinuousParameter::SetResponse(int32 curve, float factor, float offset)
{
    fResponse = curve;
    fFactor = factor;
    fOffset = offset;
}

void BContinuousParameter::GetResponse(int32* outResponse, float* outFactor, float* outOffset) const
{
    // Each out pointer is optional, so a caller can ask for the factor alone by passing null for
    // the others.
    if (outResponse != nullptr)
        *outResponse = fResponse;
    if (outFactor != nullptr)
        *outFactor = fFactor;
    if (outOffset != nullptr)
        *outOffset = fOffset;
}
