#include "Controllable.h"

// FIXME: placeholder until the parameter web lands.

class BParameterWeb {};

BControllable::BControllable() : BMediaNode("called by BControllable")
{
    AddNodeKind(B_CONTROLLABLE);
}

BControllable::~BControllable() = default;

BParameterWeb* BControllable::Web()
{
    return fWeb.get();
}

status_t BControllable::HandleMessage(int32, const void*, size_t)
{
    return B_ERROR;
}

status_t BControllable::StartControlPanel(BMessenger*)
{
    return B_ERROR;
}

status_t BControllable::SetParameterWeb(BParameterWeb* web)
{
    fWeb.reset(web);
    return B_OK;
}

status_t BControllable::BroadcastNewParameterValue(bigtime_t, int32, void*, size_t)
{
    return B_OK;
}
