#pragma once

#include "kit/Parameter.h"

// A parameter without a value: it marks a place in the signal flow.
class BNullParameter : public BParameter {
public:
    BNullParameter(int32 id, media_type mediaType, const char* name, const char* kind);
};
