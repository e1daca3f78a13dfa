/*
 * Runs control panels as child processes and follows each one from its start to its exit. Start
 * queues a job and wakes the supervisor's thread, which spawns the panel and then polls its
 * standard error, status socket and pidfd. A panel begins as kStarting and becomes kShown or
 * kFailed; a shown one becomes kEnded when it exits. fLock guards the panels, jobs and waiting
 * answers, and is released while poll runs. On destruction the thread is joined first, then the
 * destroying thread ends and reaps the panels that are left.
 */
#include "linux/PanelSupervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "kit/FrameTime.h"
#include "linux/Clock.h"
#include "linux/PanelStatus.h"

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace platform {

namespace {

// Panels that ended, kept for Find.
constexpr size_t kKeptEnded = 64;
// The longest line of a panel's standard error kept as its last word, in
// bytes.
constexpr size_t kMaxLastLine = 512;
// The child's ends of its pipes are moved to this descriptor or above, clear
// of the 2 and kStatusFd that they become in the child.
constexpr int kFirstPrivateFD = 10;

// Microseconds of the steady clock: the panels live in real time, whatever
// clock the nodes follow.
bigtime_t Now()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int MillisecondsUntil(bigtime_t deadline)
{
    return clock::PollMilliseconds(deadline - Now());
}

// Resets the variable to -1, so a second call does nothing rather than close a descriptor that has
// since been given the same number.
void CloseFD(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// `fd` moved to a close-on-exec descriptor at kFirstPrivateFD or above.
int MovePrivate(int fd)
{
    // In the child, standard error is put in place first. A status socket that already sat at
    // descriptor 2 would be overwritten by that before it was copied itself.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstPrivateFD);
    close(fd);
    return moved;
}

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        // Gives up on an error: losing relayed text is accepted, and the panel's supervision goes
        // on.
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

ErrorOr<void> CheckExecutable(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return Error{B_BAD_VALUE,
                     "the control panel's image \"" + path + "\" is not an absolute path"};
    if (access(path.c_str(), F_OK) != 0)
        return Error{B_ENTRY_NOT_FOUND, "the control panel's image " + path + " does not exist"};
    if (access(path.c_str(), X_OK) != 0)
        return Error{B_PERMISSION_DENIED,
                     "the control panel's image " + path + " is not executable"};
    return {};
}

std::string NameOf(const std::string& entry)
{
    // "DISPLAY=:0" gives "DISPLAY"; an entry without '=' gives the whole entry, since find then
    // returns npos.
    return entry.substr(0, entry.find('='));
}

// This process's environment with `launch`'s entries in place: its display
// variables when it brings its own, its other entries, and the status
// descriptor and the parent that PanelStatus reads.
std::vector<std::string> PanelEnvironment(const PanelSupervisor::Launch& launch)
{
    std::vector<std::string> added = launch.environment;
    if (launch.display)
        added.insert(added.end(), launch.display->begin(), launch.display->end());
    added.push_back(std::string(panel_status::kStatusFdVariable) + "=" +
                    std::to_string(panel_status::kStatusFd));
    added.push_back(std::string(panel_status::kParentVariable) + "=" + std::to_string(getpid()));
    std::vector<std::string> names;
    for (const std::string& entry : added)
        names.push_back(NameOf(entry));
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; entry++) {
        std::string name = NameOf(*entry);
        // When the launch brings a display, the server's own display variables are dropped even if
        // the launch has no entry for them. With DISPLAY=:1 from the launch and WAYLAND_DISPLAY
        // set only in the server, the panel gets DISPLAY=:1 alone, not a mix of two sessions.
        bool replaced = std::find(names.begin(), names.end(), name) != names.end() ||
            (launch.display && panel_status::IsDisplayVariable(name));
        if (!replaced)
            environment.push_back(*entry);
    }
    environment.insert(environment.end(), added.begin(), added.end());
    return environment;
}

std::string HowItEnded(int status)
{
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        // sigabbrev_np gives the name without its prefix, "TERM" for SIGTERM, and null for a
        // signal it has no name for.
        const char* name = sigabbrev_np(WTERMSIG(status));
        return name != nullptr ? std::string("was ended by SIG") + name
                               : "was ended by signal " + std::to_string(WTERMSIG(status));
    }
    return "ended";
}

// Microseconds as whole seconds when they are, else as milliseconds.
std::string DurationText(bigtime_t microseconds)
{
    // 2000000 gives "2 s" and 1500000 gives "1500 ms".
    if (microseconds % 1'000'000 == 0)
        return std::to_string(microseconds / 1'000'000) + " s";
    return std::to_string(microseconds / 1000) + " ms";
}

// What went wrong, with the panel's own last line first when it said one.
std::string Because(const std::string& what, const std::string& lastLine)
{
    // A last line "no display" and the cause "the panel exited with status 1" give "no display
    // (the panel exited with status 1)".
    return lastLine.empty() ? what : lastLine + " (" + what + ")";
}

// Runs the image as a panel: its standard error and status socket on the
// child's ends given, its signals at their defaults, its environment from
// PanelEnvironment. The errno of a failure, else 0 with `pid` set.
int SpawnImage(const PanelSupervisor::Launch& launch, int childErr, int childStatus, pid_t* pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry the close-on-exec flag, so the panel keeps these two
    // while the private originals close when the image starts.
    posix_spawn_file_actions_adddup2(&actions, childErr, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childStatus, panel_status::kStatusFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    // Blocked and ignored signals are inherited across exec. Without the empty mask and the
    // defaults, a SIGTERM blocked or ignored in the server would not end the panel either.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string argument = "node=" + std::to_string(launch.node);
    char* argv[] = {const_cast<char*>(launch.imagePath.c_str()), argument.data(), nullptr};
    std::vector<std::string> environment = PanelEnvironment(launch);
    std::vector<char*> envp;
    // These pointers lead into the strings of `environment`, which must stay unchanged until
    // posix_spawn returns.
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    int error =
        posix_spawn(pid, launch.imagePath.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

}  // namespace

// One running panel with the descriptors that watch it. It owns them, so erasing it from fLive, or
// leaving Spawn early, closes them.
struct PanelSupervisor::Live {
    ~Live()
    {
        CloseFD(pidfd);
        CloseFD(status);
        CloseFD(err);
    }

    Panel panel;
    int pidfd = -1;
    int status = -1;  // the status socket, until the panel reported or closed it
    int err = -1;  // the panel's standard error, until it closed
    // Collected over several reads, because a stream socket may deliver the line in pieces.
    std::string statusText;
    std::string partial;  // the unfinished line of standard error
    std::string lastLine;
    bigtime_t startDeadline = B_INFINITE_TIMEOUT;
    bigtime_t killAt = B_INFINITE_TIMEOUT;  // set once SIGTERM was sent
};

// Lives on the stack of the waiting Start call. The pointer in fJobs is good only until the result
// is set and fLock is released.
struct PanelSupervisor::Job {
    Launch launch;
    std::optional<ErrorOr<Panel>> result;
};

PanelSupervisor::PanelSupervisor(Options options) : fOptions(options)
{
    fWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without the eventfd no thread starts, and Start then refuses each launch because fThread is
    // not joinable.
    if (fWake >= 0)
        fThread = std::thread([this] { Run(); });
}

PanelSupervisor::~PanelSupervisor()
{
    EndAll();
    CloseFD(fWake);
}

ErrorOr<PanelSupervisor::Panel> PanelSupervisor::Start(const Launch& launch)
{
    Job job{launch, std::nullopt};
    std::unique_lock guard(fLock);
    // Checked under the lock that EndAll takes to set fStopping; a job queued after that would
    // have no thread to answer it.
    if (fStopping || !fThread.joinable())
        return Error{B_NOT_ALLOWED, "no control panel starts while the media server stops"};
    // The panel is spawned on the supervisor's thread, not here, because the parent-death signal
    // that the panel asks for in PanelStatus follows the thread that launched it. A panel spawned
    // here would get SIGTERM as soon as the caller's thread ended.
    fJobs.push_back(&job);
    uint64 one = 1;
    [[maybe_unused]] ssize_t written = write(fWake, &one, sizeof(one));
    // The wait releases fLock so that the thread can run the job. The predicate matters because
    // the notification goes to all waiting callers.
    fJobDone.wait(guard, [&job] { return job.result.has_value(); });
    return std::move(*job.result);
}

ErrorOr<PanelSupervisor::Panel> PanelSupervisor::Find(int32 id)
{
    std::lock_guard guard(fLock);
    return FindLocked(id);
}

// The caller holds fLock. Answers with a copy, from the running panels first and then from the
// last ones that ended; an ID that has dropped out of that list is an error like an unknown one.
ErrorOr<PanelSupervisor::Panel> PanelSupervisor::FindLocked(int32 id) const
{
    auto live = fLive.find(id);
    if (live != fLive.end())
        return live->second->panel;
    for (const Panel& ended : fEnded) {
        if (ended.id == id)
            return ended;
    }
    return Error{B_BAD_VALUE, "no control panel has the ID " + std::to_string(id)};
}

// Answers at once when the panel is past kStarting or unknown, else keeps the answer for
// AnswerSettled. Either way `answer` runs with fLock held, so it must not call Start, Find or
// another method that takes the lock.
void PanelSupervisor::WhenSettled(int32 id, SettledAnswer answer)
{
    std::lock_guard guard(fLock);
    ErrorOr<Panel> panel = FindLocked(id);
    if (panel.IsError() || panel.Value().state != State::kStarting)
        answer(std::move(panel));
    else
        fSettledAnswers.emplace_back(id, std::move(answer));
}

void PanelSupervisor::AnswerSettled()
{
    // A loop, not std::erase_if with a lambda: clang 14 leaves the source
    // path in the debug name of the reference to a lambda that erase_if
    // passes on, whatever -ffile-prefix-map says, and the installed library
    // would name the tree it was built in.
    for (auto waiting = fSettledAnswers.begin(); waiting != fSettledAnswers.end();) {
        ErrorOr<Panel> panel = FindLocked(waiting->first);
        // An ID that is no longer found is answered with its error rather than left waiting.
        if (!panel.IsError() && panel.Value().state == State::kStarting) {
            ++waiting;
            continue;
        }
        waiting->second(std::move(panel));
        waiting = fSettledAnswers.erase(waiting);
    }
}

uint32 PanelSupervisor::CountOpen(media_node_id node)
{
    std::lock_guard guard(fLock);
    uint32 count = 0;
    // A panel that has failed but not yet exited is still in fLive and counts as open.
    for (const auto& [id, live] : fLive)
        count += live->panel.node == node;
    return count;
}

void PanelSupervisor::Run()
{
    std::vector<pollfd> fds;
    std::vector<Live*> owners;
    std::unique_lock guard(fLock);
    while (!fStopping) {
        // Runs before the descriptors are gathered, so a new panel is polled in this same round. A
        // job queued later, during poll, leaves the eventfd readable and so cannot be missed.
        RunJobs();
        // `fds` and `owners` run in parallel: index 0 is the wake descriptor and has no owner, and
        // every later entry has its panel at the same index.
        fds.assign(1, pollfd{fWake, POLLIN, 0});
        owners.assign(1, nullptr);
        for (const auto& [id, live] : fLive) {
            for (int fd : {live->err, live->status, live->pidfd}) {
                if (fd >= 0) {
                    fds.push_back(pollfd{fd, POLLIN, 0});
                    owners.push_back(live.get());
                }
            }
        }
        int timeout = PollTimeout();
        // Unlocked: only this thread adds or removes panels, so the
        // pointers stay good, and Find answers meanwhile.
        guard.unlock();
        int ready = poll(fds.data(), fds.size(), timeout);
        guard.lock();
        // An interrupted poll skips Watch, because revents then tells nothing, but the deadlines
        // are still checked.
        if (ready > 0)
            Watch(fds, owners);
        CheckTimes();
        AnswerSettled();
    }
}

void PanelSupervisor::RunJobs()
{
    if (fJobs.empty())
        return;
    // The results are set and the list is cleared under one hold of fLock, so no Start call can
    // return and take its Job away while a pointer to it is still in use.
    for (Job* job : fJobs)
        job->result = Spawn(job->launch);
    fJobs.clear();
    fJobDone.notify_all();
}

void PanelSupervisor::Watch(std::vector<pollfd>& fds, std::vector<Live*>& owners)
{
    if (fds[0].revents != 0) {
        uint64 counter;
        // Reading sets the counter back to zero. Otherwise the eventfd would stay readable and
        // each poll would return at once.
        [[maybe_unused]] ssize_t got = read(fWake, &counter, sizeof(counter));
    }
    // A panel's descriptors in the order it wrote them: what it said on
    // standard error comes before its status, and both before its end.
    std::vector<int32> ended;
    for (size_t i = 1; i < fds.size(); i++) {
        if (fds[i].revents == 0)
            continue;
        Live& live = *owners[i];
        if (fds[i].fd == live.err)
            Relay(live);
        else if (fds[i].fd == live.status)
            ReadStatus(live);
        else if (fds[i].fd == live.pidfd)
            ended.push_back(live.panel.id);
    }
    // Done after the loop because Forget destroys the Live that entries of `owners` point to.
    for (int32 id : ended) {
        auto live = fLive.find(id);
        if (live != fLive.end() && Reap(*live->second))
            Forget(id);
    }
}

// Reads until the pipe is empty, which works only because OpenChannels made this end non-blocking.
// The text is passed on to relayFD, and the last line that is not empty is kept for failure
// messages.
void PanelSupervisor::Relay(Live& live)
{
    char chunk[4096];
    while (live.err >= 0) {
        ssize_t got = read(live.err, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            if (!live.partial.empty())
                live.lastLine = std::move(live.partial);
            live.partial.clear();
            CloseFD(live.err);
            return;
        }
        WriteAll(fOptions.relayFD, chunk, static_cast<size_t>(got));
        for (ssize_t i = 0; i < got; i++) {
            if (chunk[i] != '\n') {
                // A longer line is cut at kMaxLastLine; the rest of it up to the newline is
                // relayed but not kept.
                if (live.partial.size() < kMaxLastLine)
                    live.partial += chunk[i];
            } else if (!live.partial.empty()) {
                live.lastLine = std::move(live.partial);
                live.partial.clear();
            }
        }
    }
}

void PanelSupervisor::ReadStatus(Live& live)
{
    // Whatever the panel wrote to standard error before its status is
    // there by now.
    Relay(live);
    char chunk[64];
    ssize_t got;
    do {
        // MSG_DONTWAIT is needed here, since the status socket itself is left in blocking mode.
        got = recv(live.status, chunk, sizeof(chunk), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (got > 0 && live.statusText.size() < 64)
        live.statusText.append(chunk, static_cast<size_t>(got));
    // Goes on only with a full line, or when the socket was closed or failed; a partial line waits
    // for the next read.
    if (live.statusText.find('\n') == std::string::npos && got > 0)
        return;
    CloseFD(live.status);
    // A panel that already failed, by its deadline for instance, is not brought back by a late
    // "shown".
    if (live.panel.state != State::kStarting)
        return;
    // The text must match exactly. Anything else, or a close without a line, leaves the panel at
    // kStarting, and its exit or the start deadline then decides.
    if (live.statusText == panel_status::kShownLine) {
        live.panel.state = State::kShown;
    } else if (live.statusText == panel_status::kNoWindowLine) {
        // Nobody could close a panel without a window; it would hold its
        // place for good.
        Terminate(live, Because("the panel showed no window", live.lastLine));
    }
}

// Collects the exit status without waiting and returns true once the panel is gone, false while it
// still runs. The caller must then Forget it.
bool PanelSupervisor::Reap(Live& live)
{
    // What the panel said before it ended is there by now, whatever order
    // the poll saw it in.
    if (live.status >= 0)
        ReadStatus(live);
    Relay(live);
    int status = 0;
    pid_t done;
    do {
        done = waitpid(live.panel.pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0)
        return false;
    // A process that the panel started may still hold standard error open, so Relay may not have
    // seen its end and the last line can still be unfinished.
    if (!live.partial.empty())
        live.lastLine = live.partial;
    // When waitpid fails there is no status to decode, so the message says only that the panel
    // ended.
    std::string how = done < 0 ? std::string("ended") : HowItEnded(status);
    // A panel that Terminate already marked kFailed matches neither branch and keeps its first
    // reason.
    if (live.panel.state == State::kStarting) {
        live.panel.state = State::kFailed;
        live.panel.message =
            Because("the panel " + how + " before showing a window", live.lastLine);
    } else if (live.panel.state == State::kShown) {
        live.panel.state = State::kEnded;
        live.panel.message = "the panel " + how;
    }
    return true;
}

void PanelSupervisor::CheckTimes()
{
    bigtime_t now = Now();
    for (auto& [id, live] : fLive) {
        // Terminate only marks and signals the panel; it stays in fLive until its pidfd reports
        // the exit, so this loop may go on safely over the map.
        if (live->panel.state == State::kStarting && now >= live->startDeadline) {
            Terminate(
                *live,
                Because("the panel showed no window within " + DurationText(fOptions.startTimeout),
                        live->lastLine));
        }
        if (now >= live->killAt) {
            pidfd_send_signal(live->pidfd, SIGKILL, nullptr, 0);
            // Cleared so that PollTimeout does not keep finding a deadline in the past, which
            // would make the loop spin until the panel is gone.
            live->killAt = B_INFINITE_TIMEOUT;
        }
    }
}

// Asks the panel to end and sets the time at which CheckTimes kills it. While killAt is set,
// another call neither signals again nor extends the grace. A shown panel stays kShown until Reap
// sees it exit.
void PanelSupervisor::Terminate(Live& live, const std::string& why)
{
    if (live.panel.state == State::kStarting) {
        live.panel.state = State::kFailed;
        live.panel.message = why;
    }
    if (live.killAt != B_INFINITE_TIMEOUT)
        return;
    pidfd_send_signal(live.pidfd, SIGTERM, nullptr, 0);
    live.killAt = SaturatingAdd(Now(), fOptions.endGrace);
}

void PanelSupervisor::Forget(int32 id)
{
    auto live = fLive.find(id);
    if (live == fLive.end())
        return;
    // Copied before the erase destroys it, so Find can still tell how the panel ended. The 65th
    // entry pushes out the oldest.
    fEnded.push_back(live->second->panel);
    if (fEnded.size() > kKeptEnded)
        fEnded.pop_front();
    fLive.erase(live);
}

int PanelSupervisor::PollTimeout()
{
    bigtime_t next = B_INFINITE_TIMEOUT;
    for (const auto& [id, live] : fLive) {
        if (live->panel.state == State::kStarting)
            next = std::min(next, live->startDeadline);
        next = std::min(next, live->killAt);
    }
    // The nearest deadline wins: one panel due to be killed in 2 s and another with 5 s left to
    // start give a wait of 2 s. With no deadline at all, -1 makes poll wait for an event.
    return next == B_INFINITE_TIMEOUT ? -1 : MillisecondsUntil(next);
}

ErrorOr<PanelSupervisor::Panel> PanelSupervisor::Spawn(const Launch& launch)
{
    TRY(CheckExecutable(launch.imagePath));
    TRY(CheckRoom(launch.node));
    auto live = std::make_unique<Live>();
    int childErr = -1;
    int childStatus = -1;
    auto channels = OpenChannels(*live, &childErr, &childStatus);
    pid_t pid = -1;
    int error = !channels.IsError() ? SpawnImage(launch, childErr, childStatus, &pid) : 0;
    // Closed on success as well as on failure. If the supervisor kept the writing ends, it would
    // never see end of file on either channel after the panel exits.
    CloseFD(childErr);
    CloseFD(childStatus);
    TRY(std::move(channels));
    // The image was checked above, but it can still be gone or fail to run by now, so the errors
    // of the spawn are mapped again.
    if (error != 0) {
        status_t code = error == ENOENT ? B_ENTRY_NOT_FOUND
            : error == EACCES           ? B_PERMISSION_DENIED
                                        : B_ERROR;
        return Error{code, "cannot run " + launch.imagePath + ": " + std::strerror(error)};
    }
    // The child has not been waited for yet, so its process ID cannot have been given to another
    // process.
    live->pidfd = pidfd_open(pid, 0);
    if (live->pidfd < 0) {
        // Saved first, because kill and waitpid may change errno.
        int why = errno;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return Error{B_ERROR, std::string("cannot watch the control panel: ") + std::strerror(why)};
    }
    live->panel = Panel{fNextID++, pid, launch.node, State::kStarting, ""};
    if (fNextID <= 0)
        fNextID = 1;
    live->startDeadline = SaturatingAdd(Now(), fOptions.startTimeout);
    // Copied before the move, after which `live` is null.
    Panel started = live->panel;
    fLive[started.id] = std::move(live);
    return started;
}

ErrorOr<void> PanelSupervisor::CheckRoom(media_node_id node)
{
    uint32 open = 0;
    for (const auto& [id, live] : fLive)
        open += live->panel.node == node;
    // With a maximum of 2, a node with one open panel gets another, and the third is refused with
    // B_BUSY.
    if (open < fOptions.maxPerNode)
        return {};
    return Error{B_BUSY,
                 "node " + std::to_string(node) + " has " + std::to_string(open) +
                     " control panels open, the most it may have; close one to open "
                     "another"};
}

ErrorOr<void> PanelSupervisor::OpenChannels(Live& live, int* childErr, int* childStatus)
{
    int errPipe[2];
    int statusPair[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0)
        return Error{B_ERROR, std::string("cannot make a pipe: ") + std::strerror(errno)};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, statusPair) != 0) {
        close(errPipe[0]);
        close(errPipe[1]);
        return Error{B_ERROR, std::string("cannot make a socket pair: ") + std::strerror(errno)};
    }
    // Handed to `live` at once, so its destructor closes them if a later step fails. The child's
    // ends are closed by Spawn.
    live.err = errPipe[0];
    live.status = statusPair[0];
    // Affects the reading end alone; the panel's writing end stays blocking, as programs expect of
    // standard error.
    fcntl(live.err, F_SETFL, O_NONBLOCK);
    *childErr = MovePrivate(errPipe[1]);
    *childStatus = MovePrivate(statusPair[1]);
    if (*childErr < 0 || *childStatus < 0)
        return Error{B_ERROR, std::string("cannot move a descriptor: ") + std::strerror(errno)};
    return {};
}

void PanelSupervisor::EndAll()
{
    std::unique_lock guard(fLock);
    fStopping = true;
    // Each waiting Start call must get a result, or it would sleep on fJobDone for good.
    for (Job* job : fJobs)
        job->result = Error{B_NOT_ALLOWED, "no control panel starts while the media server stops"};
    fJobs.clear();
    fJobDone.notify_all();
    if (fThread.joinable()) {
        // Run needs fLock to return from its round and see fStopping, so joining with the lock
        // held would deadlock.
        guard.unlock();
        uint64 one = 1;
        [[maybe_unused]] ssize_t written = write(fWake, &one, sizeof(one));
        fThread.join();
        guard.lock();
    }
    // This thread alone watches the panels from here on.
    for (auto& [id, live] : fLive)
        Terminate(*live, "the panel was ended with the media server");
    // One deadline for all panels together, so stopping does not take a grace period for each of
    // them.
    bigtime_t deadline = SaturatingAdd(Now(), fOptions.endGrace);
    while (!fLive.empty())
        AwaitEnds(guard, deadline);
}

// One round of waiting for the last panels. Before the deadline it returns when a panel ends or
// the time is up; past it, it kills all that are left and waits without limit, since SIGKILL
// cannot be caught.
void PanelSupervisor::AwaitEnds(std::unique_lock<std::mutex>& guard, bigtime_t deadline)
{
    std::vector<pollfd> fds;
    for (const auto& [id, live] : fLive)
        fds.push_back(pollfd{live->pidfd, POLLIN, 0});
    bool late = Now() >= deadline;
    if (late) {
        for (const auto& [id, live] : fLive)
            pidfd_send_signal(live->pidfd, SIGKILL, nullptr, 0);
    }
    guard.unlock();
    poll(fds.data(), fds.size(), late ? -1 : MillisecondsUntil(deadline));
    guard.lock();
    // Gathered first, because Forget erases from the map that this loop walks.
    std::vector<int32> ended;
    for (auto& [id, live] : fLive) {
        if (Reap(*live))
            ended.push_back(id);
    }
    for (int32 id : ended)
        Forget(id);
    AnswerSettled();
}

}  // namespace platform
