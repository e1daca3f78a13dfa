#pragma once
// One block of media data with its header, lent out by a buffer group.

#include "MediaDefs.h"

class BBufferGroup;

class BBuffer {
public:
    void* Data() { return fData; }
    size_t SizeAvailable() const { return fSize; }
    size_t SizeUsed() const { return fHeader.size_used; }
    void SetSizeUsed(size_t size);
    media_header* Header() { return &fHeader; }
    int32 ID() const { return fID; }
    BBufferGroup* Group() const { return fGroup; }

    // Gives the buffer back to its group, from any thread. Neither allocates
    // nor blocks.
    void Recycle();

private:
    friend class BBufferGroup;
    BBuffer(BBufferGroup* group, int32 id, void* data, size_t size);
    ~BBuffer() = default;

    BBufferGroup* fGroup;
    int32 fID;
    void* fData;
    size_t fSize;  // bytes
    media_header fHeader;
    BBuffer* fNextFree = nullptr;
};
