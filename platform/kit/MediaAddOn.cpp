/*
 * Supplies the defaults of an add-on that starts up well but has nothing to offer: no flavors, no
 * automatic start, and an error for each request to make, configure or sniff something. A real
 * add-on overrides CountFlavors, GetFlavorAt and InstantiateNodeFor together, since a host can
 * only ask for flavors that the count admits.
 */
#include "kit/MediaAddOn.h"

BMediaAddOn::BMediaAddOn(image_id image) : fImage(image) {}

BMediaAddOn::~BMediaAddOn() = default;

status_t BMediaAddOn::InitCheck(const char**)
{
    return B_OK;
}

int32 BMediaAddOn::CountFlavors()
{
    return 0;
}

status_t BMediaAddOn::GetFlavorAt(int32, const flavor_info**)
{
    return B_ERROR;
}

BMediaNode* BMediaAddOn::InstantiateNodeFor(const flavor_info*, BMessage*, status_t* outError)
{
    // The null return carries no reason by itself, so the error goes out separately when the
    // caller wants it.
    if (outError != nullptr)
        *outError = B_ERROR;
    return nullptr;
}

status_t BMediaAddOn::GetConfigurationFor(BMediaNode*, BMessage*)
{
    return B_ERROR;
}

bool BMediaAddOn::WantsAutoStart()
{
    return false;
}

status_t BMediaAddOn::AutoStart(int, BMediaNode**, int32*, bool*)
{
    return B_ERROR;
}

status_t BMediaAddOn::SniffRef(const entry_ref&, BMimeType*, float*, int32*)
{
    return B_ERROR;
}

status_t BMediaAddOn::SniffType(const BMimeType&, float*, int32*)
{
    return B_ERROR;
}

status_t BMediaAddOn::GetFileFormatList(int32, void*, int32, int32* outWritableFormatsTotal, void*,
                                        int32, int32* outReadableFormatsTotal, void*)
{
    // Totals are zeroed even though the call fails, so a caller that reads them regardless sees
    // empty lists.
    if (outWritableFormatsTotal != nullptr)
        *outWritableFormatsTotal = 0;
    if (outReadableFormatsTotal != nullptr)
        *outReadableFormatsTotal = 0;
    return B_ERROR;
}

status_t BMediaAddOn::SniffTypeKind(const BMimeType&, uint64, float*, int32*, void*)
{
    return B_ERROR;
}
