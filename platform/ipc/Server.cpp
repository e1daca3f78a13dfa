/*
 * Serves clients over a Unix socket from one thread: Start binds and listens, then launches Run,
 * an epoll loop that accepts clients, passes socket events to their connections and sends out what
 * other threads have queued. Broadcast merely queues and writes to the eventfd fWake, and late
 * answers come back through fLate by the same wake-up. The client table, the reserve descriptor
 * and the listener's pause belong to the loop's thread and so need no lock; the destructor touches
 * the table after joining it. Events and late answers name a client by ID, so one that comes after
 * the client was dropped finds no entry and is ignored.
 */
#include "ipc/Server.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "linux/Clock.h"

namespace platform::ipc {
namespace {

// epoll tags of the two descriptors that are not clients; client IDs start
// above them.
constexpr uint64 kListenerTag = 1;
constexpr uint64 kWakeTag = 2;
constexpr ClientID kFirstClient = 16;
constexpr int kMaxEvents = 32;
// How long the listener rests when not even the reserve descriptor lets a
// client be taken and refused, in microseconds: long enough not to spin,
// short enough that clients come in soon after descriptors are free again.
constexpr bigtime_t kListenerPause = 100'000;

bool OutOfDescriptors(int error)
{
    // The process's limit, the system's limit and the kernel's memory: shortages that say nothing
    // about the connection being accepted.
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

FileDescriptor OpenReserve()
{
    // Nothing is read from it; it holds a place in the descriptor table that ShedConnection can
    // free for one accept.
    return FileDescriptor(open("/dev/null", O_RDONLY | O_CLOEXEC));
}

Error SystemError(const std::string& what)
{
    return Error{B_ERROR, what + ": " + std::strerror(errno)};
}

ClientCredentials PeerCredentials(int fd, bool* known)
{
    // Stays zero when the call fails, and uid 0 is root's, so the caller must test `known` before
    // it looks at the credentials.
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    *known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
        size == sizeof(credentials);
    return ClientCredentials{credentials.pid, credentials.uid, credentials.gid};
}

// A socket left at `path` by a server that died is removed; one that a live
// server listens on, or a file that is no socket, is left alone.
ErrorOr<void> ClearStaleSocket(const std::string& path)
{
    // lstat does not follow a symbolic link, so a link at the path counts as no socket and is left
    // alone.
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return {};
    if (!S_ISSOCK(info.st_mode))
        return Error{B_NAME_IN_USE, path + " exists and is not a socket"};
    auto probe = ConnectUnix(path);
    if (probe) {
        FileDescriptor live(probe.Value());
        return Error{B_NAME_IN_USE, "a media server already listens on " + path};
    }
    // ENOENT means that the file went in the meantime, which leaves the path just as free.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return SystemError("cannot remove the stale socket " + path);
    return {};
}

}  // namespace

ErrorOr<std::unique_ptr<Server>> Server::Start(const std::string& path, RequestHandler& handler,
                                               const ServerOptions& options)
{
    std::unique_ptr<Server> server(new Server(path, handler, options));
    // A failed Listen destroys the server before it has a thread, which is why the destructor
    // tests fLate, fThread and fListener separately.
    TRY(server->Listen());
    // Started last, as Run uses the descriptors that Listen makes. The raw pointer stays good when
    // the unique_ptr is returned, because the Server itself does not move.
    server->fThread = std::thread([raw = server.get()] { raw->Run(); });
    return server;
}

Server::Server(std::string path, RequestHandler& handler, const ServerOptions& options)
    : fPath(std::move(path)), fHandler(handler), fOptions(options),
      fBroadcasts(options.broadcastCapacity), fNextClient(kFirstClient)
{
}

Server::~Server()
{
    // Answers that nodes give from now on go nowhere.
    if (fLate)
        fLate->Close();
    if (fThread.joinable()) {
        // Set before the wake-up is written, so that the loop sees it when it comes round.
        fStopping.store(true, std::memory_order_release);
        uint64 one = 1;
        [[maybe_unused]] ssize_t written = write(fWake.Get(), &one, sizeof(one));
        fThread.join();
    }
    // With the thread joined, the table may be used here. Drop still calls ClientDisconnected, so
    // the handler must outlive the server.
    while (!fClients.empty())
        Drop(fClients.begin()->first);
    // fListener is set only once this server has bound the path and listens there, so a start
    // refused because another server is live leaves that server's socket in place.
    if (fListener.IsValid())
        unlink(fPath.c_str());
}

ErrorOr<void> Server::Listen()
{
    sockaddr_un address = TRY(UnixAddress(fPath));
    TRY(ClearStaleSocket(fPath));
    FileDescriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.IsValid())
        return SystemError("socket");
    if (bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_un)) != 0)
        return SystemError("cannot bind " + fPath);
    // The directory keeps others out; the socket's own mode says the same.
    chmod(fPath.c_str(), 0600);
    if (listen(listener.Get(), SOMAXCONN) != 0) {
        // Removed by hand, because fListener is not yet set and the destructor would leave the
        // file behind. The failures further down are cleaned up by the destructor.
        unlink(fPath.c_str());
        return SystemError("cannot listen on " + fPath);
    }
    fListener = std::move(listener);
    fEpoll = FileDescriptor(epoll_create1(EPOLL_CLOEXEC));
    fWake = FileDescriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!fEpoll.IsValid() || !fWake.IsValid())
        return SystemError("epoll or eventfd");
    // Needs fWake to exist, since a late answer has to wake the loop through it.
    fLate = std::make_shared<LateReplies>(fWake.Get());
    fReserve = OpenReserve();
    epoll_event listen{EPOLLIN, {.u64 = kListenerTag}};
    epoll_event wake{EPOLLIN, {.u64 = kWakeTag}};
    if (epoll_ctl(fEpoll.Get(), EPOLL_CTL_ADD, fListener.Get(), &listen) != 0 ||
        epoll_ctl(fEpoll.Get(), EPOLL_CTL_ADD, fWake.Get(), &wake) != 0)
        return SystemError("epoll_ctl");
    return {};
}

status_t Server::Broadcast(const ParameterBroadcast& broadcast)
{
    // Refused here, where the caller still gets a status; DeliverBroadcasts skips a broadcast it
    // cannot encode without telling anyone.
    if (broadcast.value.size > kMaxValueSize)
        return B_BAD_VALUE;
    if (!fBroadcasts.Push(broadcast))
        return B_WOULD_BLOCK;
    // Written after the push, so that the woken loop finds the broadcast. The result can be
    // ignored: an eventfd refuses the write only when its counter is nearly full, and then it is
    // readable already.
    uint64 one = 1;
    [[maybe_unused]] ssize_t written = write(fWake.Get(), &one, sizeof(one));
    return B_OK;
}

void Server::Run()
{
    epoll_event events[kMaxEvents];
    while (!fStopping.load(std::memory_order_acquire)) {
        int count = epoll_wait(fEpoll.Get(), events, kMaxEvents, PollTimeout());
        if (count < 0 && errno != EINTR)
            break;
        // Looked at in every round and not just after a timeout, as busy clients may keep the wait
        // from ever timing out. After an interrupted wait `count` is -1 and the loop below does
        // nothing.
        if (fListenerPausedUntil != 0 && clock::Monotonic() >= fListenerPausedUntil)
            ResumeListener();
        for (int i = 0; i < count; i++) {
            uint64 tag = events[i].data.u64;
            if (tag == kListenerTag) {
                AcceptClients();
            } else if (tag == kWakeTag) {
                uint64 counter;
                // Resets the counter before the queues are emptied, so that a later push wakes the
                // loop again. Wake-ups merge: three broadcasts may leave the counter at 3 and give
                // one event, hence both queues are drained whole.
                [[maybe_unused]] ssize_t got = read(fWake.Get(), &counter, sizeof(counter));
                DeliverBroadcasts();
                DeliverLateReplies();
            } else {
                ServeClient(tag, events[i].events);
            }
        }
    }
}

void Server::AcceptClients()
{
    for (;;) {
        FileDescriptor socket(
            accept4(fListener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket.IsValid()) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;  // the backlog is empty
            // A connection that went before it was taken.
            if (error == EINTR || error == ECONNABORTED || error == EPROTO)
                continue;
            // Out of descriptors, which Linux reports even when the backlog
            // is empty: a connection waiting there keeps the listener
            // readable, so it is taken with the reserve descriptor and
            // refused, or the listener rests; else the loop would spin.
            Shed shed = OutOfDescriptors(error) ? ShedConnection() : Shed::kFailed;
            // After a refusal the next waiting connection is tried; a failure rests the listener;
            // an empty backlog needs neither, as nothing keeps the listener readable.
            if (shed == Shed::kRefused)
                continue;
            if (shed == Shed::kFailed)
                PauseListener();
            return;
        }
        bool known = false;
        ClientCredentials credentials = PeerCredentials(socket.Get(), &known);
        // The uid must match exactly, so even root is refused unless it is the allowed user.
        if (!known || credentials.uid != fOptions.allowedUid) {
            Refuse(std::move(socket), B_PERMISSION_DENIED,
                   "refused: the client's uid " + std::to_string(credentials.uid) +
                       " is not the server's user " + std::to_string(fOptions.allowedUid));
            continue;
        }
        if (fClients.size() >= fOptions.maxClients) {
            Refuse(std::move(socket), B_BUSY,
                   "refused: the media server serves as many clients as it takes (" +
                       std::to_string(fOptions.maxClients) + ")");
            continue;
        }
        ClientID id = fNextClient++;
        // Read before the socket is moved into the connection on the next line.
        int fd = socket.Get();
        auto client = std::make_unique<ConnectionFromClient>(id, std::move(socket), fLate);
        epoll_event event{EPOLLIN, {.u64 = id}};
        // The connection closes with `client`. The handler hears nothing of it, so ClientConnected
        // and ClientDisconnected stay paired.
        if (epoll_ctl(fEpoll.Get(), EPOLL_CTL_ADD, fd, &event) != 0)
            continue;
        fClients.emplace(id, std::move(client));
        fHandler.ClientConnected(id, credentials);
    }
}

Server::Shed Server::ShedConnection()
{
    if (!fReserve.IsValid())
        return Shed::kFailed;
    // Frees one descriptor, which the accept below can take at once.
    fReserve.Reset();
    FileDescriptor socket(accept4(fListener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    Shed shed = Shed::kRefused;
    if (!socket.IsValid())
        shed = errno == EAGAIN || errno == EWOULDBLOCK ? Shed::kBacklogEmpty : Shed::kFailed;
    if (shed == Shed::kRefused) {
        // Refuse takes the socket over and closes it, so its descriptor is free for the new
        // reserve.
        Refuse(std::move(socket), B_NO_MEMORY,
               "refused: the media server has no file descriptor left for another client");
    }
    fReserve = OpenReserve();
    // Without a reserve the next shortage could not be shed, so even a completed refusal then
    // counts as a failure and rests the listener.
    return fReserve.IsValid() ? shed : Shed::kFailed;
}

void Server::PauseListener()
{
    // With no events asked for, waiting connections stay in the backlog without waking the loop.
    epoll_event none{0, {.u64 = kListenerTag}};
    epoll_ctl(fEpoll.Get(), EPOLL_CTL_MOD, fListener.Get(), &none);
    fListenerPausedUntil = clock::Monotonic() + kListenerPause;
}

void Server::ResumeListener()
{
    fListenerPausedUntil = 0;
    // Tries again for a reserve that ShedConnection could not reopen.
    if (!fReserve.IsValid())
        fReserve = OpenReserve();
    epoll_event listen{EPOLLIN, {.u64 = kListenerTag}};
    epoll_ctl(fEpoll.Get(), EPOLL_CTL_MOD, fListener.Get(), &listen);
}

int Server::PollTimeout() const
{
    // 0 means that the listener is not paused, and -1 lets epoll wait without a limit.
    if (fListenerPausedUntil == 0)
        return -1;
    return clock::PollMilliseconds(fListenerPausedUntil - clock::Monotonic());
}

void Server::Refuse(FileDescriptor socket, status_t status, const std::string& why)
{
    std::vector<uint8> frame;
    // The request ID is 0 because nothing has been read from this client that the reply could
    // belong to.
    if (Encode(0, StatusReply{status, why}, frame) == B_OK) {
        // A fresh socket's buffer takes this small frame whole.
        [[maybe_unused]] ssize_t sent =
            send(socket.Get(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

void Server::ServeClient(ClientID id, uint32 events)
{
    auto it = fClients.find(id);
    if (it == fClients.end())
        return;
    ConnectionFromClient& client = *it->second;
    bool open = true;
    // epoll reports a hang-up or an error even when not asked to; Receive is called for these as
    // well, so that the connection itself finds out that the stream is over.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
        open = client.Receive(fHandler);
    if (open && (events & EPOLLOUT))
        open = client.Flush();
    if (!open) {
        // Destroys the connection, so `client` must not be used after it.
        Drop(id);
        return;
    }
    UpdateInterest(client);
}

void Server::DeliverBroadcasts()
{
    ParameterBroadcast broadcast;
    uint8 frame[kMaxBroadcastFrameSize];
    while (fBroadcasts.Pop(&broadcast)) {
        size_t size = EncodeBroadcast(broadcast, frame, sizeof(frame));
        if (size == 0)
            continue;
        // Collected first, because Drop erases from the map that the loop is walking.
        std::vector<ClientID> dropped;
        for (auto& [id, client] : fClients) {
            if (!client->Deliver(broadcast.node, {frame, size}))
                dropped.push_back(id);
            else if (client->HasPendingOutput())
                UpdateInterest(*client);
        }
        for (ClientID id : dropped)
            Drop(id);
    }
}

void Server::DeliverLateReplies()
{
    for (LateReplies::Reply& reply : fLate->TakeAll()) {
        auto it = fClients.find(reply.client);
        if (it == fClients.end())
            continue;  // the client went while its request was in flight
        ConnectionFromClient& client = *it->second;
        if (!client.Complete(reply.requestID, reply.message, fHandler))
            Drop(reply.client);
        else
            UpdateInterest(client);
    }
}

void Server::UpdateInterest(ConnectionFromClient& client)
{
    // Writability matters only while output waits; else it would wake the
    // loop for nothing. Readability matters only while the client may have
    // another request in flight: the rest wait in the socket meanwhile.
    uint32 events = (client.WantsInput() ? uint32(EPOLLIN) : 0u) |
        (client.HasPendingOutput() ? uint32(EPOLLOUT) : 0u);
    epoll_event event{events, {.u64 = client.ID()}};
    epoll_ctl(fEpoll.Get(), EPOLL_CTL_MOD, client.FD(), &event);
}

void Server::Drop(ClientID id)
{
    auto it = fClients.find(id);
    if (it == fClients.end())
        return;
    // Taken out of epoll while the descriptor is still open, since erasing the entry destroys the
    // connection. The handler is told last, when the table no longer holds the client; a second
    // Drop of the same ID returns above, so it is told once.
    epoll_ctl(fEpoll.Get(), EPOLL_CTL_DEL, it->second->FD(), nullptr);
    fClients.erase(it);
    fHandler.ClientDisconnected(id);
}

}  // namespace platform::ipc
