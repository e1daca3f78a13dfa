// The panels a supervisor keeps: started with default signals whatever the
// server blocks, what each said before it ended, the bound per node, and
// their end with the supervisor. Shell scripts stand in for the panels.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "PanelStub.h"
#include "linux/PanelSupervisor.h"

namespace {

using platform::PanelSupervisor;
using State = PanelSupervisor::State;

// Starts a panel for node 5 unless told otherwise, the node whose places the tests count with
// CountOpen(5). A refusal is recorded as a failure but does not stop the test; the caller then
// gets a default Panel.
PanelSupervisor::Panel Start(PanelSupervisor& supervisor, const std::string& image,
                             media_node_id node = 5)
{
    auto panel = supervisor.Start(PanelSupervisor::Launch{image, node, std::nullopt, {}});
    EXPECT_FALSE(panel.IsError()) << panel.GetError().message;
    return panel ? panel.Value() : PanelSupervisor::Panel{};
}

// Waits until the panel is no longer in `state`, and answers how it is.
PanelSupervisor::Panel Past(PanelSupervisor& supervisor, int32 id, State state)
{
    // Holds what the latest look found, so when the wait runs out the caller still gets the
    // panel's last known state. An id that is not found counts as not yet past, and the look is
    // repeated.
    PanelSupervisor::Panel now;
    EXPECT_TRUE(Eventually([&] {
        auto found = supervisor.Find(id);
        now = found ? found.Value() : PanelSupervisor::Panel{};
        return found && now.state != state;
    })) << "panel "
        << id << " stayed in its state";
    return now;
}

// Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
// has not been waited for still exists as a zombie, so ESRCH shows that it was reaped, not merely
// that it died.
bool Reaped(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// Linux lists one directory per thread under /proc/self/task, so the number of entries is the
// number of threads.
size_t ThreadsOfThisProcess()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        count++;
    return count;
}

// The media server blocks SIGINT and SIGTERM on every thread it starts;
// a shell it runs under nohup ignores SIGINT besides.
class BlockedSignals {
public:
    // Saves the old mask and the old SIGINT action, which the destructor puts back. The mask
    // belongs to the calling thread and is inherited by threads it creates, while the ignored
    // SIGINT holds for the whole process. Both a blocked and an ignored signal stay so across
    // exec, which is how they could reach a panel.
    BlockedSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &fMask);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, &fInt);
    }
    ~BlockedSignals()
    {
        // Undone in the reverse order: the action returns while the signals are still blocked, so
        // a SIGINT that comes in between waits and then meets the restored action.
        sigaction(SIGINT, &fInt, nullptr);
        pthread_sigmask(SIG_SETMASK, &fMask, nullptr);
    }

private:
    sigset_t fMask;
    struct sigaction fInt;
};

// The signal lines of /proc/PID/status once the process runs `program`.
std::string SignalsOnceItRuns(pid_t pid, const std::string& program)
{
    // Between the fork and the last exec the same pid runs other images, whose signal lines are
    // not the ones wanted, so the exe link is watched until it names the program. Reading the link
    // may fail on the way; with the error code that gives an empty path and another try instead of
    // an exception.
    std::string proc = "/proc/" + std::to_string(pid);
    EXPECT_TRUE(Eventually([&] {
        std::error_code error;
        return std::filesystem::read_symlink(proc + "/exe", error).filename() == program;
    }));
    std::ifstream status(proc + "/status");
    std::string line, signals;
    while (std::getline(status, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a test for the prefix.
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0)
            signals += line + "\n";
    }
    return signals;
}

TEST(PanelSupervisor, PanelsTakeDefaultSignalsSoSigtermAndSigintEndThem)
{
    PanelStubs stubs;
    // With exec the sleep takes over the shell's pid, so the signal sent to panel.pid below
    // reaches the sleep itself and no child is left behind.
    std::string image = stubs.Make("panel", "exec sleep 600");
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        // The optional lets the blocking end before the supervisor does, which a plain local
        // declared ahead of it could not.
        std::optional<BlockedSignals> blocked(std::in_place);
        // Its thread starts with the signals blocked, as the server's would.
        PanelSupervisor supervisor;
        // This gives back this thread's mask and the process's SIGINT action before the panel
        // starts. A thread created in the meantime keeps the blocked mask it inherited.
        blocked.reset();
        PanelSupervisor::Panel panel = Start(supervisor, image);
        // Nothing blocked, and neither signal ignored (SIGINT is bit 1,
        // SIGTERM bit 14 of the masks).
        std::string signals = SignalsOnceItRuns(panel.pid, "sleep");
        EXPECT_NE(signals.find("SigBlk:\t0000000000000000"), std::string::npos) << signals;
        size_t ignored = signals.find("SigIgn:\t");
        ASSERT_NE(ignored, std::string::npos) << signals;
        // The label with its tab is 8 characters long, and the mask after it is 16 hexadecimal
        // digits.
        unsigned long mask = std::stoul(signals.substr(ignored + 8, 16), nullptr, 16);
        // Signal n has bit n - 1, so SIGINT (2) gives 0x2 and SIGTERM (15) gives 0x4000, together
        // 0x4002. Other ignored signals do not matter here.
        EXPECT_EQ(mask & ((1ul << (SIGINT - 1)) | (1ul << (SIGTERM - 1))), 0u) << signals;

        ASSERT_EQ(kill(panel.pid, signal), 0);
        // The sleep never reports a window, so the panel stays in kStarting until the signal ends
        // it, and that end counts as a failure rather than a plain kEnded.
        PanelSupervisor::Panel ended = Past(supervisor, panel.id, State::kStarting);
        EXPECT_EQ(ended.state, State::kFailed);
        EXPECT_EQ(ended.message,
                  std::string("the panel was ended by SIG") + sigabbrev_np(signal) +
                      " before showing a window");
        // There is no wait here: a panel that ended by itself must already be reaped when its
        // state leaves kStarting.
        EXPECT_TRUE(Reaped(panel.pid));
    }
}

TEST(PanelSupervisor, APanelThatShowsNoWindowFailsWithItsLastWordAndIsEnded)
{
    PanelStubs stubs;
    // A shell redirection to the status descriptor. The scripts append it to an echo, so the words
    // "shown" and "no-window" go to the supervisor and not to standard output.
    const std::string status = ">&" + std::to_string(platform::panel_status::kStatusFd);
    // The expected message is the last line the panel wrote to standard error, with the reason in
    // parentheses after it: "exits" writes two lines and only the second is kept. "crashes" writes
    // none, so the reason stands alone. A panel that exits with 0 fails if it never reported a
    // window, but has simply ended if it did, as "closes" shows.
    struct Case {
        std::string name, body;
        State state;
        std::string message;
    } cases[] = {
        {"exits",
         "echo 'qt: starting' >&2\necho 'interface kit: no display: none here' >&2\nexit 0",
         State::kFailed,
         "interface kit: no display: none here (the panel exited with status 0 before showing a "
         "window)"},
        {"crashes", "kill -ABRT $$", State::kFailed,
         "the panel was ended by SIGABRT before showing a window"},
        {"windowless",
         "echo 'error: BMediaRoster::GetNodeFor() - Bad node' >&2\necho no-window " + status +
             "\nexec sleep 600",
         State::kFailed,
         "error: BMediaRoster::GetNodeFor() - Bad node (the panel showed no window)"},
        {"closes", "echo shown " + status + "\nexit 0", State::kEnded,
         "the panel exited with status 0"},
    };
    int relay[2];
    // Non-blocking, so that the read at the end fails at once instead of hanging if nothing was
    // relayed. Close-on-exec keeps both ends out of the panels.
    ASSERT_EQ(pipe2(relay, O_CLOEXEC | O_NONBLOCK), 0);
    PanelSupervisor::Options options;
    options.relayFD = relay[1];
    PanelSupervisor supervisor(options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelSupervisor::Panel panel = Start(supervisor, stubs.Make(c.name, c.body));
        // Until it is reaped, the panel holds its place.
        ASSERT_TRUE(Eventually([&] { return supervisor.CountOpen(5) == 0; }));
        auto ended = supervisor.Find(panel.id);
        ASSERT_FALSE(ended.IsError());
        EXPECT_EQ(ended.Value().state, c.state);
        EXPECT_EQ(ended.Value().message, c.message);
        EXPECT_TRUE(Reaped(panel.pid));
    }
    // What the panels wrote reached the server's standard error whole.
    char relayed[512] = {};
    // One read suffices because the panels are gone by now and their text is far shorter than the
    // buffer. The byte held back keeps the zero that ends the string.
    ASSERT_GT(read(relay[0], relayed, sizeof(relayed) - 1), 0);
    EXPECT_EQ(std::string(relayed),
              "qt: starting\ninterface kit: no display: none here\n"
              "error: BMediaRoster::GetNodeFor() - Bad node\n");
    close(relay[0]);
    close(relay[1]);
}

TEST(PanelSupervisor, AnAnswerForAStartingPanelComesWhenItSettles)
{
    // Each panel waits for a line on its fifo before it does anything, so
    // the answer cannot come before the test lets it go.
    PanelStubs stubs;
    const std::string status = ">&" + std::to_string(platform::panel_status::kStatusFd);
    struct Case {
        std::string name, then;
        State state;
    } cases[] = {
        {"shows", "echo shown " + status + "\nexec sleep 600", State::kShown},
        {"fails", "exit 3", State::kFailed},
    };
    PanelSupervisor supervisor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening a fifo for reading blocks until someone opens it for writing, so the script
        // stands still at its first line until the test writes "go".
        const std::string fifo = stubs.Directory() + "/" + c.name + ".go";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        PanelSupervisor::Panel panel =
            Start(supervisor, stubs.Make(c.name, "read go < \"" + fifo + "\"\n" + c.then));
        // The callback below refers to these two by reference and may run on another thread, so
        // they must outlive its call; the wait further down sees to that.
        std::atomic<int> answers{0};
        std::optional<PanelSupervisor::Panel> settled;
        supervisor.WhenSettled(panel.id,
                               [&](const platform::ErrorOr<PanelSupervisor::Panel>& found) {
                                   if (!found.IsError())
                                       settled = found.Value();
                                   // Counted after `settled` is written, with release order. The
                                   // acquiring load that sees the count above 0 therefore also
                                   // sees the finished `settled`.
                                   answers.fetch_add(1, std::memory_order_release);
                               });
        EXPECT_EQ(answers.load(std::memory_order_acquire), 0) << "answered while starting";
        // Opening the fifo waits for the script to reach its read, and closing it at the end of
        // the statement completes the line.
        std::ofstream(fifo) << "go\n";
        ASSERT_TRUE(Eventually([&] { return answers.load(std::memory_order_acquire) > 0; }));
        ASSERT_TRUE(settled.has_value());
        EXPECT_EQ(settled->state, c.state);
        // A panel that has settled, and one that never was, are answered at once.
        int again = 0;
        // A plain int is enough for these two calls, since both answers are expected on this
        // thread before WhenSettled returns. Each adds 1 only if it has the right content, hence
        // the 2 below.
        supervisor.WhenSettled(
            panel.id, [&](const platform::ErrorOr<PanelSupervisor::Panel>& found) {
                again += !found.IsError() && found.Value().state != State::kStarting;
            });
        supervisor.WhenSettled(9999, [&](const platform::ErrorOr<PanelSupervisor::Panel>& found) {
            again += found.IsError() && found.GetError().code == B_BAD_VALUE;
        });
        EXPECT_EQ(again, 2);
        // The first callback has still run just once; the later questions did not call it again.
        EXPECT_EQ(answers.load(), 1);
    }
}

TEST(PanelSupervisor, APanelThatSaysNothingInTimeIsEnded)
{
    PanelStubs stubs;
    PanelSupervisor::Options options;
    // Times are in microseconds: 200'000 is the 200 ms that the message names.
    options.startTimeout = 200'000;
    PanelSupervisor supervisor(options);
    PanelSupervisor::Panel panel = Start(supervisor, stubs.Make("silent", "exec sleep 600"));
    PanelSupervisor::Panel failed = Past(supervisor, panel.id, State::kStarting);
    EXPECT_EQ(failed.state, State::kFailed);
    EXPECT_EQ(failed.message, "the panel showed no window within 200 ms");
    // The panel fails when its time runs out, but its process must still be ended. Only when its
    // place is free can the test ask whether it was reaped.
    EXPECT_TRUE(Eventually([&] { return supervisor.CountOpen(5) == 0; }));
    EXPECT_TRUE(Reaped(panel.pid));
}

TEST(PanelSupervisor, BoundsThePanelsOfEachNodeAndAnEndedOneFreesItsPlace)
{
    PanelStubs stubs;
    std::string image = stubs.Showing("panel");
    PanelSupervisor::Options options;
    options.maxPerNode = 2;
    PanelSupervisor supervisor(options);
    // Counted once the supervisor exists, so its own thread is included. Three panels later the
    // number must be the same, which a thread per panel would break.
    size_t threads = ThreadsOfThisProcess();
    PanelSupervisor::Panel first = Start(supervisor, image);
    Start(supervisor, image);
    EXPECT_EQ(supervisor.CountOpen(5), 2u);

    // Called directly, because the helper would record this expected refusal as a failure.
    auto refused = supervisor.Start(PanelSupervisor::Launch{image, 5, std::nullopt, {}});
    ASSERT_TRUE(refused.IsError());
    EXPECT_EQ(refused.GetError().code, B_BUSY);
    EXPECT_EQ(refused.GetError().message,
              "node 5 has 2 control panels open, the most it may have; close one to open another");
    // The bound is each node's own.
    Start(supervisor, image, 6);
    // One thread watches them all.
    EXPECT_EQ(ThreadsOfThisProcess(), threads);

    ASSERT_EQ(kill(first.pid, SIGTERM), 0);
    // Of node 5's two panels one is left; the one of node 6 is not in this count. The place is
    // freed a moment after the signal, hence the wait.
    EXPECT_TRUE(Eventually([&] { return supervisor.CountOpen(5) == 1; }));
    EXPECT_TRUE(Reaped(first.pid));
    Start(supervisor, image);
    EXPECT_EQ(supervisor.CountOpen(5), 2u);
}

TEST(PanelSupervisor, EndsItsPanelsAsItGoesKillingThoseThatIgnoreSigterm)
{
    PanelStubs stubs;
    const std::string shown = "echo shown >&" + std::to_string(platform::panel_status::kStatusFd);
    PanelSupervisor::Options options;
    // The time between SIGTERM and SIGKILL, 200 ms here, so that the stubborn panel does not hold
    // up the test for long.
    options.endGrace = 200'000;
    PanelSupervisor supervisor(options);
    PanelSupervisor::Panel plain = Start(supervisor, stubs.Showing("plain"));
    // An empty trap makes the shell ignore SIGTERM, and an ignored signal stays ignored across
    // exec, so the sleep ignores it too. The trap comes before "shown", so a panel known to be
    // shown already has it in place.
    PanelSupervisor::Panel stubborn =
        Start(supervisor, stubs.Make("stubborn", "trap '' TERM\n" + shown + "\nexec sleep 600"));
    // Without this wait SIGTERM could arrive before the trap is set and end the stubborn panel,
    // and the messages would speak of an end before a window was shown.
    for (int32 id : {plain.id, stubborn.id})
        EXPECT_EQ(Past(supervisor, id, State::kStarting).state, State::kShown);

    // The checks that follow do not wait, so EndAll has to return only after both processes are
    // reaped. Their records must outlast them, as the messages are looked up afterwards.
    supervisor.EndAll();
    EXPECT_TRUE(Reaped(plain.pid));
    EXPECT_TRUE(Reaped(stubborn.pid));
    EXPECT_EQ(supervisor.Find(plain.id).Value().message, "the panel was ended by SIGTERM");
    EXPECT_EQ(supervisor.Find(stubborn.id).Value().message, "the panel was ended by SIGKILL");
    // Node 5 has no panel open any more, so the bound is not what refuses this one: after EndAll a
    // start is not allowed at all, and the code is B_NOT_ALLOWED instead of B_BUSY.
    auto late =
        supervisor.Start(PanelSupervisor::Launch{stubs.Showing("late"), 5, std::nullopt, {}});
    ASSERT_TRUE(late.IsError());
    EXPECT_EQ(late.GetError().code, B_NOT_ALLOWED);
}

}  // namespace
