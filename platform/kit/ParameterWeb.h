#pragma once
// The parameter web: a node's controls, arranged in groups, as a control
// panel shows them. A web is built once on the node's registering thread and
// read afterwards; nothing in it is locked. It flattens to bytes and back so
// that it can cross to a client process.
//
// This header brings in every class of the web, as a node and a control
// panel need them all.

#include <sys/types.h>

#include <memory>
#include <vector>

#include "kit/ContinuousParameter.h"
#include "kit/DiscreteParameter.h"
#include "kit/MediaDefs.h"
#include "kit/NullParameter.h"
#include "kit/Parameter.h"
#include "kit/ParameterGroup.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

// The type code of a flattened web.
constexpr type_code B_MEDIA_PARAMETER_WEB_TYPE = 0x6d707762;  // 'mpwb'

class BParameterWeb {
public:
    BParameterWeb();
    ~BParameterWeb();
    BParameterWeb(const BParameterWeb&) = delete;
    BParameterWeb& operator=(const BParameterWeb&) = delete;

    // The node the web describes; set when a node installs the web.
    media_node Node() const { return fNode; }
    void SetNode(const media_node& node) { fNode = node; }

    // A new top-level group, after the existing ones; null when out of memory.
    BParameterGroup* MakeGroup(const char* name);
    int32 CountGroups() const { return static_cast<int32>(fGroups.size()); }
    // The top-level group at `index`, or null.
    BParameterGroup* GroupAt(int32 index) const;

    // Every parameter of the web, from every group, in the order of creation.
    int32 CountParameters() const { return static_cast<int32>(fParameters.size()); }
    BParameter* ParameterAt(int32 index) const;

    bool IsFixedSize() const { return false; }
    type_code TypeCode() const { return B_MEDIA_PARAMETER_WEB_TYPE; }
    // Bytes that Flatten writes.
    ssize_t FlattenedSize() const;
    // Writes the web into `buffer`: B_OK, or B_BAD_VALUE when `size` is less
    // than FlattenedSize() or `buffer` is null.
    status_t Flatten(void* buffer, ssize_t size) const;
    // Replaces the web with the one flattened in `buffer`. Every length and
    // count is checked against the bytes given before it is used, and what is
    // allocated is bounded by `size`. B_BAD_TYPE for another type code,
    // B_BAD_DATA for malformed bytes, B_NO_MEMORY; on failure the web is left
    // as it was.
    status_t Unflatten(type_code code, const void* buffer, ssize_t size);

private:
    friend class BParameterGroup;
    friend struct ParameterWebCodec;

    void AddParameter(BParameter* parameter);
    // The index of `parameter` in ParameterAt order, or -1.
    int32 IndexOf(const BParameter* parameter) const;
    // Takes over the contents of `other`, which is left empty.
    void TakeFrom(BParameterWeb& other);

    media_node fNode;
    std::vector<std::unique_ptr<BParameterGroup>> fGroups;
    std::vector<BParameter*> fParameters;  // owned by their groups
};

#pragma GCC visibility pop
