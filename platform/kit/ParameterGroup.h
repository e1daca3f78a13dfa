#pragma once
// A group of a parameter web: parameters and subgroups, in the order a
// control panel lays them out.

#include <memory>
#include <string>
#include <vector>

#include "kit/MediaDefs.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BContinuousParameter;
class BDiscreteParameter;
class BNullParameter;
class BParameter;
class BParameterWeb;

// Limits a web keeps to, so that a flattened one can be checked before it is
// rebuilt. Groups nest at most kMaxGroupDepth deep under the web.
constexpr int32 kMaxGroupDepth = 16;

class BParameterGroup {
public:
    ~BParameterGroup();
    BParameterGroup(const BParameterGroup&) = delete;
    BParameterGroup& operator=(const BParameterGroup&) = delete;

    BParameterWeb* Web() const { return fWeb; }
    // The group this one was made in, or null for a top-level group.
    BParameterGroup* Group() const { return fParent; }
    const char* Name() const { return fName.c_str(); }
    uint32 Flags() const { return fFlags; }
    void SetFlags(uint32 flags) { fFlags = flags; }

    // Each makes a parameter in this group, after the existing ones, and
    // adds it to the web; null when out of memory. A null text is taken as
    // the empty one.
    BNullParameter* MakeNullParameter(int32 id, media_type mediaType, const char* name,
                                      const char* kind);
    BContinuousParameter* MakeContinuousParameter(int32 id, media_type mediaType, const char* name,
                                                  const char* kind, const char* unit, float minimum,
                                                  float maximum, float step);
    BDiscreteParameter* MakeDiscreteParameter(int32 id, media_type mediaType, const char* name,
                                              const char* kind);
    // A subgroup, after the existing ones; null when out of memory or when it
    // would nest deeper than kMaxGroupDepth.
    BParameterGroup* MakeGroup(const char* name);

    int32 CountParameters() const { return static_cast<int32>(fParameters.size()); }
    BParameter* ParameterAt(int32 index) const;
    int32 CountGroups() const { return static_cast<int32>(fGroups.size()); }
    BParameterGroup* GroupAt(int32 index) const;

private:
    friend class BParameterWeb;
    friend struct ParameterWebCodec;

    BParameterGroup(BParameterWeb* web, BParameterGroup* parent, const char* name);
    int32 Depth() const;
    // Adds a made parameter; false (and the parameter deleted) when out of
    // memory.
    bool Adopt(BParameter* parameter);
    void SetWeb(BParameterWeb* web);

    BParameterWeb* fWeb;
    BParameterGroup* fParent;
    std::string fName;
    uint32 fFlags = 0;
    std::vector<std::unique_ptr<BParameter>> fParameters;
    std::vector<std::unique_ptr<BParameterGroup>> fGroups;
};

#pragma GCC visibility pop
