#pragma once
// The control panels that one process launches and keeps: each panel's
// process, its standard error relayed to this process's, its first sign of
// life (see PanelStatus.h) and its end, all watched by one thread of the
// supervisor's, which also reaps them. A bounded number of panels per node
// may be open at a time; a panel that has ended frees its place.
//
// Panels start with an empty signal mask and every signal at its default
// action, whatever this process blocks or ignores, so SIGTERM and SIGINT end
// them. They end with the supervisor: it sends them SIGTERM, and SIGKILL to
// those still there after a grace.

#include <poll.h>
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/MediaDefs.h"
#include "linux/ErrorOr.h"

namespace platform {

class PanelSupervisor {
public:
    struct Options {
        // Panels of one node open at a time, starting or shown.
        uint32 maxPerNode = 4;
        // How long a panel may take to show its window, in microseconds;
        // past it, the panel is ended and counts as failed.
        bigtime_t startTimeout = 20'000'000;
        // How long a panel that was sent SIGTERM has before SIGKILL, in
        // microseconds.
        bigtime_t endGrace = 2'000'000;
        // Where the panels' standard error is relayed to.
        int relayFD = 2;
    };

    enum class State : uint8 {
        kStarting,  // running, no window yet
        kShown,  // its window was shown
        kFailed,  // it ended, or was ended, without showing a window
        kEnded,  // it ended after showing its window
    };

    struct Launch {
        std::string imagePath;
        media_node_id node = -1;
        // "NAME=value" entries that take the place of this process's display
        // variables (PanelStatus.h); none: the panel keeps this process's.
        std::optional<std::vector<std::string>> display;
        // "NAME=value" entries set in the panel's environment besides.
        std::vector<std::string> environment;
    };

    struct Panel {
        int32 id = 0;
        pid_t pid = -1;
        media_node_id node = -1;
        State state = State::kStarting;
        // For kFailed, why, for a human; for kEnded, how it ended.
        std::string message;
    };

    ORVALIN_EXPORT explicit PanelSupervisor(Options options);
    PanelSupervisor() : PanelSupervisor(Options{}) {}
    // EndAll.
    ORVALIN_EXPORT ~PanelSupervisor();
    PanelSupervisor(const PanelSupervisor&) = delete;
    PanelSupervisor& operator=(const PanelSupervisor&) = delete;

    // Runs `launch.imagePath` with the one argument "node=<id>", on the
    // supervisor's thread. Any thread but the supervisor's; returns once the
    // process runs the image, in state kStarting. B_BAD_VALUE for a path
    // that is not absolute, B_ENTRY_NOT_FOUND for a missing file,
    // B_PERMISSION_DENIED for one that is not executable, B_BUSY when the
    // node has its most panels open, B_NOT_ALLOWED once EndAll began,
    // B_ERROR when no process can be made; each with a message.
    ORVALIN_EXPORT ErrorOr<Panel> Start(const Launch& launch);
    // The panel as it is now, also for a while after it ended. Any thread.
    // B_BAD_VALUE for an ID that no panel had, or one forgotten since.
    ORVALIN_EXPORT ErrorOr<Panel> Find(int32 id);
    // Answers the panel once it is no longer starting: at once when it is
    // not (or is unknown, as Find answers), else from the supervisor's
    // thread when it shows its window, fails or is ended, which it is past
    // the start timeout. Any thread; `answer` runs under the supervisor's
    // lock and must neither wait nor call the supervisor.
    using SettledAnswer = std::function<void(ErrorOr<Panel> panel)>;
    ORVALIN_EXPORT void WhenSettled(int32 id, SettledAnswer answer);
    // Panels of `node` that have not ended yet. Any thread.
    ORVALIN_EXPORT uint32 CountOpen(media_node_id node);

    // Ends every panel and waits for each (at most the grace); no panel
    // starts afterwards. Any thread but the supervisor's.
    ORVALIN_EXPORT void EndAll();

private:
    struct Live;
    struct Job;

    void Run();
    void RunJobs();
    ErrorOr<Panel> Spawn(const Launch& launch);
    ErrorOr<void> CheckRoom(media_node_id node);
    // The panel's standard error and status socket: this end in `live`,
    // the child's in the two out-arguments.
    ErrorOr<void> OpenChannels(Live& live, int* childErr, int* childStatus);
    void Watch(std::vector<pollfd>& fds, std::vector<Live*>& owners);
    void Relay(Live& live);
    void ReadStatus(Live& live);
    bool Reap(Live& live);
    void CheckTimes();
    void Terminate(Live& live, const std::string& why);
    void Forget(int32 id);
    ErrorOr<Panel> FindLocked(int32 id) const;
    // Gives every answer whose panel is no longer starting.
    void AnswerSettled();
    int PollTimeout();
    // One round of waiting for the panels to end after EndAll sent them
    // SIGTERM; past `deadline`, SIGKILL.
    void AwaitEnds(std::unique_lock<std::mutex>& guard, bigtime_t deadline);

    Options fOptions;
    std::mutex fLock;
    std::map<int32, std::unique_ptr<Live>> fLive;
    // The last panels that ended, oldest first.
    std::deque<Panel> fEnded;
    // The answers waiting for a panel that is starting, by its ID.
    std::vector<std::pair<int32, SettledAnswer>> fSettledAnswers;
    std::deque<Job*> fJobs;
    std::condition_variable fJobDone;
    int32 fNextID = 1;
    bool fStopping = false;
    int fWake = -1;  // eventfd: a job waits, or the supervisor stops
    std::thread fThread;
};

}  // namespace platform
