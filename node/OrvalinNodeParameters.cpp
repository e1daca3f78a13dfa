// Parameters: the web, reading values and timed changes.

#include "OrvalinNode.h"

// FIXME: placeholder until the parameters land.

BParameterWeb* OrvalinNode::MakeParameterWeb()
{
    return nullptr;
}

status_t OrvalinNode::GetParameterValue(int32, bigtime_t*, void*, size_t*)
{
    return B_ERROR;
}

void OrvalinNode::SetParameterValue(int32, bigtime_t, const void*, size_t) {}

void OrvalinNode::HandleParameter(const media_timed_event*) {}
