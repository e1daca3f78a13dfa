#pragma once
// A roster backend over the nodes of this process: what the media server
// answers its clients with, and what a process that hosts its own nodes uses.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kit/MediaRoster.h"
#include "linux/Port.h"

namespace platform {

class ORVALIN_EXPORT LocalRoster : public RosterBackend {
public:
    // `imageOf` names the add-on image a node came from ("" for none);
    // `startPanel` launches a node's control panel.
    struct Hooks {
        std::function<std::string(media_node_id)> imageOf;
        std::function<status_t(media_node_id)> startPanel;
    };

    explicit LocalRoster(Hooks hooks = {});
    ~LocalRoster() override;

    status_t GetNodeFor(media_node_id id, media_node* outNode) override;
    status_t ReleaseNode(const media_node& node) override;
    status_t GetLiveNodes(std::vector<live_node_info>* outNodes) override;
    status_t GetParameterWebFor(const media_node& node, BParameterWeb** outWeb) override;
    status_t GetParameterValue(const media_node& node, int32 id, bigtime_t* outLastChange,
                               void* value, size_t* ioSize) override;
    status_t SetParameterValue(const media_node& node, int32 id, bigtime_t when, const void* value,
                               size_t size) override;
    status_t StartWatching(const media_node& node, parameter_watcher watcher,
                           int32* outCookie) override;
    status_t StopWatching(int32 cookie) override;
    status_t StartControlPanel(const media_node& node) override;

    // The flattened web of a node, as it crosses to a client.
    status_t FlattenedWebFor(media_node_id id, std::string* outBytes);

    // How long a request to a node's control thread may take, in microseconds.
    static constexpr bigtime_t kRequestTimeout = 2000000;

private:
    struct Watch {
        media_node node;
        std::shared_ptr<Port> port;
        parameter_watcher watcher;
        std::thread thread;
    };
    static void RunWatch(Watch* watch);

    Hooks fHooks;
    std::mutex fLock;
    std::map<int32, std::unique_ptr<Watch>> fWatches;
    int32 fNextCookie = 1;
};

}  // namespace platform
