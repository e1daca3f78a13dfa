// The control panel as a user meets it: the built image run with "node=" and
// an ID against a real media server, on Qt's offscreen platform, watched and
// driven through the Qt module's probe.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "E2eSupport.h"
#include "kit/MediaDefs.h"

namespace e2e {
namespace {

// One panel process with its probe's two fifos.
class Panel {
public:
    Panel(const TempDir& dir, const std::string& name, const std::vector<std::string>& env,
          const std::string& argument)
        : fProbe(dir / (name + ".probe")), fCommands(dir / (name + ".commands"))
    {
        std::vector<std::string> all = env;
        all.push_back("ORVALIN_QT_PROBE=" + fProbe.Path());
        all.push_back("ORVALIN_QT_PROBE_INPUT=" + fCommands.Path());
        all.push_back(PanelLeakSuppressions(dir));
        fProcess = std::make_unique<Process>(std::vector<std::string>{kImage, argument}, all);
    }

    LineReader& Probe() { return fProbe.Lines(); }
    void Send(const std::string& command) { fCommands.Send(command); }
    Process& Program() { return *fProcess; }

    // "WIDTHxHEIGHT" of the line that starts with `prefix`, its last word.
    std::string SizeIn(const std::string& prefix)
    {
        std::optional<std::string> line = Probe().WaitFor(prefix);
        return line ? line->substr(line->rfind(' ') + 1) : "none";
    }

private:
    ProbeFifo fProbe;
    CommandFifo fCommands;
    std::unique_ptr<Process> fProcess;
};

// The probe's "probe PID" line of the next panel that starts.
pid_t NextPanel(LineReader& probe)
{
    std::optional<std::string> line = probe.WaitFor("probe ");
    return line ? std::stoi(line->substr(6)) : -1;
}

// The named line of /proc/PID/status ("SigBlk", "State"), empty when the
// process is gone.
std::string StatusLine(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return line;
    }
    return "";
}

// True once the process is gone, or (unless `reaped`) only waits to be
// reaped by a parent that is not the test; false when the guard ran out
// first.
bool Ends(pid_t pid, bool reaped = false)
{
    for (int waited = 0; waited < kGuardMilliseconds; waited += 5) {
        std::string state = StatusLine(pid, "State");
        if (state.empty() || (!reaped && state.find('Z') != std::string::npos))
            return true;
        usleep(5'000);
    }
    return false;
}

size_t Threads(pid_t pid)
{
    size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        count++;
    return count;
}

// A media server whose control panels report to one probe: its panels are
// launched by the server, and inherit the server's environment.
class ProbedServer {
public:
    ProbedServer(const TempDir& dir, const std::vector<std::string>& env = {})
        : fProbe(dir / "panels.probe"), fCommands(dir / "panels.commands")
    {
        std::vector<std::string> all = {
            "QT_QPA_PLATFORM=offscreen", "ORVALIN_QT_PROBE=" + fProbe.Path(),
            "ORVALIN_QT_PROBE_INPUT=" + fCommands.Path(), PanelLeakSuppressions(dir)};
        all.insert(all.end(), env.begin(), env.end());
        fServer =
            std::make_unique<MediaServer>(dir, std::vector<std::string>{"--output", "null"}, all);
    }

    MediaServer& Server() { return *fServer; }
    LineReader& Probe() { return fProbe.Lines(); }
    void Send(const std::string& command) { fCommands.Send(command); }

    // `mediactl panel NODE`, which waits until the panel showed its window.
    Ran OpenPanel(const TempDir& dir, const std::vector<std::string>& env = {})
    {
        return fServer->Mediactl(dir, {"panel", fServer->Node()}, env);
    }

    std::string ShownLine(pid_t pid) const
    {
        return "node " + fServer->Node() + " \"OrvalinNode\": control panel shown, process " +
            std::to_string(pid) + "\n";
    }

private:
    ProbeFifo fProbe;
    CommandFifo fCommands;
    std::unique_ptr<MediaServer> fServer;
};

class PanelTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (access(kQtModule.c_str(), R_OK) != 0)
            GTEST_SKIP() << "the Qt module was not built (ORVALIN_QT=OFF)";
    }
};

TEST_F(PanelTest, ShowsTheNodesControlsAndASecondPanelFollowsTheFirst)
{
    TempDir dir;
    MediaServer server(dir, {"--output", "null"});
    ASSERT_FALSE(server.Node() == "-1");
    std::string argument = "node=" + server.Node();
    Panel first(dir, "first", server.ClientEnvironment(), argument);
    Panel second(dir, "second", server.ClientEnvironment(), argument);

    // The window is titled "Orvalin" and sized to the view's preferred size.
    // The view shows the node's values as it is made: gain 0.1 at position
    // 10 of 0..100.
    for (Panel* panel : {&first, &second}) {
        EXPECT_TRUE(panel->Probe().WaitFor("value 1 10"));
        std::string preferred = panel->SizeIn("view ");
        EXPECT_NE(preferred, "none");
        EXPECT_EQ(panel->SizeIn("shown Orvalin "), preferred);
    }

    // Both sliders and the drop-down, each moved on the first panel: the node takes
    // the value, and the second panel shows its broadcast.
    struct Case {
        std::string id, position, name, shown;
    } cases[] = {
        {"1", "50", "gain", "Gain\t0.5 (-6.0206 dB)\t"},
        {"2", "100", "pulse width", "Pulse Width\t25\t"},
        {"3", "4", "midi channel", "MIDI Channel\t5\t"},
    };
    for (const Case& c : cases) {
        first.Send("set-slider " + c.id + " " + c.position);
        EXPECT_TRUE(second.Probe().WaitFor("value " + c.id + " " + c.position)) << c.name;
        Ran get = server.Mediactl(dir, {"get", server.Node(), c.name});
        EXPECT_EQ(get.exitCode, 0) << get.err;
        EXPECT_EQ(get.out.rfind(c.shown, 0), 0u) << get.out;
    }

    // Closing the window ends the application with 0; so does a quit.
    first.Send("close");
    EXPECT_EQ(first.Program().Wait(), 0) << first.Program().Err().All();
    second.Send("quit");
    EXPECT_EQ(second.Program().Wait(), 0) << second.Program().Err().All();
    EXPECT_EQ(first.Program().Err().All() + second.Program().Err().All(), "");

    server.Server().Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0) << server.Server().Err().All();
}

TEST_F(PanelTest, AnIDThatNamesNoNodeGivesTheErrorLineNoWindowAndTheProcessRuns)
{
    TempDir dir;
    MediaServer server(dir, {"--output", "null"});
    const std::string expected =
        std::string("error: BMediaRoster::GetNodeFor() - ") + status_text(B_MEDIA_BAD_NODE) + "\n";
    // An ID that no node has, and an argument that gives no ID at all.
    for (const std::string argument : {"node=9999", "node=x"}) {
        Panel panel(dir, "lost" + argument.substr(5), server.ClientEnvironment(), argument);
        EXPECT_TRUE(panel.Program().Err().WaitFor("error: ")) << argument;
        // The answer comes from the running loop, after ReadyToRun.
        panel.Send("ping");
        std::optional<std::string> pong = panel.Probe().WaitFor("pong ");
        EXPECT_EQ(pong.value_or("none"), "pong 0") << argument;
        EXPECT_EQ(panel.Probe().All().find("shown "), std::string::npos) << panel.Probe().All();
        panel.Program().Err().Drain();
        EXPECT_EQ(panel.Program().Err().All(), expected) << argument;
        EXPECT_TRUE(panel.Program().Running()) << argument;
    }
    server.Server().Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0);
}

TEST_F(PanelTest, MediactlPanelStartsTheImageOfTheNodeThroughTheServer)
{
    TempDir dir;
    ProbeFifo probe(dir / "panel.probe");
    CommandFifo commands(dir / "panel.commands");
    // The server's environment is what the panel it launches inherits.
    MediaServer server(dir, {"--output", "null"},
                       {"QT_QPA_PLATFORM=offscreen", "ORVALIN_QT_PROBE=" + probe.Path(),
                        "ORVALIN_QT_PROBE_INPUT=" + commands.Path(), PanelLeakSuppressions(dir)});
    Ran launched = server.Mediactl(dir, {"panel", server.Node()});
    EXPECT_EQ(launched.exitCode, 0) << launched.err;

    std::optional<std::string> pid = probe.Lines().WaitFor("probe ");
    ASSERT_TRUE(pid) << server.Server().Err().All();
    pid_t panel = std::stoi(pid->substr(6));
    std::optional<std::string> shown = probe.Lines().WaitFor("shown ");
    server.Server().Err().Drain();
    EXPECT_EQ(shown.value_or("none").rfind("shown Orvalin ", 0), 0u) << shown.value_or(
        "no window; the server and its panel said:\n" + server.Server().Err().All());

    // Closed, the panel ends: its end of the probe's fifo closes.
    commands.Send("close");
    if (!probe.Lines().WaitForEnd())
        kill(panel, SIGKILL);
    server.Server().Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0);
}

TEST_F(PanelTest, APanelTheServerStartedEndsBySigtermOrSigintAndWithItsServer)
{
    TempDir dir;
    ProbedServer probed(dir);
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        Ran opened = probed.OpenPanel(dir);
        pid_t panel = NextPanel(probed.Probe());
        ASSERT_GT(panel, 0);
        EXPECT_EQ(opened.exitCode, 0) << opened.err;
        EXPECT_EQ(opened.out, probed.ShownLine(panel));
        // The server blocks both signals for its own signal watch; its
        // panels do not.
        EXPECT_EQ(StatusLine(panel, "SigBlk"), "SigBlk:\t0000000000000000");
        ASSERT_EQ(kill(panel, signal), 0);
        // The server reaps it: no zombie is left.
        EXPECT_TRUE(Ends(panel, true)) << StatusLine(panel, "State");
    }
    // A server that stops ends the panels it started.
    probed.OpenPanel(dir);
    pid_t last = NextPanel(probed.Probe());
    probed.Server().Server().Signal(SIGTERM);
    EXPECT_EQ(probed.Server().Finish(), 0) << probed.Server().Server().Err().All();
    EXPECT_EQ(StatusLine(last, "State"), "");
}

TEST_F(PanelTest, APanelEndsWhenItsServerIsKilled)
{
    TempDir dir;
    ProbedServer probed(dir);
    Ran opened = probed.OpenPanel(dir);
    pid_t panel = NextPanel(probed.Probe());
    ASSERT_GT(panel, 0);
    EXPECT_EQ(opened.exitCode, 0) << opened.err;
    probed.Server().Server().Signal(SIGKILL);
    EXPECT_EQ(probed.Server().Finish(), -1);
    EXPECT_TRUE(Ends(panel)) << StatusLine(panel, "State");
}

TEST_F(PanelTest, APanelWhoseServerWentSaysSoAndTakesNoMoreChanges)
{
    TempDir dir;
    auto server = std::make_unique<MediaServer>(dir, std::vector<std::string>{"--output", "null"});
    Panel panel(dir, "orphan", server->ClientEnvironment(), "node=" + server->Node());
    ASSERT_TRUE(panel.Probe().WaitFor("shown Orvalin "));
    panel.Send("state");
    EXPECT_EQ(panel.Probe().WaitFor("state ").value_or("none"), "state 3/3 Orvalin");

    server->Server().Signal(SIGTERM);
    EXPECT_EQ(server->Finish(), 0);
    EXPECT_EQ(
        panel.Program().Err().WaitFor("media theme: ").value_or("none"),
        "media theme: the media server has gone (the media server closed the connection); the "
        "controls of node " +
            server->Node() + " change nothing now");
    EXPECT_TRUE(panel.Probe().WaitFor("server-gone"));
    // Every control is greyed out and stays where it was; the window says
    // why and stays open.
    panel.Send("set-slider 1 50");
    panel.Send("state");
    EXPECT_EQ(panel.Probe().WaitFor("state ").value_or("none"),
              "state 0/3 Orvalin (no media server)");
    EXPECT_EQ(panel.Probe().All().find("value 1 50"), std::string::npos) << panel.Probe().All();
    panel.Send("ping");
    EXPECT_EQ(panel.Probe().WaitFor("pong ").value_or("none"), "pong 1");
    EXPECT_TRUE(panel.Program().Running());
    panel.Send("quit");
    EXPECT_EQ(panel.Program().Wait(), 0);
}

TEST_F(PanelTest, ANodeKeepsAFewPanelsAndRefusesMoreUntilOneCloses)
{
    TempDir dir;
    ProbedServer probed(dir);
    std::vector<pid_t> panels;
    size_t threads = 0;
    for (int i = 0; i < 4; i++) {
        Ran opened = probed.OpenPanel(dir);
        EXPECT_EQ(opened.exitCode, 0) << opened.err;
        panels.push_back(NextPanel(probed.Probe()));
        // -1 for a panel that never came: kill(-1) would signal every process.
        ASSERT_GT(panels.back(), 0);
        if (i == 0)
            threads = Threads(probed.Server().Server().Pid());
    }
    // No thread waits for each panel.
    EXPECT_EQ(Threads(probed.Server().Server().Pid()), threads);
    Ran refused = probed.OpenPanel(dir);
    EXPECT_EQ(refused.exitCode, 1);
    std::string node = "node " + probed.Server().Node();
    EXPECT_EQ(refused.err,
              "mediactl: cannot start the control panel of " + node + " \"OrvalinNode\": " + node +
                  " has 4 control panels open, the most it may have; close one to open another\n");

    // They stay in step: a change made on one shows on all four.
    probed.Send("set-slider 1 50");
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(probed.Probe().WaitFor("value 1 50")) << i;

    // One ended and reaped frees its place.
    ASSERT_EQ(kill(panels[0], SIGTERM), 0);
    ASSERT_TRUE(Ends(panels[0], true));
    Ran again = probed.OpenPanel(dir);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    probed.Server().Server().Signal(SIGTERM);
    EXPECT_EQ(probed.Server().Finish(), 0);
}

TEST_F(PanelTest, MediactlPanelOpensOnTheClientsDisplayAndFailsWithoutOne)
{
    if (access("/tmp/.X11-unix/X93", F_OK) == 0)
        GTEST_SKIP() << "display :93 exists here";
    TempDir dir;
    // The server itself has no display at all.
    const std::vector<std::string> noDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    ProbedServer probed(dir, noDisplay);
    std::ifstream serverEnvironment("/proc/" + std::to_string(probed.Server().Server().Pid()) +
                                    "/environ");
    std::string entry;
    while (std::getline(serverEnvironment, entry, '\0')) {
        for (const std::string& name : noDisplay)
            EXPECT_NE(entry.rfind(name + "=", 0), 0u) << entry;
    }
    const std::string failed = "mediactl: the control panel of node " + probed.Server().Node() +
        " \"OrvalinNode\" did not open: interface kit: no display: ";
    struct Case {
        std::string name;
        std::vector<std::string> env;
        std::string reason;
    } cases[] = {
        {"a display nobody serves",
         {"DISPLAY=:93", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
         "could not connect to display :93"},
        {"no display", noDisplay,
         "DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are all unset (the panel exited with "
         "status 0 before showing a window)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ran opened = probed.OpenPanel(dir, c.env);
        EXPECT_EQ(opened.exitCode, 1);
        EXPECT_EQ(opened.out, "");
        EXPECT_EQ(opened.err.rfind(failed + c.reason, 0), 0u) << opened.err;
        EXPECT_EQ(std::count(opened.err.begin(), opened.err.end(), '\n'), 1) << opened.err;
    }
    // The client's offscreen platform is a display the server lacks.
    Ran opened = probed.OpenPanel(dir, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(opened.out, probed.ShownLine(NextPanel(probed.Probe())));
    probed.Server().Server().Signal(SIGTERM);
    EXPECT_EQ(probed.Server().Finish(), 0);
}

}  // namespace
}  // namespace e2e
