/*
 * Builds the tree of groups and parameters under a web. A group owns its parameters and subgroups,
 * while the web also lists every parameter in one flat sequence; Adopt enters a new parameter in
 * both. The Make methods turn a lack of memory into null instead of letting bad_alloc out. Each
 * group points at its web, so SetWeb has to run when the tree moves to another one.
 */
#include "kit/ParameterGroup.h"

#include <new>

#include "kit/ContinuousParameter.h"
#include "kit/DiscreteParameter.h"
#include "kit/NullParameter.h"
#include "kit/ParameterWeb.h"

BParameterGroup::BParameterGroup(BParameterWeb* web, BParameterGroup* parent, const char* name)
    : fWeb(web), fParent(parent), fName(name != nullptr ? name : "")
{
}

// Defined here, where BParameter is a complete type, as the unique_ptr list needs that to delete
// its elements.
BParameterGroup::~BParameterGroup() = default;

int32 BParameterGroup::Depth() const
{
    // Counts this group as well: a top-level group answers 1, its child 2.
    int32 depth = 1;
    for (const BParameterGroup* group = fParent; group != nullptr; group = group->fParent)
        depth++;
    return depth;
}

void BParameterGroup::SetWeb(BParameterWeb* web)
{
    fWeb = web;
    // Parameters need no update, since they look up their web through their group.
    for (auto& group : fGroups)
        group->SetWeb(web);
}

bool BParameterGroup::Adopt(BParameter* parameter)
{
    // Takes ownership at once, so that the early return deletes the parameter.
    std::unique_ptr<BParameter> owned(parameter);
    try {
        // Room in both lists first, so that neither is left half updated.
        fParameters.reserve(fParameters.size() + 1);
        fWeb->fParameters.reserve(fWeb->fParameters.size() + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Nothing from here on can fail: both lists have room, so neither push_back allocates. The raw
    // pointer outlives the move, which hands over ownership but leaves the object in place.
    parameter->fGroup = this;
    fParameters.push_back(std::move(owned));
    fWeb->AddParameter(parameter);
    return true;
}

BNullParameter* BParameterGroup::MakeNullParameter(int32 id, media_type mediaType, const char* name,
                                                   const char* kind)
{
    try {
        auto* parameter = new BNullParameter(id, mediaType, name, kind);
        // When Adopt fails it has already deleted the parameter, so the pointer must not be used
        // or deleted here.
        return Adopt(parameter) ? parameter : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BContinuousParameter* BParameterGroup::MakeContinuousParameter(int32 id, media_type mediaType,
                                                               const char* name, const char* kind,
                                                               const char* unit, float minimum,
                                                               float maximum, float step)
{
    try {
        auto* parameter =
            new BContinuousParameter(id, mediaType, name, kind, unit, minimum, maximum, step);
        return Adopt(parameter) ? parameter : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BDiscreteParameter* BParameterGroup::MakeDiscreteParameter(int32 id, media_type mediaType,
                                                           const char* name, const char* kind)
{
    try {
        auto* parameter = new BDiscreteParameter(id, mediaType, name, kind);
        return Adopt(parameter) ? parameter : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BParameterGroup* BParameterGroup::MakeGroup(const char* name)
{
    // With the limit of 16, a group at depth 15 can still take a child, which lands at 16; a group
    // at 16 cannot. The codec holds flattened webs to the same limit.
    if (Depth() >= kMaxGroupDepth)
        return nullptr;
    try {
        fGroups.emplace_back(new BParameterGroup(fWeb, this, name));
        return fGroups.back().get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BParameter* BParameterGroup::ParameterAt(int32 index) const
{
    if (index < 0 || index >= CountParameters())
        return nullptr;
    return fParameters[index].get();
}

BParameterGroup* BParameterGroup::GroupAt(int32 index) const
{
    if (index < 0 || index >= CountGroups())
        return nullptr;
    return fGroups[index].get();
}
