// The control panel as a user meets it: the built image run with "node=" and
// an ID against a real media server, on Qt's offscreen platform, watched and
// driven through the Qt module's probe.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "E2eSupport.h"
#include "MediaDefs.h"

namespace e2e {
namespace {

// One panel process with its probe's two fifos.
class Panel {
public:
    Panel(const TempDir& dir, const std::string& name, const std::vector<std::string>& env,
        const std::string& argument)
        : fProbe(dir / (name + ".probe"))
        , fCommands(dir / (name + ".commands"))
    {
        std::vector<std::string> all = env;
        all.push_back("ORVALIN_QT_PROBE=" + fProbe.Path());
        all.push_back("ORVALIN_QT_PROBE_INPUT=" + fCommands.Path());
        all.push_back(PanelLeakSuppressions(dir));
        fProcess = std::make_unique<Process>(std::vector<std::string> { kImage, argument }, all);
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
    MediaServer server(dir, { "--output", "null" });
    ASSERT_FALSE(server.Node() == "-1");
    std::string argument = "node=" + server.Node();
    Panel first(dir, "first", server.ClientEnvironment(), argument);
    Panel second(dir, "second", server.ClientEnvironment(), argument);

    // The window is titled "Orvalin" and sized to the view's preferred size.
    // The view shows the node's values as it is made: gain 0.1 at position
    // 10 of 0..100.
    for (Panel* panel : { &first, &second }) {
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
        { "1", "50", "gain", "Gain\t0.5\t" },
        { "2", "100", "pulse width", "Pulse Width\t25\t" },
        { "3", "4", "midi channel", "MIDI Channel\t5\t" },
    };
    for (const Case& c : cases) {
        first.Send("set-slider " + c.id + " " + c.position);
        EXPECT_TRUE(second.Probe().WaitFor("value " + c.id + " " + c.position)) << c.name;
        Ran get = server.Mediactl(dir, { "get", server.Node(), c.name });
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
    MediaServer server(dir, { "--output", "null" });
    const std::string expected = std::string("error: BMediaRoster::GetNodeFor() - ")
        + status_text(B_MEDIA_BAD_NODE) + "\n";
    // An ID that no node has, and an argument that gives no ID at all.
    for (const std::string argument : { "node=9999", "node=x" }) {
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
    MediaServer server(dir, { "--output", "null" },
        { "QT_QPA_PLATFORM=offscreen", "ORVALIN_QT_PROBE=" + probe.Path(),
            "ORVALIN_QT_PROBE_INPUT=" + commands.Path(), PanelLeakSuppressions(dir) });
    Ran launched = server.Mediactl(dir, { "panel", server.Node() });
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

} // namespace
} // namespace e2e
