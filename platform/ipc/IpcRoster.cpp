/*
 * Turns roster calls into requests on one shared connection to the media server, and hands
 * incoming broadcasts to watchers from a reader thread. Once that thread runs, requests go through
 * WithConnection, which holds fConnectionLock for the round trip and then wakes the reader, since
 * broadcasts may have been set aside meanwhile. The reader sleeps in poll, collects with
 * TakeBroadcasts and calls out in Deliver or ServerGone. The watcher tables and the delivery count
 * live under fWatchLock, which is released while a watcher runs. Where locks nest, fSubscribeLock
 * comes first, then fConnectionLock or fWatchLock.
 */
#include "ipc/IpcRoster.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kit/ParameterWeb.h"

namespace platform::ipc {

namespace {

// Cuts the text to leave room for the terminating NUL: 40 characters going into a 32-byte field
// keep their first 31.
template <size_t N>
void CopyText(char (&out)[N], const std::string& text)
{
    std::memset(out, 0, N);
    std::memcpy(out, text.data(), std::min(text.size(), N - 1));
}

parameter_change ChangeOf(const ParameterBroadcast& broadcast)
{
    parameter_change change{};
    change.node = broadcast.node;
    change.parameter = broadcast.parameter;
    change.when = broadcast.when;
    change.size = std::min<uint32>(broadcast.value.size, sizeof(change.value));
    std::memcpy(change.value, broadcast.value.data, change.size);
    return change;
}

}  // namespace

ErrorOr<std::unique_ptr<IpcRoster>> IpcRoster::Connect(const std::string& path)
{
    std::unique_ptr<ConnectionToServer> connection = TRY(ConnectionToServer::Connect(path));
    // A server that refuses this user accepts the connection first and says
    // so in its first answer.
    TRY(connection->ListNodes());
    // The constructor is private, out of make_unique's reach. No second thread exists before
    // Start, so the ListNodes above needs no fConnectionLock.
    std::unique_ptr<IpcRoster> roster(new IpcRoster(std::move(connection)));
    if (!roster->Start())
        return Error{B_NO_MEMORY, "cannot start the roster's broadcast reader"};
    return roster;
}

IpcRoster::IpcRoster(std::unique_ptr<ConnectionToServer> connection)
    : fConnection(std::move(connection))
{
}

bool IpcRoster::Start()
{
    // Must exist before the thread starts, because RunReader polls it. Non-blocking, so neither a
    // wake nor the read that drains it can hang.
    fWake = FileDescriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!fWake.IsValid())
        return false;
    fReader = std::thread([this] { RunReader(); });
    return true;
}

IpcRoster::~IpcRoster()
{
    if (fReader.joinable()) {
        // Set before the wake: a reader woken first could see false, drain the eventfd and sleep
        // again, and join would never return. A watcher on the reader thread must not destroy the
        // roster, as a thread cannot join itself.
        fStopping.store(true, std::memory_order_release);
        WakeReader();
        fReader.join();
    }
}

template <typename Call>
auto IpcRoster::WithConnection(Call&& call)
{
    std::lock_guard guard(fConnectionLock);
    auto result = call(*fConnection);
    WakeReader();
    return result;
}

void IpcRoster::WakeReader()
{
    uint64 one = 1;
    // The result may be ignored: a write that finds the counter full means a wake is already
    // pending. Several wakes before the next read merge into one.
    [[maybe_unused]] ssize_t written = write(fWake.Get(), &one, sizeof(one));
}

status_t IpcRoster::GetNodeFor(media_node_id id, media_node* outNode)
{
    auto info = WithConnection([id](ConnectionToServer& c) { return c.GetNode(id); });
    if (!info)
        return info.GetError().code;
    *outNode = info.Value().node;
    return B_OK;
}

status_t IpcRoster::ReleaseNode(const media_node& node)
{
    return WithConnection([&](ConnectionToServer& c) { return c.ReleaseNode(node.node); });
}

status_t IpcRoster::GetLiveNodes(std::vector<live_node_info>* outNodes)
{
    auto nodes = WithConnection([](ConnectionToServer& c) { return c.ListNodes(); });
    if (!nodes)
        return nodes.GetError().code;
    // Cleared only after the server answered, so a failed call leaves the caller's list as it was.
    outNodes->clear();
    for (const NodeInfo& node : nodes.Value()) {
        live_node_info info{};
        info.node = node.node;
        CopyText(info.name, node.name);
        CopyText(info.image, node.imagePath);
        outNodes->push_back(info);
    }
    return B_OK;
}

status_t IpcRoster::GetParameterWebFor(const media_node& node, BParameterWeb** outWeb)
{
    auto bytes =
        WithConnection([&](ConnectionToServer& c) { return c.GetParameterWeb(node.node); });
    if (!bytes)
        return bytes.GetError().code;
    // Owned here until it has parsed, so a bad web is freed on the early return; on success
    // release() makes it the caller's to delete.
    auto web = std::make_unique<BParameterWeb>();
    const std::vector<uint8>& flat = bytes.Value();
    status_t status =
        web->Unflatten(B_MEDIA_PARAMETER_WEB_TYPE, flat.data(), static_cast<ssize_t>(flat.size()));
    if (status != B_OK)
        return status;
    web->SetNode(node);
    *outWeb = web.release();
    return B_OK;
}

status_t IpcRoster::GetParameterValue(const media_node& node, int32 id, bigtime_t* outLastChange,
                                      void* value, size_t* ioSize)
{
    auto reply =
        WithConnection([&](ConnectionToServer& c) { return c.GetParameterValue(node.node, id); });
    if (!reply)
        return reply.GetError().code;
    const ParameterValueReply& answer = reply.Value();
    if (answer.value.size > *ioSize)
        return B_BAD_VALUE;
    // `*ioSize` goes in as capacity and comes back as length: a 4-byte value read into an 8-byte
    // buffer leaves it at 4.
    std::memcpy(value, answer.value.data, answer.value.size);
    *ioSize = answer.value.size;
    *outLastChange = answer.lastChange;
    return B_OK;
}

status_t IpcRoster::SetParameterValue(const media_node& node, int32 id, bigtime_t when,
                                      const void* value, size_t size)
{
    return WithConnection([&](ConnectionToServer& c) {
        auto queued = c.SetParameterValue(node.node, id, when, value, size);
        return StatusOf(queued);
    });
}

status_t IpcRoster::StartWatching(const media_node& node, parameter_watcher watcher,
                                  int32* outCookie)
{
    std::lock_guard subscribing(fSubscribeLock);
    // Asking the server for a node that another watcher of this process
    // already watches costs a round trip and changes nothing there.
    status_t status = WithConnection([&](ConnectionToServer& c) { return c.WatchNode(node.node); });
    if (status != B_OK)
        return status;
    std::lock_guard guard(fWatchLock);
    *outCookie = fNextCookie++;
    // Shared, because the reader calls from a copied list without the lock: a watcher erased
    // meanwhile must live until its call returns.
    fWatchers[*outCookie] =
        Watcher{node.node, std::make_shared<parameter_watcher>(std::move(watcher))};
    return B_OK;
}

status_t IpcRoster::StopWatching(int32 cookie)
{
    status_t status = B_OK;
    {
        // Held from the erase to the UnwatchNode, so that a StartWatching for the same node cannot
        // slip between and have its new interest cancelled. With cookies 3 and 5 on one node,
        // stopping 3 sends nothing and stopping 5 sends the request.
        std::lock_guard subscribing(fSubscribeLock);
        media_node_id node;
        bool others = false;
        {
            std::lock_guard guard(fWatchLock);
            auto it = fWatchers.find(cookie);
            if (it == fWatchers.end())
                return B_BAD_VALUE;
            node = it->second.node;
            fWatchers.erase(it);
            for (const auto& [other, watcher] : fWatchers)
                others = others || watcher.node == node;
        }
        if (!others)
            status = WithConnection([node](ConnectionToServer& c) { return c.UnwatchNode(node); });
    }
    // Waited for without the subscription lock, so that a watcher running
    // now may itself start or stop watching.
    std::unique_lock guard(fWatchLock);
    AwaitDelivery(guard);
    return status;
}

void IpcRoster::AwaitDelivery(std::unique_lock<std::mutex>& guard)
{
    if (std::this_thread::get_id() == fReader.get_id())
        return;
    // Waits for the count to move, not for fDelivering to clear, since the reader may begin
    // another round before this thread wakes. Called during the round after the fourth, it returns
    // once the count is 5; later rounds cannot pick up a watcher already erased.
    uint64 round = fDeliveries;
    if (fDelivering)
        fDelivered.wait(guard, [&] { return fDeliveries != round; });
}

status_t IpcRoster::StartWatchingServer(server_watcher watcher, int32* outCookie)
{
    std::unique_lock guard(fWatchLock);
    *outCookie = fNextCookie++;
    auto call = std::make_shared<server_watcher>(std::move(watcher));
    // Entered under the same lock that ServerGone holds to set the flag and copy the table, so a
    // watcher is told either by the reader or below on the caller's thread, not by both.
    fServerWatchers[*outCookie] = call;
    if (!fServerGone)
        return B_OK;
    // The reader told the others already; this one hears it now.
    std::string why = fGoneWhy;
    guard.unlock();
    (*call)(why.c_str());
    return B_OK;
}

status_t IpcRoster::StopWatchingServer(int32 cookie)
{
    std::unique_lock guard(fWatchLock);
    if (fServerWatchers.erase(cookie) == 0)
        return B_BAD_VALUE;
    AwaitDelivery(guard);
    return B_OK;
}

status_t IpcRoster::StartControlPanel(const media_node& node)
{
    return WithConnection([&](ConnectionToServer& c) { return c.StartControlPanel(node.node); });
}

void IpcRoster::RunReader()
{
    // The connection's descriptor, until the server closes it; -1 makes
    // poll skip it.
    int connection = fConnection->FD();
    std::vector<ParameterBroadcast> broadcasts;
    while (!fStopping.load(std::memory_order_acquire)) {
        pollfd entries[2] = {{fWake.Get(), POLLIN, 0}, {connection, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0 && errno != EINTR)
            return;
        if (fStopping.load(std::memory_order_acquire))
            return;
        // Drained before the broadcasts are taken: a wake that comes after this read makes the
        // next poll return at once, so nothing set aside by a call is left lying.
        if (entries[0].revents & POLLIN) {
            uint64 counter;
            [[maybe_unused]] ssize_t got = read(fWake.Get(), &counter, sizeof(counter));
        }
        broadcasts.clear();
        // Tried after any wake, even with no bytes on the socket, because broadcasts may already
        // be kept on the connection.
        ErrorOr<void> open = TakeBroadcasts(&broadcasts);
        Deliver(broadcasts);
        // Comes after Deliver, so watchers get the last values before they hear of the break.
        // Setting -1 also keeps later wakes, which meet the same error, from announcing it again.
        if (open.IsError() && connection >= 0) {
            connection = -1;
            ServerGone(open.GetError().message);
        }
    }
}

ErrorOr<void> IpcRoster::TakeBroadcasts(std::vector<ParameterBroadcast>* out)
{
    std::lock_guard guard(fConnectionLock);
    for (;;) {
        auto broadcast = fConnection->NextBroadcast(0);
        if (!broadcast) {
            // With a timeout of 0 this only means that nothing is waiting, the normal end of the
            // loop.
            if (broadcast.GetError().code == B_TIMED_OUT)
                return {};
            return broadcast.ReleaseError();
        }
        out->push_back(broadcast.Value());
    }
}

void IpcRoster::ServerGone(const std::string& why)
{
    std::unique_lock guard(fWatchLock);
    fServerGone = true;
    fGoneWhy = why;
    std::vector<std::shared_ptr<server_watcher>> calls;
    for (const auto& [cookie, call] : fServerWatchers)
        calls.push_back(call);
    fDelivering = true;
    // Unlocked, as for the parameter watchers.
    guard.unlock();
    for (const auto& call : calls)
        (*call)(why.c_str());
    guard.lock();
    fDelivering = false;
    fDeliveries++;
    fDelivered.notify_all();
}

void IpcRoster::Deliver(const std::vector<ParameterBroadcast>& broadcasts)
{
    if (broadcasts.empty())
        return;
    std::unique_lock guard(fWatchLock);
    // The whole batch is one round: three broadcasts raise fDeliveries by one.
    fDelivering = true;
    std::vector<std::shared_ptr<parameter_watcher>> calls;
    for (const ParameterBroadcast& broadcast : broadcasts) {
        // Collected anew for each broadcast, so a watcher stopped halfway through the batch gets
        // none of the rest.
        calls.clear();
        for (const auto& [cookie, watcher] : fWatchers) {
            if (watcher.node == broadcast.node)
                calls.push_back(watcher.call);
        }
        // Unlocked, so that a watcher may start or stop watchers itself.
        guard.unlock();
        parameter_change change = ChangeOf(broadcast);
        for (const auto& call : calls)
            (*call)(change);
        guard.lock();
    }
    fDelivering = false;
    fDeliveries++;
    fDelivered.notify_all();
}

}  // namespace platform::ipc
