/*
 * Fixes the type and passes a null unit, stored as empty.
 */
#include "kit/NullParameter.h"

BNullParameter::BNullParameter(int32 id, media_type mediaType, const char* name, const char* kind)
    : BParameter(B_NULL_PARAMETER, id, mediaType, name, kind, nullptr)
{
}
