// Output and negotiation: describing the one output and agreeing a format.
//
// The node offers stereo float at 44,100 frames per second and accepts any
// float raw-audio format whose numbers the buffer path can work with.

#include <cstdio>
#include <cstring>

#include "ConnectionFormat.h"
#include "OrvalinNode.h"

namespace {

bool IsRawAudioOrWildcard(media_type type)
{
    return type == B_MEDIA_RAW_AUDIO || type == B_MEDIA_UNKNOWN_TYPE;
}

}  // namespace

status_t OrvalinNode::FormatSuggestionRequested(media_type type, int32, media_format* format)
{
    std::printf("OrvalinNode::FormatSuggestionRequested()\n");
    if (format == nullptr)
        return B_BAD_VALUE;
    if (!IsRawAudioOrWildcard(type))
        return B_MEDIA_BAD_FORMAT;
    *format = preferredFormat;
    return B_OK;
}

status_t OrvalinNode::FormatProposal(const media_source& source, media_format* format)
{
    std::printf("OrvalinNode::FormatProposal()\n");
    if (source != output.source) {
        std::printf("\treturning B_MEDIA_BAD_SOURCE\n");
        return B_MEDIA_BAD_SOURCE;
    }
    // The caller always gets the node's own format back, whatever it asked.
    const media_type proposed = format->type;
    *format = preferredFormat;
    if (IsRawAudioOrWildcard(proposed))
        return B_OK;
    std::printf("\treturning B_MEDIA_BAD_FORMAT\n");
    return B_MEDIA_BAD_FORMAT;
}

status_t OrvalinNode::FormatChangeRequested(const media_source&, const media_destination&,
                                            media_format*, int32*)
{
    std::printf("OrvalinNode::FormatChangeRequested()\n");
    return B_ERROR;
}

status_t OrvalinNode::GetNextOutput(int32* cookie, media_output* outOutput)
{
    std::printf("OrvalinNode::GetNextOutput()\n");
    if (*cookie != 0)
        return B_BAD_INDEX;
    *outOutput = output;
    (*cookie)++;
    return B_OK;
}

status_t OrvalinNode::DisposeOutputCookie(int32)
{
    std::printf("OrvalinNode::DisposeOutputCookie()\n");
    return B_OK;
}

status_t OrvalinNode::PrepareToConnect(const media_source& what, const media_destination& where,
                                       media_format* format, media_source* outSource, char* outName)
{
    std::printf("OrvalinNode::PrepareToConnect()\n");
    if (what != output.source)
        return B_MEDIA_BAD_SOURCE;
    if (output.destination != media_destination::null)
        return B_MEDIA_ALREADY_CONNECTED;
    if (format->type != B_MEDIA_RAW_AUDIO) {
        std::printf("\tnon-raw-audio format\n");
        return B_MEDIA_BAD_FORMAT;
    }
    if (format->u.raw_audio.format != media_raw_audio_format::B_AUDIO_FLOAT) {
        std::printf("\tnon-float-audio format\n");
        return B_MEDIA_BAD_FORMAT;
    }
    // Worked on a copy: a refused format goes back to the caller as it came.
    media_format agreed = *format;
    orvalin::CompleteWildcards(agreed.u.raw_audio, preferredFormat.u.raw_audio);
    if (!orvalin::IsWorkableRawAudio(agreed.u.raw_audio)) {
        std::printf("\tbad raw-audio format\n");
        return B_MEDIA_BAD_FORMAT;
    }
    *format = agreed;
    output.destination = where;
    output.format = agreed;
    *outSource = output.source;
    std::strncpy(outName, output.name, B_MEDIA_NAME_LENGTH);
    return B_OK;
}
