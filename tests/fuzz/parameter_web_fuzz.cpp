// Arbitrary bytes through BParameterWeb::Unflatten. Whatever it accepts must
// flatten again to the very same bytes, and those must be accepted again.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kit/ParameterWeb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BParameterWeb web;
    if (web.Unflatten(B_MEDIA_PARAMETER_WEB_TYPE, data, static_cast<ssize_t>(size)) != B_OK)
        return 0;
    std::vector<uint8_t> again(static_cast<size_t>(web.FlattenedSize()));
    if (web.Flatten(again.data(), static_cast<ssize_t>(again.size())) != B_OK ||
        again.size() != size || std::memcmp(again.data(), data, size) != 0)
        std::abort();
    BParameterWeb copy;
    if (copy.Unflatten(B_MEDIA_PARAMETER_WEB_TYPE, again.data(),
                       static_cast<ssize_t>(again.size())) != B_OK)
        std::abort();
    return 0;
}
