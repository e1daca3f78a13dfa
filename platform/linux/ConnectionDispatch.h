#pragma once
// The connection's wire dispatch: a producer's or a consumer's control-port
// message decoded and turned into the node's hook, with the reply written to
// the request's reply port. The kit's HandleMessage calls it, so that the kit
// knows no record of the wire.

#include "kit/SupportDefs.h"

class BBufferConsumer;
class BBufferProducer;

namespace platform {

struct ConnectionDispatch {
    // Both run on the node's control thread. B_OK when the message was
    // handled, B_BAD_DATA for a record of the wrong size, B_ERROR for a
    // message that is not the node's kind.
    static status_t Producer(BBufferProducer& producer, int32 message, const void* data,
                             size_t size);
    static status_t Consumer(BBufferConsumer& consumer, int32 message, const void* data,
                             size_t size);
};

}  // namespace platform
