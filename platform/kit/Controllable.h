#pragma once
// A node whose controls are published through a parameter web.

#include <memory>

#include "kit/MediaNode.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BMessenger;
class BParameterWeb;

class BControllable : public virtual BMediaNode {
public:
    ~BControllable() override;

    // The installed web, or null. The node keeps no pointer of its own.
    BParameterWeb* Web();

    // The get-value and set-value control messages become the hooks below;
    // a get is answered to the port the message names, and so is a set that
    // names one, with what became of the change. Watch and unwatch
    // messages add and remove the ports that broadcasts go to. B_OK when
    // handled, B_BAD_DATA for a malformed payload, B_ERROR for another code.
    status_t HandleMessage(int32 message, const void* data, size_t size) override;

    // Launches the node's control panel: its add-on image, run with the one
    // argument "node=<id>".
    virtual status_t StartControlPanel(BMessenger* outMessenger);

protected:
    BControllable();

    // Both run on the node's control thread. `ioSize` holds the capacity of
    // `value` on entry and the size used on return.
    virtual status_t GetParameterValue(int32 id, bigtime_t* lastChange, void* value,
                                       size_t* ioSize) = 0;
    virtual void SetParameterValue(int32 id, bigtime_t when, const void* value, size_t size) = 0;

    // Takes ownership of `web`, deleting any earlier one, and marks it as
    // this node's.
    status_t SetParameterWeb(BParameterWeb* web);
    // Tells every watcher of this node that parameter `id` took `value` at
    // `when`. Neither blocks nor waits for the watchers, allocates nothing
    // and takes no lock: a watcher whose port is full misses the record.
    // Control thread only. B_BAD_VALUE for a value the records cannot carry.
    status_t BroadcastNewParameterValue(bigtime_t when, int32 id, void* newValue, size_t valueSize);

private:
    status_t HandleGetValue(const void* data, size_t size);
    status_t HandleSetValue(const void* data, size_t size);
    // Hands a change to SetParameterValue when the node's event queue has
    // room for it; B_NO_MEMORY when it had none, and the change is lost.
    status_t QueueChange(int32 id, bigtime_t when, const void* value, size_t size);
    // Watcher ports are resolved once here, on the control thread, so that a
    // broadcast needs no look-up.
    void AddWatcher(port_id port);
    void RemoveWatcher(port_id port);

    std::unique_ptr<BParameterWeb> fWeb;
    // Fixed capacity (platform::kMaxParameterWatchers); empty slots are null.
    std::unique_ptr<std::shared_ptr<platform::Port>[]> fWatchers;
};

#pragma GCC visibility pop
