#pragma once
// A minimal message: a command code, as the kits pass to add-ons and
// applications. Fields are the application kit's business and are not
// carried here.

#include "kit/SupportDefs.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BMessage {
public:
    BMessage() = default;
    explicit BMessage(uint32 command) : what(command) {}
    virtual ~BMessage() = default;

    uint32 what = 0;
};

// Asks an application or window to quit.
constexpr uint32 B_QUIT_REQUESTED = 0x5f515251;  // '_QRQ'

// Something that messages can be sent to; the kits' messengers carry no more
// here than the port they target.
class BMessenger {
public:
    BMessenger() = default;
    explicit BMessenger(port_id port) : fPort(port) {}
    port_id Port() const { return fPort; }
    bool IsValid() const { return fPort >= 0; }

private:
    port_id fPort = -1;
};

#pragma GCC visibility pop
