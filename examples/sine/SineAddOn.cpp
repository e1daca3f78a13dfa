// The add-on's entry and its one flavor, whose nodes are SineNodes.

#include "SineNode.h"
#include "kit/MediaAddOn.h"

namespace {

class SineAddOn : public BMediaAddOn {
public:
    explicit SineAddOn(image_id image) : BMediaAddOn(image) {}

    int32 CountFlavors() override { return 1; }

    status_t GetFlavorAt(int32 n, const flavor_info** outInfo) override
    {
        // Callers get a pointer to the flavor, and the flavor points to this format, so both are
        // static and outlive the call. Each is built once, on first use.
        static const media_format output = [] {
            media_format format;
            format.type = B_MEDIA_RAW_AUDIO;
            // Rate, channels and buffer size stay open here; SineNode::PrepareToConnect settles
            // them for each connection.
            format.u.raw_audio = media_raw_audio_format::wildcard;
            return format;
        }();
        static const flavor_info flavor = [] {
            flavor_info info;
            info.name = "Sine";
            info.info = "A 440 Hz sine at -12 dBFS";
            info.kinds = B_BUFFER_PRODUCER;
            info.internal_id = 0;
            info.out_format_count = 1;
            info.out_formats = &output;
            return info;
        }();
        // Index 0 is the one valid flavor, matching CountFlavors.
        if (n != 0)
            return B_ERROR;
        *outInfo = &flavor;
        return B_OK;
    }

    BMediaNode* InstantiateNodeFor(const flavor_info*, BMessage*, status_t*) override
    {
        return new SineNode(this);
    }
};

}  // namespace

// C linkage keeps the symbol name unmangled and default visibility exports it, so a host can look
// it up by name.
extern "C" __attribute__((visibility("default"))) BMediaAddOn* make_media_addon(image_id image)
{
    return new SineAddOn(image);
}
