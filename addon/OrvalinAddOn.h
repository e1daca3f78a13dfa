#pragma once
// The image's add-on: one flavor, whose nodes are OrvalinNodes.

#include "kit/MediaAddOn.h"

// Every answer is fixed; the add-on keeps no state and takes no lock, so its
// hooks may run on any of the host's threads.
class OrvalinAddOn : public BMediaAddOn {
public:
    explicit OrvalinAddOn(image_id image);
    ~OrvalinAddOn() override;

    status_t InitCheck(const char** outFailureText) override;
    int32 CountFlavors() override;
    status_t GetFlavorAt(int32 n, const flavor_info** outInfo) override;
    BMediaNode* InstantiateNodeFor(const flavor_info* info, BMessage* config,
                                   status_t* outError) override;
    status_t GetConfigurationFor(BMediaNode* yourNode, BMessage* intoMessage) override;
    bool WantsAutoStart() override;
    status_t AutoStart(int index, BMediaNode** outNode, int32* outInternalID,
                       bool* outHasMore) override;
};

extern "C" __attribute__((visibility("default"))) BMediaAddOn* make_media_addon(image_id image);
