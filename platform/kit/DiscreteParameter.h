#pragma once

#include <string>
#include <vector>

#include "kit/Parameter.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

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

#pragma GCC visibility pop
