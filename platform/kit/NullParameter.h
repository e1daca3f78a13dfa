#pragma once

#include "kit/Parameter.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

// A parameter without a value: it marks a place in the signal flow.
class BNullParameter : public BParameter {
public:
    BNullParameter(int32 id, media_type mediaType, const char* name, const char* kind);
};

#pragma GCC visibility pop
