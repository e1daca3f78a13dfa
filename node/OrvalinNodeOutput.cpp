// Output and negotiation: describing the one output and agreeing a format.

#include "OrvalinNode.h"

// FIXME: placeholder until the output connection lands.

status_t OrvalinNode::FormatSuggestionRequested(media_type, int32, media_format*)
{
    return B_ERROR;
}

status_t OrvalinNode::FormatProposal(const media_source&, media_format*)
{
    return B_ERROR;
}

status_t OrvalinNode::FormatChangeRequested(const media_source&, const media_destination&,
                                            media_format*, int32*)
{
    return B_ERROR;
}

status_t OrvalinNode::GetNextOutput(int32*, media_output*)
{
    return B_ERROR;
}

status_t OrvalinNode::DisposeOutputCookie(int32)
{
    return B_OK;
}

status_t OrvalinNode::PrepareToConnect(const media_source&, const media_destination&,
                                       media_format*, media_source*, char*)
{
    return B_ERROR;
}
