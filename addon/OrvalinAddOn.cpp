/*
 * Offers the host a single raw-audio producer flavor and makes the nodes for it. The factory at
 * the end creates the add-on; the host then learns of the flavor by count and index. Each
 * instantiation returns a new node that is handed a pointer to this add-on.
 */
#include "OrvalinAddOn.h"

#include "OrvalinNode.h"

namespace {

// The one flavor. Built once, it stays valid and unchanged for as long as
// the image is loaded.
const flavor_info& Flavor()
{
    // The flavor below keeps a pointer to this format, so it must be static as well and be
    // initialized first.
    static const media_format outputFormat = [] {
        media_format format;
        format.type = B_MEDIA_RAW_AUDIO;
        format.u.raw_audio = media_raw_audio_format::wildcard;
        return format;
    }();
    static const flavor_info info = [] {
        flavor_info f;
        f.name = "Orvalin";
        f.info = "This is Orvalin node";
        f.kinds = B_BUFFER_PRODUCER;
        f.flavor_flags = 0;
        f.internal_id = 0;
        f.possible_count = 0;
        f.in_format_count = 0;
        f.in_format_flags = 0;
        f.in_formats = nullptr;
        f.out_format_count = 1;
        f.out_format_flags = 0;
        f.out_formats = &outputFormat;
        return f;
    }();
    return info;
}

}  // namespace

OrvalinAddOn::OrvalinAddOn(image_id image) : BMediaAddOn(image) {}

OrvalinAddOn::~OrvalinAddOn() = default;

status_t OrvalinAddOn::InitCheck(const char**)
{
    return B_OK;
}

int32 OrvalinAddOn::CountFlavors()
{
    return 1;
}

status_t OrvalinAddOn::GetFlavorAt(int32 n, const flavor_info** outInfo)
{
    // Has to agree with CountFlavors: with a count of 1, index 0 alone is valid. For 1 or -1,
    // outInfo is left untouched.
    if (n != 0)
        return B_ERROR;
    *outInfo = &Flavor();
    return B_OK;
}

BMediaNode* OrvalinAddOn::InstantiateNodeFor(const flavor_info*, BMessage*, status_t*)
{
    return new OrvalinNode(this);
}

status_t OrvalinAddOn::GetConfigurationFor(BMediaNode*, BMessage*)
{
    return B_OK;
}

bool OrvalinAddOn::WantsAutoStart()
{
    return false;
}

status_t OrvalinAddOn::AutoStart(int, BMediaNode**, int32*, bool*)
{
    return B_OK;
}

BMediaAddOn* make_media_addon(image_id image)
{
    return new OrvalinAddOn(image);
}
