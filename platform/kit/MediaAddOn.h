#pragma once
// An image of media nodes: the flavors it offers and the nodes it makes.

#include "kit/MediaDefs.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BMediaNode;
class BMessage;
class BMimeType;
struct entry_ref;

class BMediaAddOn {
public:
    explicit BMediaAddOn(image_id image);
    virtual ~BMediaAddOn();
    BMediaAddOn(const BMediaAddOn&) = delete;
    BMediaAddOn& operator=(const BMediaAddOn&) = delete;

    image_id ImageID() const { return fImage; }
    media_addon_id AddonID() const { return fAddOnID; }

    // Every hook runs on the host's threads.
    virtual status_t InitCheck(const char** outFailureText);
    virtual int32 CountFlavors();
    // The record stays valid and unchanged for the add-on's life; the caller
    // does not free it.
    virtual status_t GetFlavorAt(int32 n, const flavor_info** outInfo);
    // A new node that the caller owns, or null with `outError` set.
    virtual BMediaNode* InstantiateNodeFor(const flavor_info* info, BMessage* config,
                                           status_t* outError);
    virtual status_t GetConfigurationFor(BMediaNode* yourNode, BMessage* intoMessage);
    virtual bool WantsAutoStart();
    virtual status_t AutoStart(int index, BMediaNode** outNode, int32* outInternalID,
                               bool* outHasMore);
    virtual status_t SniffRef(const entry_ref& file, BMimeType* ioMimeType, float* outQuality,
                              int32* outInternalID);
    virtual status_t SniffType(const BMimeType& type, float* outQuality, int32* outInternalID);
    virtual status_t GetFileFormatList(int32 forNodeFlavorID, void* outWritableFormats,
                                       int32 writableFormatsCount, int32* outWritableFormatsTotal,
                                       void* outReadableFormats, int32 readableFormatsCount,
                                       int32* outReadableFormatsTotal, void* _reserved);
    virtual status_t SniffTypeKind(const BMimeType& type, uint64 kinds, float* outQuality,
                                   int32* outInternalID, void* _reserved);

private:
    image_id fImage;
    media_addon_id fAddOnID = -1;
};

// The entry every add-on image exports under this unmangled name.
extern "C" typedef BMediaAddOn* make_media_addon_func(image_id image);

#pragma GCC visibility pop
