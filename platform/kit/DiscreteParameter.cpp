/*
 * Keeps the named choices of a discrete control in the order they were added, which is also their
 * index.
 */
#include "kit/DiscreteParameter.h"

#include <new>

BDiscreteParameter::BDiscreteParameter(int32 id, media_type mediaType, const char* name,
                                       const char* kind)
    : BParameter(B_DISCRETE_PARAMETER, id, mediaType, name, kind, nullptr)
{
}

const char* BDiscreteParameter::ItemNameAt(int32 index) const
{
    if (index < 0 || index >= CountItems())
        return nullptr;
    // Points into the list, so a later AddItem that makes the vector grow can invalidate it.
    return fItems[index].name.c_str();
}

int32 BDiscreteParameter::ItemValueAt(int32 index) const
{
    if (index < 0 || index >= CountItems())
        return 0;
    return fItems[index].value;
}

status_t BDiscreteParameter::AddItem(int32 value, const char* name)
{
    try {
        // Building the string and growing the vector can both throw; either way the list stays as
        // it was.
        fItems.push_back(Item{value, name != nullptr ? name : ""});
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    return B_OK;
}
