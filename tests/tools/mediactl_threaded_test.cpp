// mediactl run as a program against a media server in this process that
// serves a real OrvalinNode with its own control thread: each subcommand's
// output and exit status, in text and as JSON, a change put off to a later
// time landing at that time, and the refusals.
//
// The node runs on a manual clock, except where "+MS from now" needs the
// clock that mediactl reads too. Waits are bounded by guards that only a
// failure reaches.

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "PanelProbe.h"
#include "PanelStub.h"
#include "ServedNode.h"
#include "linux/ControllableProtocol.h"
#include "linux/FollowingTimeSource.h"
#include "linux/LocalRoster.h"
#include "linux/NodeRegistry.h"
#include "linux/ParameterText.h"

namespace {

constexpr bigtime_t kStart = 1'000'000;  // the manual clock's time at set-up
constexpr int32 kGain = 1;
constexpr int32 kMidiChannel = 3;

const std::string kMediactl = std::string(ORVALIN_BIN_DIR) + "/mediactl";

using nlohmann::json;

// What a field of mediactl's JSON holds.
enum class Holds { kInteger, kNumber, kString, kArray, kNull, kStringOrNull };

bool HoldsIt(const json& value, Holds holds)
{
    switch (holds) {
    case Holds::kInteger:
        return value.is_number_integer();
    case Holds::kNumber:
        return value.is_number();
    case Holds::kString:
        return value.is_string();
    case Holds::kArray:
        return value.is_array();
    case Holds::kNull:
        return value.is_null();
    case Holds::kStringOrNull:
        return value.is_string() || value.is_null();
    }
    return false;
}

struct Field {
    const char* name;
    Holds holds;
};
using Fields = std::vector<Field>;

// `object` is a JSON object with each of `fields`, of its type.
void ExpectFields(const json& object, const Fields& fields)
{
    ASSERT_TRUE(object.is_object()) << object;
    for (const Field& field : fields) {
        ASSERT_TRUE(object.contains(field.name)) << field.name << " missing in " << object;
        EXPECT_TRUE(HoldsIt(object[field.name], field.holds)) << field.name << " in " << object;
    }
}

// The whole of `text` as one JSON document; discarded when it does not parse.
json Parse(const std::string& text)
{
    return json::parse(text, nullptr, false);
}

// Each line of `text` as a JSON document of its own.
std::vector<json> ParseLines(const std::string& text)
{
    std::vector<json> documents;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        documents.push_back(Parse(line));
    return documents;
}

Fields Joined(Fields head, const Fields& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The fields that name a parameter of a node, first in get, set and watch.
const Fields kParameterHead = {
    {"node", Holds::kInteger},
    {"parameter", Holds::kInteger},
    {"name", Holds::kString},
    {"value", Holds::kNumber},
};

// The node's broadcasts, watched in this process.
class Broadcasts {
public:
    explicit Broadcasts(const media_node& node)
    {
        EXPECT_EQ(fRoster.StartWatching(
                      node,
                      [this](const parameter_change& change) {
                          std::lock_guard guard(fLock);
                          fSeen.push_back(change);
                          fArrived.notify_all();
                      },
                      &fCookie),
                  B_OK);
    }
    ~Broadcasts() { fRoster.StopWatching(fCookie); }

    std::vector<parameter_change> WaitFor(size_t count)
    {
        std::unique_lock guard(fLock);
        fArrived.wait_for(guard, std::chrono::seconds(10), [&] { return fSeen.size() >= count; });
        return fSeen;
    }

private:
    platform::LocalRoster fRoster;
    int32 fCookie = 0;
    std::mutex fLock;
    std::condition_variable fArrived;
    std::vector<parameter_change> fSeen;
};

class MediactlTest : public testing::Test {
protected:
    // The node runs on the manual clock, through `timeSource` when one is
    // given.
    explicit MediactlTest(BTimeSource* timeSource = nullptr) : served(Options(&clock, timeSource))
    {
    }

    static ServedNode::Options Options(platform::ManualClock* manual, BTimeSource* timeSource)
    {
        ServedNode::Options options;
        options.clock = manual;
        options.timeSource = timeSource;
        return options;
    }

    std::string ID() const { return std::to_string(served.ID()); }
    media_node Node() { return served.Node().Node(); }

    Finished Mediactl(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {kMediactl, "--socket", served.SocketPath()});
        return RunChild(arguments);
    }

    // The node's value of `id` and its last change, asked in this process.
    std::pair<std::string, bigtime_t> Value(int32 id)
    {
        uint8 value[4] = {};
        size_t size = sizeof(value);
        bigtime_t changed = -1;
        EXPECT_EQ(platform::RequestParameterValue(Node(), id, &changed, value, &size, 10'000'000),
                  B_OK);
        float asFloat;
        int32 asInt;
        std::memcpy(&asFloat, value, 4);
        std::memcpy(&asInt, value, 4);
        return {id == kMidiChannel ? std::to_string(asInt) : std::to_string(asFloat), changed};
    }

    platform::ManualClock clock{kStart};  // made before the node that runs on it
    // A device's clock, far from the system's, for a node that follows it.
    platform::FollowingTimeSource deviceClock{0x7fff0042};
    ServedNode served;
};

TEST_F(MediactlTest, ListsTheNodes)
{
    Finished run = Mediactl({"nodes"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string line = ID() + "\t" + served.Node().Name() + "\t-\n";
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
}

TEST_F(MediactlTest, ShowsTheWebWithItsCurrentValues)
{
    Finished run = Mediactl({"params", ID()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string items;
    for (int i = 1; i <= 16; i++)
        items += (i == 1 ? " " : ", ") + std::to_string(i) + " \"" + std::to_string(i) + "\"";
    EXPECT_EQ(run.out,
              "node " + ID() + " \"" + served.Node().Name() +
                  "\"\n"
                  "group \"Orvalin Parameter Group\"\n"
                  "  group \"Gain group\"\n"
                  "    0 \"Output\" null, kind web.buffer_output\n"
                  "    1 \"Gain\" continuous, kind gain, unit \"\", range 0 to 1, step 0.01; value "
                  "0.1 (-20 dB), changed at 0\n"
                  "  group \"Synth group\"\n"
                  "    2 \"Pulse Width\" continuous, kind level, unit \"%\", range 5 to 95, step "
                  "0.2; value 50, changed at 0\n"
                  "  group \"Midi group\"\n"
                  "    3 \"MIDI Channel\" discrete, kind track, items" +
                  items + "; value 1, changed at 0\n");
}

TEST_F(MediactlTest, SetsAndGetsByNameOrID)
{
    Broadcasts broadcasts(Node());
    // A gain shows its level beside it, as the shortest decibels that read
    // back as the same gain.
    auto gain = [](float value) {
        return platform::FormatNumber(value) + " (" + platform::FormatLevel(value) + ")";
    };
    struct Case {
        const char* parameter;
        const char* value;
        const char* name;
        std::string shown;
    } cases[] = {
        {"pulse width", "60", "Pulse Width", "60"},
        {"pulse-width", "30", "Pulse Width", "30"},
        {"GAIN", "0.25", "Gain", gain(0.25f)},
        // Every digit that makes the float, and none more.
        {"gain", "0.1234567", "Gain", "0.1234567 (-18.1697066 dB)"},
        {"gain", "1.0", "Gain", "1 (0 dB)"},
        {"gain", "-6dB", "Gain", gain(platform::GainOfLevel(-6))},
        {"Gain", "-20 dBFS", "Gain", "0.1 (-20 dB)"},
        {"gain", "-inf dB", "Gain", "0 (-inf dB)"},
        {"midi_channel", "16", "MIDI Channel", "16"},
        {"3", "7", "MIDI Channel", "7"},
    };
    size_t applied = 0;
    for (const Case& c : cases) {
        Finished set = Mediactl({"set", ID(), c.parameter, c.value});
        EXPECT_EQ(set.exitCode, 0) << c.parameter << ": " << set.err;
        EXPECT_EQ(set.out, std::string(c.name) + "\t" + c.shown + "\tat once\n");
        // The change lands when the node handles it; its broadcast says so.
        ASSERT_EQ(broadcasts.WaitFor(++applied).size(), applied) << c.parameter;
        Finished get = Mediactl({"get", ID(), c.parameter});
        EXPECT_EQ(get.exitCode, 0) << get.err;
        EXPECT_EQ(get.out,
                  std::string(c.name) + "\t" + c.shown + "\t" + std::to_string(kStart) + "\n");
    }
}

TEST_F(MediactlTest, AChangeAtALaterTimeLandsAtThatTime)
{
    Broadcasts broadcasts(Node());
    constexpr bigtime_t kLater = 5'000'000;
    Finished set = Mediactl({"set", ID(), "gain", "0.5", "--at", std::to_string(kLater)});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, "Gain\t0.5 (-6.0206 dB)\tat " + std::to_string(kLater) + "\n");
    // Once the node has queued the change, it waits for its time.
    ASSERT_EQ(platform::SyncWithNode(Node()), B_OK);
    clock.Set(kLater - 1);
    ASSERT_EQ(platform::SyncWithNode(Node()), B_OK);
    EXPECT_EQ(Value(kGain), std::make_pair(std::to_string(0.1f), bigtime_t(0)));

    clock.Set(kLater);
    auto seen = broadcasts.WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].when, kLater);
    Finished get = Mediactl({"get", ID(), "gain"});
    EXPECT_EQ(get.out, "Gain\t0.5 (-6.0206 dB)\t" + std::to_string(kLater) + "\n");
}

TEST_F(MediactlTest, WatchWritesALinePerBroadcastInTextOrAsJson)
{
    ChildProcess text({kMediactl, "--socket", served.SocketPath(), "watch", ID(), "--count", "2"});
    // Until a signal ends it, as a user's "mediactl --json watch 2 | jq" runs.
    ChildProcess asJson({kMediactl, "--socket", served.SocketPath(), "watch", ID(), "--json"});
    ASSERT_TRUE(text.WaitForError("mediactl: watching node " + ID()));
    ASSERT_TRUE(asJson.WaitForError("mediactl: watching node " + ID()));
    float gain = 0.75f;
    int32 channel = 9;
    // Different times, so that the queue hands them out in this order.
    ASSERT_EQ(platform::SendSetParameter(Node(), kGain, 0, &gain, 4), B_OK);
    // Each object reaches the pipe while the watch goes on.
    ASSERT_TRUE(asJson.WaitForOutput("}\n"));
    ASSERT_EQ(platform::SendSetParameter(Node(), kMidiChannel, 1, &channel, 4), B_OK);
    ASSERT_TRUE(asJson.WaitForOutput("\"MIDI Channel\""));
    ASSERT_EQ(kill(asJson.Pid(), SIGTERM), 0);

    Finished run = text.Finish();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(
        run.out,
        "1.000000 s (1000000)\tGain\t0.75 (-2.498775 dB)\n1.000000 s (1000000)\tMIDI Channel\t9\n");
    Finished jsonRun = asJson.Finish();
    EXPECT_EQ(jsonRun.exitCode, 0) << jsonRun.err;
    std::vector<json> objects = ParseLines(jsonRun.out);
    ASSERT_EQ(objects.size(), 2u) << jsonRun.out;
    const Fields fields =
        Joined(kParameterHead, {{"when", Holds::kInteger}, {"seconds", Holds::kNumber}});
    for (const json& object : objects)
        ExpectFields(object, fields);
    EXPECT_EQ(objects[0]["node"], served.ID());
    EXPECT_EQ(objects[0]["parameter"], kGain);
    EXPECT_EQ(objects[0]["name"], "Gain");
    EXPECT_EQ(objects[0]["value"], 0.75);
    EXPECT_EQ(objects[0]["when"], kStart);
    EXPECT_EQ(objects[0]["seconds"], 1.0);
    EXPECT_EQ(objects[1]["name"], "MIDI Channel");
    EXPECT_EQ(objects[1]["value"], 9);
}

// Reads a terminal's master side to its end: until the last writer of the
// other side closed it, which Linux answers with EIO.
std::string ReadToEnd(int master)
{
    std::string seen;
    char chunk[512];
    pollfd entry{master, POLLIN, 0};
    while (poll(&entry, 1, ChildProcess::kGuardMilliseconds) > 0) {
        ssize_t got = read(master, chunk, sizeof(chunk));
        if (got <= 0)
            break;
        seen.append(chunk, static_cast<size_t>(got));
    }
    return seen;
}

TEST_F(MediactlTest, WatchNamesItsColumnsOnATerminal)
{
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    ChildProcess watch({kMediactl, "--socket", served.SocketPath(), "watch", ID(), "--count", "1"},
                       {.stdoutFD = terminal});
    close(terminal);
    ASSERT_TRUE(watch.WaitForError("mediactl: watching node " + ID()));
    float gain = 0.5f;
    ASSERT_EQ(platform::SendSetParameter(Node(), kGain, 0, &gain, 4), B_OK);
    Finished run = watch.Finish();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The terminal ends its lines with CR LF.
    EXPECT_EQ(ReadToEnd(master),
              "TIME\tPARAMETER\tVALUE\r\n1.000000 s (1000000)\tGain\t0.5 (-6.0206 dB)\r\n");
    close(master);
}

TEST_F(MediactlTest, EveryCommandWritesItsDocumentedFieldsAsJson)
{
    PanelStubs stubs;
    served.Handler().AddNode(served.ID(), stubs.Showing("shows"));
    struct Case {
        std::vector<std::string> arguments;  // --json before or after the command
        Fields fields;
    } cases[] = {
        {{"--json", "get", ID(), "gain"},
         Joined(kParameterHead, {{"changed_at", Holds::kInteger}, {"seconds", Holds::kNumber}})},
        {{"set", ID(), "pulse width", "25", "--json"},
         Joined(kParameterHead,
                {{"when", Holds::kNull}, {"now", Holds::kInteger}, {"seconds", Holds::kNull}})},
        {{"set", "--json", ID(), "midi channel", "4", "--at", "5000000"},
         Joined(
             kParameterHead,
             {{"when", Holds::kInteger}, {"now", Holds::kInteger}, {"seconds", Holds::kNumber}})},
        {{"--json", "panel", ID()},
         {{"node", Holds::kInteger}, {"name", Holds::kString}, {"pid", Holds::kInteger}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        Finished run = Mediactl(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ExpectFields(Parse(run.out), c.fields);
    }

    Finished nodes = Mediactl({"nodes", "--json"});
    EXPECT_EQ(nodes.exitCode, 0) << nodes.err;
    json list = Parse(nodes.out);
    ASSERT_TRUE(list.is_array()) << nodes.out;
    ASSERT_EQ(list.size(), 1u);
    ExpectFields(list[0],
                 {{"id", Holds::kInteger},
                  {"name", Holds::kString},
                  {"kinds", Holds::kArray},
                  {"image", Holds::kStringOrNull},
                  {"port", Holds::kInteger}});
    EXPECT_EQ(list[0]["id"], served.ID());
    EXPECT_EQ(list[0]["kinds"], json({"buffer_producer", "controllable"}));

    // A float as the shortest decimal that reads back as itself; times in
    // microseconds and seconds.
    Finished get = Mediactl({"--json", "get", ID(), "gain"});
    json gain = Parse(get.out);
    EXPECT_EQ(gain["value"], 0.1);
    EXPECT_EQ(gain["value"].get<float>(), 0.1f);
    Finished later = Mediactl({"--json", "set", ID(), "gain", "0.3", "--at", "5000000"});
    json change = Parse(later.out);
    EXPECT_EQ(change["when"], 5'000'000);
    EXPECT_EQ(change["now"], kStart);
    EXPECT_EQ(change["seconds"], 5.0);
}

TEST_F(MediactlTest, ParamsAsJsonDescribeEveryParameterAndNestTheGroups)
{
    Finished run = Mediactl({"--json", "params", ID()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    json web = Parse(run.out);
    ExpectFields(web,
                 {{"node", Holds::kInteger},
                  {"name", Holds::kString},
                  {"parameters", Holds::kArray},
                  {"groups", Holds::kArray}});
    const Fields description = {{"id", Holds::kInteger},  {"name", Holds::kString},
                                {"type", Holds::kString}, {"kind", Holds::kString},
                                {"unit", Holds::kString}, {"group", Holds::kStringOrNull}};
    const Fields value = {{"changed_at", Holds::kInteger}, {"seconds", Holds::kNumber}};
    const std::map<std::string, Fields> byType = {
        {"null", {}},
        {"continuous",
         Joined({{"minimum", Holds::kNumber},
                 {"maximum", Holds::kNumber},
                 {"step", Holds::kNumber},
                 {"value", Holds::kNumber}},
                value)},
        {"discrete", Joined({{"items", Holds::kArray}, {"value", Holds::kInteger}}, value)},
    };
    std::map<int32, json> parameters;
    for (const json& parameter : web["parameters"]) {
        ExpectFields(parameter, description);
        ASSERT_EQ(byType.count(parameter["type"]), 1u) << parameter;
        ExpectFields(parameter, byType.at(parameter["type"]));
        for (const json& item : parameter.value("items", json::array()))
            ExpectFields(item, {{"value", Holds::kInteger}, {"name", Holds::kString}});
        parameters[parameter["id"]] = parameter;
    }
    ASSERT_EQ(parameters.size(), 4u) << run.out;
    EXPECT_FALSE(parameters[0].contains("value"));
    EXPECT_EQ(parameters[1]["step"], 0.01);
    EXPECT_EQ(parameters[2]["value"], 50.0);
    EXPECT_EQ(parameters[3]["items"].size(), 16u);

    // Every parameter sits in one group, the one it names.
    std::multiset<int32> placed;
    std::function<void(const json&)> walk = [&](const json& group) {
        ExpectFields(
            group,
            {{"name", Holds::kString}, {"parameters", Holds::kArray}, {"groups", Holds::kArray}});
        for (const json& id : group["parameters"]) {
            placed.insert(id.get<int32>());
            EXPECT_EQ(parameters[id]["group"], group["name"]) << id;
        }
        for (const json& inner : group["groups"])
            walk(inner);
    };
    for (const json& group : web["groups"])
        walk(group);
    EXPECT_EQ(placed, std::multiset<int32>({0, 1, 2, 3}));
}

TEST_F(MediactlTest, PanelLaunchesTheImageOfTheServersTable)
{
    PanelProbe probe(served.Directory());
    served.Handler().AddNode(served.ID(), probe.Path());
    Finished run = Mediactl({"panel", ID()});
    EXPECT_EQ(probe.Launches(), probe.Path() + "|1|node=" + ID() + "\n");
    // The probe ends without a window, which mediactl reports.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "mediactl: the control panel of node " + ID() +
                  " \"OrvalinNode\" did not open: the panel exited with status 0 before "
                  "showing a window\n");
}

TEST_F(MediactlTest, PanelWaitsUntilThePanelShowsItsWindowOrFails)
{
    PanelStubs stubs;
    struct Case {
        std::string image;
        int exitCode;
        std::string out, err;
    } cases[] = {
        {stubs.Showing("shows"), 0, " \"OrvalinNode\": control panel shown, process ", ""},
        {stubs.Make("fails", "echo 'interface kit: no display: none' >&2\nexit 2"), 1, "",
         "mediactl: the control panel of node " + ID() +
             " \"OrvalinNode\" did not open: interface kit: no display: none (the panel exited "
             "with status 2 before showing a window)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        served.Handler().AddNode(served.ID(), c.image);
        Finished run = Mediactl({"panel", ID()});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.err, c.err);
        if (!c.out.empty())
            EXPECT_EQ(run.out.rfind("node " + ID() + c.out, 0), 0u) << run.out;
        else
            EXPECT_EQ(run.out, "");
    }
}

TEST_F(MediactlTest, FailsWithOneLineAndTheRightStatus)
{
    const std::string nowhere = served.Directory() + "/none.sock";
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string error;  // the line on standard error; empty: any one line
    } cases[] = {
        {{"get", "4242", "gain"}, 1, "mediactl: no node has the ID 4242"},
        {{"params", "nosuch"}, 1, "mediactl: no node has the ID or name \"nosuch\""},
        {{"get", ID(), "volume"},
         1,
         "mediactl: node " + ID() + " \"" + served.Node().Name() +
             "\" has no parameter \"volume\""},
        {{"get", ID(), "output"}, 1, "mediactl: Output has no value"},
        {{"set", ID(), "gain", "loud"},
         1,
         "mediactl: \"loud\" is no value for Gain: a number, or a level such as -6dB or -inf "
         "dB, is expected"},
        // Negative numbers are values, refused by the range and not taken
        // for options.
        {{"set", ID(), "gain", "-inf"}, 1, "mediactl: Gain takes a value from 0 to 1, not -inf"},
        {{"set", ID(), "gain", "-0.5", "--at", "+5"},
         1,
         "mediactl: Gain takes a value from 0 to 1, not -0.5"},
        // The values keep their order: -1 is the parameter, 0.5 its value.
        {{"set", ID(), "-1", "0.5"},
         1,
         "mediactl: node " + ID() + " \"" + served.Node().Name() + "\" has no parameter \"-1\""},
        {{"set", ID(), "pulse width", "-6dB"},
         1,
         "mediactl: \"-6dB\" is no value for Pulse Width: a number is expected"},
        {{"set", ID(), "gain", "+6dB"},
         1,
         "mediactl: Gain takes a value from 0 to 1 (-inf to 0 dB), not +6dB (1.9952623)"},
        {{"set", ID(), "gain", "-inf", "extra"}, 2, ""},
        {{"set", ID(), "midi channel", "17th"},
         1,
         "mediactl: \"17th\" is no value for MIDI Channel: a whole number or an item's name is "
         "expected"},
        {{"set", ID(), "gain", "0.5", "--at", "soon"}, 1, ""},
        {{}, 2, ""},
        {{"frobnicate"}, 2, ""},
        {{"get", ID()}, 2, ""},
        {{"set", ID(), "gain", "0.5", "extra"}, 2, ""},
        {{"watch", ID(), "--count", "0"}, 2, ""},
        {{"nodes", "--at", "5"}, 2, ""},
    };
    // With --json too: the same line, and nothing on standard output.
    for (const Case& c : cases) {
        for (bool asJson : {false, true}) {
            std::vector<std::string> arguments = c.arguments;
            if (asJson)
                arguments.insert(arguments.begin(), "--json");
            Finished run = Mediactl(arguments);
            std::string label = arguments.empty() ? "(none)" : arguments[0] + " ...";
            EXPECT_EQ(run.exitCode, c.exitCode) << label << ": " << run.err;
            EXPECT_EQ(run.out, "") << label;
            ASSERT_FALSE(run.err.empty()) << label;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << label << ": " << run.err;
            if (!c.error.empty()) {
                EXPECT_EQ(run.err, c.error + "\n");
            }
        }
    }
    Finished run = RunChild({kMediactl, "--socket", nowhere, "nodes"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "mediactl: cannot reach the media server at " + nowhere +
                  ": No such file or directory\n");
    // Nothing of it reached the node.
    EXPECT_EQ(Value(kGain), std::make_pair(std::to_string(0.1f), bigtime_t(0)));
}

TEST_F(MediactlTest, AClientOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running mediactl as another uid needs root (setuid)";
    // The directory and socket let the other user reach the server, so that
    // the server's uid check is what refuses it.
    ASSERT_EQ(chmod(served.Directory().c_str(), 0755), 0);
    ASSERT_EQ(chmod(served.SocketPath().c_str(), 0666), 0);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const char* argv[] = {kMediactl.c_str(), "--socket", served.SocketPath().c_str(), "nodes",
                          nullptr};
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: the parent has threads.
        if (dup2(err[1], STDERR_FILENO) < 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
        execv(argv[0], const_cast<char**>(argv));
        _exit(98);
    }
    close(err[1]);
    std::string seen;
    char chunk[512];
    ssize_t got;
    while ((got = read(err[0], chunk, sizeof(chunk))) > 0)
        seen.append(chunk, static_cast<size_t>(got));
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "99: setuid failed, 98: exec failed; " << seen;
    EXPECT_EQ(seen,
              "mediactl: refused: the client's uid 65534 is not the server's user " +
                  std::to_string(geteuid()) + "\n");
    // The server's own user is still served.
    EXPECT_EQ(Mediactl({"get", ID(), "gain"}).exitCode, 0);
}

// An offset counts from the node's own time, which follows a device's clock
// and not the system clock that mediactl would read.
class MediactlDeviceClockTest : public MediactlTest {
protected:
    static constexpr bigtime_t kAhead = 7'000'000;  // the device's lead on the system clock

    MediactlDeviceClockTest() : MediactlTest(&deviceClock)
    {
        deviceClock.Anchor(kStart, kStart + kAhead, 1.0);
    }
};

TEST_F(MediactlDeviceClockTest, AnOffsetCountsFromTheNodesTimeAndWatchSeesTheSameTime)
{
    ChildProcess watch({kMediactl, "--socket", served.SocketPath(), "watch", ID(), "--count", "2"});
    ASSERT_TRUE(watch.WaitForError("mediactl: watching node " + ID()));
    const bigtime_t due = kStart + kAhead + 500'000;
    Finished later = Mediactl({"set", ID(), "pulse width", "60", "--at", "+500ms"});
    ASSERT_EQ(later.exitCode, 0) << later.err;
    EXPECT_EQ(later.out, "Pulse Width\t60\tat " + std::to_string(due) + "\n");
    // A time the node has passed already is due at once.
    Finished past = Mediactl({"set", ID(), "gain", "0.5", "--at", std::to_string(kStart + 1)});
    ASSERT_EQ(past.exitCode, 0) << past.err;
    EXPECT_EQ(past.out, "Gain\t0.5 (-6.0206 dB)\tat once\n");

    // The node is unconnected, with no event latency: the change is made at
    // the time it was due, and watch reports that time.
    ASSERT_EQ(platform::SyncWithNode(Node()), B_OK);
    clock.Set(kStart + 500'000);
    Finished run = watch.Finish();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(
        run.out,
        "8.000000 s (8000000)\tGain\t0.5 (-6.0206 dB)\n8.500000 s (8500000)\tPulse Width\t60\n");
}

}  // namespace
