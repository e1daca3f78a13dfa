/*
 * Keeps a web's contents in two forms, the owned tree of groups and the flat list of parameters,
 * and turns them into bytes and back through the codec. The size and the bytes come from the same
 * writing code, so they agree as long as the web is unchanged between the two calls.
 */
#include "kit/ParameterWeb.h"

#include <new>

#include "kit/ParameterWebCodec.h"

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
    // A linear search, run by the codec for each parameter and each link it writes, so flattening
    // slows faster than the web grows.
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
    // A moved-from vector is only sure to be valid, not empty; clearing it leaves no pointers to
    // parameters that `other` no longer owns.
    other.fGroups.clear();
    other.fParameters.clear();
    // The groups still point at `other`, which Unflatten destroys soon after.
    for (auto& group : fGroups)
        group->SetWeb(this);
}

ssize_t BParameterWeb::FlattenedSize() const
{
    return static_cast<ssize_t>(platform::FlattenedWebSize(*this));
}

status_t BParameterWeb::Flatten(void* buffer, ssize_t size) const
{
    // This also refuses a negative size before the cast to size_t below would turn it into a huge
    // one.
    if (buffer == nullptr || size < FlattenedSize())
        return B_BAD_VALUE;
    std::span<uint8> out(static_cast<uint8*>(buffer), static_cast<size_t>(size));
    return platform::FlattenWeb(*this, out) ? B_OK : B_BAD_VALUE;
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
        std::span<const uint8> bytes(static_cast<const uint8*>(buffer), static_cast<size_t>(size));
        if (status_t status = platform::UnflattenWeb(bytes, rebuilt); status != B_OK)
            return status;
        // The old groups and their parameters are deleted here, so pointers taken from this web
        // earlier are dead after a successful call.
        TakeFrom(rebuilt);
        return B_OK;
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
}
