/*
 * Runs a private PipeWire daemon and WirePlumber session manager in a temporary folder, and
 * questions or records that daemon for tests. Start writes the configuration, forks a keeper
 * process and polls until the test sink is the default, pointing this process's environment at the
 * daemon on the way. The query functions open a short connection for each call and rely on that
 * environment. Destruction ends the session, then restores the variables and removes the folder.
 * PipeWireMonitor records the sink into a buffer sized beforehand, with an atomic count telling
 * the test how much of it is filled.
 */
#include "PipeWireServer.h"

#include "DaemonTools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
// Debian 12's glibc declares the pidfd calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <optional>

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include "outputs/PipeWireClient.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds that the daemons get to come up on a busy machine.
constexpr auto kStartTimeout = std::chrono::seconds(15);
// Seconds that they get to go once asked to.
constexpr auto kStopTimeout = std::chrono::seconds(5);

// A missing or empty file gives -1 and text that is no number gives 0, so callers accept only
// values above 0.
pid_t ReadPid(const std::string& path)
{
    std::string text = ReadFile(path);
    return text.empty() ? -1 : static_cast<pid_t>(std::atol(text.c_str()));
}

// Sends `signal` to the process that `handle` was opened on, if it still
// runs.
void SignalProcess(int handle, int signal)
{
    // The handle names the process itself, not its number, so a pid that the system has given to
    // another process cannot be hit by mistake.
    if (handle >= 0)
        pidfd_send_signal(handle, signal, nullptr, 0);
}

// The daemon's configuration: the modules a session needs, the graph at
// the test's rate (@RATE@), and the null sink as its only device and driver.
const char* kDaemonConfig = R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = @RATE@
    default.clock.allowed-rates = [ @RATE@ ]
    mem.allow-mlock = false
    log.level = 2
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = orvalin_test
            node.description = "Orvalin test sink"
            media.class      = Audio/Sink
            audio.format     = F32
            audio.rate       = @RATE@
            audio.channels   = 2
            audio.position   = [ FL FR ]
            node.driver      = true
            priority.driver  = 30000
            monitor.channel-volumes = false
        }
    }
]
)";

// The session manager's devices stay off: a test must not take the
// machine's sound card, camera or Bluetooth. Read after the stock
// settings (50-*) and before 90-enable-all.lua acts on them.
const char* kMainOverrides = "alsa_monitor.enabled = false\n"
                             "v4l2_monitor.enabled = false\n"
                             "libcamera_monitor.enabled = false\n";
// A constant of its own because it goes into bluetooth.lua.d, while the overrides above go into
// main.lua.d.
const char* kBluetoothOverrides = "bluez_monitor.enabled = false\n";

// One connection to the daemon for a few questions in a row, asked with
// the client's lock held (Lock); no core when no daemon answered.
class Session {
public:
    // Two seconds for each answer, on a busy machine.
    static constexpr bigtime_t kAnswerTimeout = 2000000;

    Session()
    {
        // A failed connection leaves fClient null, which callers see as a null Core().
        auto client =
            platform::PipeWireClient::Connect("orvalin-test", "client.conf", {}, kAnswerTimeout);
        if (!client.IsError())
            fClient = client.ReleaseValue();
    }

    pw_core* Core() const { return fClient != nullptr ? fClient->Core() : nullptr; }
    // Dereferences the client, so call it only after Core() answered non-null.
    const platform::PipeWireClient& Client() const { return *fClient; }

    // Waits until the daemon has answered everything asked so far.
    bool Roundtrip() { return fClient != nullptr && !fClient->Roundtrip(kAnswerTimeout).IsError(); }

private:
    std::unique_ptr<platform::PipeWireClient> fClient;
};

// Holds copies of the strings, because those passed to the registry callback need not outlive it.
struct Global {
    uint32_t id;
    std::string type;
    std::map<std::string, std::string> props;
};

std::map<std::string, std::string> ToMap(const spa_dict* dict)
{
    std::map<std::string, std::string> map;
    const spa_dict_item* item;
    // A null dictionary gives an empty map, and a key without a value is kept with an empty
    // string.
    if (dict != nullptr)
        spa_dict_for_each(item, dict) map[item->key] = item->value != nullptr ? item->value : "";
    return map;
}

// Every object the daemon announces, with the properties it announces
// them with.
std::vector<Global> ListGlobals(Session& session, pw_registry** outRegistry, spa_hook* listener)
{
    std::vector<Global> globals;
    // The listener keeps a pointer to this table, not a copy, so it is static. Calls share it;
    // what differs between them is the data pointer.
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                      const spa_dict* props) {
            static_cast<std::vector<Global>*>(data)->push_back(Global{id, type, ToMap(props)});
        };
        return e;
    }();
    *outRegistry = pw_core_get_registry(session.Core(), PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(*outRegistry, listener, &events, &globals);
    // The daemon announces its objects in reply to the registry request, so they have arrived once
    // the round trip is answered. If it times out, the list holds what came until then.
    session.Roundtrip();
    // The listener writes into this function's local vector, so it must go before the return. The
    // registry stays open for the caller to bind objects with, and the caller destroys it.
    spa_hook_remove(listener);
    return globals;
}

// The value of `key` in the session manager's default metadata; empty
// while it is not set.
std::string DefaultMetadata(const std::string& key)
{
    // Opens a fresh connection for each question. The answer is the raw value, which for the
    // default sink is JSON with the name inside, so a caller searches it rather than compares it.
    Session session;
    if (session.Core() == nullptr)
        return {};
    // Declared after the session, so the lock is released before the client behind it is
    // destroyed.
    platform::PipeWireClient::Lock lock(session.Client());
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    std::vector<Global> globals = ListGlobals(session, &registry, &registryListener);
    std::string value;
    for (const Global& global : globals) {
        if (global.type != PW_TYPE_INTERFACE_Metadata || global.props.count("metadata.name") == 0 ||
            global.props.at("metadata.name") != "default")
            continue;
        // The announcement carries the object's own properties but not the settings stored in it.
        // Those arrive as property events once the object is bound and listened to.
        auto* metadata = static_cast<pw_metadata*>(pw_registry_bind(
            registry, global.id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        struct Wanted {
            const std::string& key;
            std::string* value;
        } wanted{key, &value};
        static const pw_metadata_events events = [] {
            pw_metadata_events e{};
            e.version = PW_VERSION_METADATA_EVENTS;
            e.property = [](void* data, uint32_t subject, const char* k, const char*,
                            const char* v) {
                auto* w = static_cast<Wanted*>(data);
                // Subject 0 holds the settings of the whole graph. A null key means that all keys
                // were cleared and is passed over; a null value means that this key was removed
                // and empties the result.
                if (subject == 0 && k != nullptr && w->key == k)
                    *w->value = v != nullptr ? v : "";
                return 0;
            };
            return e;
        }();
        spa_hook metadataListener{};
        pw_metadata_add_listener(metadata, &metadataListener, &events, &wanted);
        session.Roundtrip();
        // The hook and `wanted` live on this stack frame, so the listener is taken off before the
        // proxy is destroyed and both go out of scope.
        spa_hook_remove(&metadataListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
        break;
    }
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    return value;
}

}  // namespace

// Stops at the first program that is not on the PATH, so `missing` names one even when several are
// absent.
bool PipeWireServer::Installed(std::string* missing)
{
    for (const char* program : {"pipewire", "wireplumber", "dbus-run-session"}) {
        if (FindProgram(program).empty()) {
            *missing = program;
            return false;
        }
    }
    return true;
}

std::unique_ptr<PipeWireServer> PipeWireServer::Start(std::string* whyNot, int rate)
{
    std::unique_ptr<PipeWireServer> server(new PipeWireServer);
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/orvalin-pipewire-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        *whyNot = std::string("cannot make a folder: ") + std::strerror(errno);
        return nullptr;
    }
    // Set before any step that can fail, so that the destructor knows which folder to remove. When
    // a step below fails, that destructor also ends the session and puts back any variables
    // already changed.
    server->fFolder = folder;
    server->fRate = rate;
    server->fRuntime = server->fFolder + "/runtime";
    if (!server->WriteConfig(whyNot) || !server->Launch(whyNot) || !server->WaitUntilReady(whyNot))
        return nullptr;
    return server;
}

bool PipeWireServer::WriteConfig(std::string* whyNot)
{
    std::error_code error;
    for (const char* sub : {"runtime", "home", "config/wireplumber/main.lua.d",
                            "config/wireplumber/bluetooth.lua.d", "state", "data"})
        std::filesystem::create_directories(fFolder + "/" + sub, error);
    // Leaves the runtime folder, which holds the daemon's socket, open to its owner alone.
    std::filesystem::permissions(fRuntime, std::filesystem::perms::owner_all, error);
    std::string config = kDaemonConfig;
    // The 6 is the length of the placeholder. At a rate of 48000 each of its three places becomes
    // 48000; the search restarts from the beginning and ends because the digits contain no
    // placeholder.
    for (size_t at; (at = config.find("@RATE@")) != std::string::npos;)
        config.replace(at, 6, std::to_string(fRate));
    std::ofstream(fFolder + "/pipewire.conf") << config;
    std::ofstream(fFolder + "/config/wireplumber/main.lua.d/51-orvalin-test.lua") << kMainOverrides;
    std::ofstream(fFolder + "/config/wireplumber/bluetooth.lua.d/51-orvalin-test.lua")
        << kBluetoothOverrides;
    // The session: the daemon, then the session manager once the daemon's
    // socket is up; it ends when both have.
    std::ofstream(fFolder + "/session.sh")
        << "#!/bin/sh\n"
        << "'" << FindProgram("pipewire") << "' -c '" << fFolder << "/pipewire.conf' &\n"
        << "echo $! > '" << fFolder << "/pipewire.pid'\n"
        << "i=0\n"
        << "while [ ! -S '" << fRuntime << "/pipewire-0' ]; do\n"
        << "  i=$((i + 1)); [ $i -gt 1500 ] && exit 1\n"
        << "  sleep 0.01\n"
        << "done\n"
        << "'" << FindProgram("wireplumber") << "' &\n"
        << "echo $! > '" << fFolder << "/wireplumber.pid'\n"
        << "wait\n";
    if (!std::filesystem::exists(fFolder + "/session.sh")) {
        *whyNot = "cannot write the session's files in " + fFolder;
        return false;
    }
    return true;
}

bool PipeWireServer::Launch(std::string* whyNot)
{
    // Everything the child needs, made before fork: after it only calls
    // that are safe in a child of a threaded process.
    std::string dbusRunSession = FindProgram("dbus-run-session");
    // This script sleeps up to 1500 times for 0.01 seconds while it waits for the daemon's socket.
    // That is about 15 seconds, in step with kStartTimeout, after which it exits with 1.
    std::string script = fFolder + "/session.sh";
    std::string log = fFolder + "/log";
    const char* path = std::getenv("PATH");
    // The list is built from nothing rather than inherited, so the user's own session bus,
    // configuration and runtime folder do not reach the daemons. Only the PATH and the two debug
    // variables below are carried over.
    std::vector<std::string> env = {
        "HOME=" + fFolder + "/home",
        "XDG_CONFIG_HOME=" + fFolder + "/config",
        "XDG_STATE_HOME=" + fFolder + "/state",
        "XDG_DATA_HOME=" + fFolder + "/data",
        "XDG_RUNTIME_DIR=" + fRuntime,
        "PIPEWIRE_RUNTIME_DIR=" + fRuntime,
        std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
    };
    for (const char* passed : {"PIPEWIRE_DEBUG", "WIREPLUMBER_DEBUG"})
        if (const char* value = std::getenv(passed))
            env.push_back(std::string(passed) + "=" + value);
    // These pointers lead into the strings of `env`, so nothing may be added to `env` from here
    // on: growing the vector could move them.
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string shell = "/bin/sh";
    // The double dash ends the options of dbus-run-session; what follows is the command to run on
    // its private bus.
    char* argv[] = {dbusRunSession.data(), const_cast<char*>("--"), shell.data(), script.data(),
                    nullptr};

    fKeeper = fork();
    if (fKeeper < 0) {
        *whyNot = std::string("cannot fork: ") + std::strerror(errno);
        return false;
    }
    if (fKeeper == 0) {
        // The keeper: leads a process group of its own and reaps every
        // process of the session, however it was orphaned.
        setsid();
        // Without this, a daemon that outlived the script would be handed to a process further up,
        // and the loop below could end while it still ran.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        // Opened close-on-exec, but dup2 clears that flag on its copies: the session keeps its
        // standard streams, and the original descriptors close at execve.
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_t session = fork();
        if (session == 0) {
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
            }
            if (in >= 0)
                dup2(in, STDIN_FILENO);
            if (chdir(fFolder.c_str()) != 0)
                _exit(126);
            // Returns only on failure, and 127 is then the status that the keeper passes on.
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        int status = 0;
        int sessionStatus = 127;
        // Ends when waitpid fails because no child is left, not when the session process ends, so
        // the keeper outlives every process it has to reap. The session's status is just noted on
        // the way: its exit code, or 128 when a signal ended it. If the fork failed, 127 stands.
        for (;;) {
            pid_t ended = waitpid(-1, &status, 0);
            if (ended < 0 && errno == EINTR)
                continue;
            if (ended < 0)
                break;
            if (ended == session)
                sessionStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        }
        _exit(sessionStatus);
    }
    return true;
}

bool PipeWireServer::WaitUntilReady(std::string* whyNot)
{
    std::string socketPath = fRuntime + "/pipewire-0";
    auto deadline = Clock::now() + kStartTimeout;
    bool pointed = false;
    while (Clock::now() < deadline) {
        int status = 0;
        // WNOHANG gives 0 while the keeper runs. A match means that it has been reaped and its pid
        // may be reused, so fKeeper is cleared to stop Stop from signalling or waiting for it.
        if (waitpid(fKeeper, &status, WNOHANG) == fKeeper) {
            fKeeper = -1;
            *whyNot = "the PipeWire session ended at start: " + Log();
            return false;
        }
        // Done once: a second pass would save the test's own values as the ones to restore. It has
        // to come before the metadata question, which finds the daemon through these variables.
        if (!pointed && CanConnect(socketPath)) {
            PointEnvironmentAtIt();
            pointed = true;
        }
        // The session manager names the default sink once it has taken
        // charge of the graph; from then on it links new streams.
        if (pointed && DefaultMetadata("default.audio.sink").find(kSinkName) != std::string::npos) {
            // The pids are turned into handles while both processes are up, so that later signals
            // still mean these processes. A pid that could not be read leaves its handle at -1,
            // which SignalProcess ignores.
            fDaemon = ReadPid(fFolder + "/pipewire.pid");
            fSessionManager = ReadPid(fFolder + "/wireplumber.pid");
            fDaemonHandle = fDaemon > 0 ? pidfd_open(fDaemon, 0) : -1;
            fSessionManagerHandle = fSessionManager > 0 ? pidfd_open(fSessionManager, 0) : -1;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *whyNot = "the PipeWire session did not come up: " + Log();
    return false;
}

void PipeWireServer::PointEnvironmentAtIt()
{
    const std::pair<const char*, std::string> variables[] = {
        {"PIPEWIRE_RUNTIME_DIR", fRuntime},
        {"PIPEWIRE_REMOTE", "pipewire-0"},
    };
    for (const auto& [name, value] : variables) {
        const char* old = std::getenv(name);
        // Whether the variable existed is kept apart from its value, because unset and empty are
        // different states to restore.
        fSaved.push_back(SavedVariable{name, old != nullptr, old != nullptr ? old : ""});
        setenv(name, value.c_str(), 1);
    }
}

std::string PipeWireServer::Log() const
{
    return ReadFile(fFolder + "/log");
}

// SIGKILL cannot be caught, so the daemon gets no chance to say goodbye to its clients.
void PipeWireServer::KillDaemon()
{
    SignalProcess(fDaemonHandle, SIGKILL);
}

// Unlike a killed daemon, a stopped one keeps its sockets open and simply does not answer, until
// ThawDaemon lets it go on.
void PipeWireServer::FreezeDaemon()
{
    SignalProcess(fDaemonHandle, SIGSTOP);
}

void PipeWireServer::ThawDaemon()
{
    SignalProcess(fDaemonHandle, SIGCONT);
}

void PipeWireServer::StopSessionManager()
{
    if (fSessionManager <= 0)
        return;
    SignalProcess(fSessionManagerHandle, SIGTERM);
    // It is the script's child, not ours, so it cannot be waited for: it
    // has gone once no such process is left, or only its zombie.
    auto deadline = Clock::now() + kStopTimeout;
    // Signal 0 delivers nothing and only probes whether the pid exists. In the stat file the state
    // follows the name in parentheses, as in "123 (wireplumber) Z", hence the search for ") Z".
    // After five seconds the wait is given up.
    while (Clock::now() < deadline && kill(fSessionManager, 0) == 0 &&
           ReadFile("/proc/" + std::to_string(fSessionManager) + "/stat").find(") Z") ==
               std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Makes a second call return at once. The handle stays open for the destructor to close.
    fSessionManager = -1;
}

bool PipeWireServer::RemoveNullSink()
{
    Session session;
    if (session.Core() == nullptr)
        return false;
    platform::PipeWireClient::Lock lock(session.Client());
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    bool removed = false;
    // The loop walks a finished list, so removing an object from the daemon does not disturb it.
    for (const Global& global : ListGlobals(session, &registry, &registryListener)) {
        auto name = global.props.find(PW_KEY_NODE_NAME);
        if (global.type == PW_TYPE_INTERFACE_Node && name != global.props.end() &&
            name->second == kSinkName) {
            pw_registry_destroy(registry, global.id);
            // The request is merely sent by the line above; the round trip waits until the daemon
            // has dealt with it. The result stays false when no node has the sink's name.
            removed = session.Roundtrip();
        }
    }
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    return removed;
}

void PipeWireServer::Stop()
{
    if (fKeeper <= 0)
        return;
    // The leaves first: the script's wait then returns, dbus-run-session
    // ends its bus, and the keeper, with nothing left to reap, exits.
    SignalProcess(fSessionManagerHandle, SIGTERM);
    // A frozen daemon takes its SIGTERM only once it goes on.
    SignalProcess(fDaemonHandle, SIGCONT);
    SignalProcess(fDaemonHandle, SIGTERM);
    int status = 0;
    auto deadline = Clock::now() + kStopTimeout;
    // 0 means that the keeper still runs, and it exits once everything below it has been reaped.
    while (waitpid(fKeeper, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            // The negative pid addresses the whole process group that setsid gave the keeper.
            // SIGKILL cannot be held off, so the wait after it may block.
            kill(-fKeeper, SIGKILL);
            waitpid(fKeeper, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fKeeper = -1;
}

PipeWireServer::~PipeWireServer()
{
    // Comes first, because it signals through the handles closed below and because the daemons use
    // the folder removed at the end.
    Stop();
    for (int handle : {fDaemonHandle, fSessionManagerHandle}) {
        if (handle >= 0)
            close(handle);
    }
    // Goes backwards, so that if a name had been saved twice, its oldest value would be the one
    // left in place.
    for (auto it = fSaved.rbegin(); it != fSaved.rend(); ++it) {
        if (it->set)
            setenv(it->name.c_str(), it->value.c_str(), 1);
        else
            unsetenv(it->name.c_str());
    }
    // Taking an error code keeps remove_all from throwing file-system errors out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(fFolder, ignored);
}

std::map<std::string, std::string> PipeWireNodeProperties(const std::string& name)
{
    Session session;
    if (session.Core() == nullptr)
        return {};
    platform::PipeWireClient::Lock lock(session.Client());
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    // The result is empty when no daemon answers, when no node has the name, or when its
    // information does not arrive in time. If several nodes share the name, the first one listed
    // is used.
    std::vector<Global> globals = ListGlobals(session, &registry, &registryListener);
    std::map<std::string, std::string> props;
    for (const Global& global : globals) {
        auto found = global.props.find(PW_KEY_NODE_NAME);
        if (global.type != PW_TYPE_INTERFACE_Node || found == global.props.end() ||
            found->second != name)
            continue;
        // The registry announces only a selection of a node's properties; the full set comes with
        // the info event that follows binding.
        auto* node = static_cast<pw_node*>(
            pw_registry_bind(registry, global.id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        static const pw_node_events events = [] {
            pw_node_events e{};
            e.version = PW_VERSION_NODE_EVENTS;
            e.info = [](void* data, const pw_node_info* info) {
                *static_cast<std::map<std::string, std::string>*>(data) = ToMap(info->props);
            };
            return e;
        }();
        spa_hook nodeListener{};
        pw_node_add_listener(node, &nodeListener, &events, &props);
        session.Roundtrip();
        spa_hook_remove(&nodeListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node));
        break;
    }
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    return props;
}

// The hook becomes a link in the stream's listener list, so it must stay at one address while the
// listener is attached.
struct PipeWireMonitor::Hooks {
    spa_hook stream{};
};

PipeWireMonitor::PipeWireMonitor() : fHooks(std::make_unique<Hooks>()) {}

PipeWireMonitor::~PipeWireMonitor()
{
    Teardown();
}

bool PipeWireMonitor::Start(double seconds, std::string* whyNot, int rate)
{
    fRate = rate;
    size_t frames = static_cast<size_t>(seconds * rate);
    // Allocated in full here so that Process need not allocate. Two seconds at 48000 frames per
    // second with two channels make 96000 frames, 192000 floats; the vector's size then serves as
    // the recording's capacity.
    fSamples.assign(frames * PipeWireServer::kChannels, 0.0f);
    // Real-time where the system grants it, as the stream under test is,
    // so that the recording keeps up with a small quantum.
    auto client = platform::PipeWireClient::Connect("monitor", "client-rt.conf");
    if (client.IsError()) {
        *whyNot = "cannot connect the monitor: " + client.GetError().message;
        return false;
    }
    fClient = client.ReleaseValue();
    // Optional so that it can be released before the function ends.
    std::optional<platform::PipeWireClient::Lock> lock(std::in_place, *fClient);
    // No node latency of its own, so that the graph runs at the quantum the
    // stream under test asks for.
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                          PW_KEY_NODE_NAME, "orvalin_test_monitor", PW_KEY_TARGET_OBJECT,
                          PipeWireServer::kSinkName, PW_KEY_STREAM_CAPTURE_SINK, "true", nullptr);
    // The stream takes ownership of `props`, so they are not freed here.
    fStream = pw_stream_new(fClient->Core(), "monitor", props);
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
            if (state == PW_STREAM_STATE_ERROR)
                static_cast<PipeWireMonitor*>(data)->fFailed.store(true);
        };
        e.process = [](void* data) { static_cast<PipeWireMonitor*>(data)->Process(); };
        return e;
    }();
    pw_stream_add_listener(fStream, &fHooks->stream, &events, this);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = static_cast<uint32_t>(fRate);
    info.channels = PipeWireServer::kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    // The format description is built inside this array and `params` points into it, so the array
    // must live until the connect call has returned.
    uint8_t podBytes[1024];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, podBytes, sizeof(podBytes));
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // AUTOCONNECT leaves the linking to the session manager, MAP_BUFFERS gives Process memory it
    // can read, and RT_PROCESS calls Process straight from the real-time thread, where it must not
    // block.
    int res = pw_stream_connect(fStream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                             PW_STREAM_FLAG_MAP_BUFFERS |
                                                             PW_STREAM_FLAG_RT_PROCESS),
                                params, 1);
    // Released before the wait below, so that polling does not hold up the client's loop.
    lock.reset();
    if (res < 0) {
        *whyNot = std::string("cannot connect the monitor's stream: ") + spa_strerror(res);
        return false;
    }
    auto deadline = Clock::now() + std::chrono::seconds(5);
    // A count above 0 shows that the stream is linked and delivering, so sound played after Start
    // returns is not lost to a late link. After a failure the destructor closes what was opened.
    while (fCount.load(std::memory_order_acquire) == 0) {
        if (fFailed.load() || Clock::now() >= deadline) {
            *whyNot = "the monitor's stream delivered nothing";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void PipeWireMonitor::Process()
{
    pw_buffer* buffer = pw_stream_dequeue_buffer(fStream);
    if (buffer == nullptr)
        return;
    const spa_data& data = buffer->buffer->datas[0];
    if (data.data != nullptr && data.chunk != nullptr) {
        // Both values are kept within the mapped memory. With maxsize 8192, offset 4096 and size
        // 8192, the size becomes 4096 bytes, 1024 floats.
        uint32_t offset = std::min(data.chunk->offset, data.maxsize);
        uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
        size_t samples = size / sizeof(float);
        // Relaxed is enough, since this thread is the only one that writes the count.
        size_t count = fCount.load(std::memory_order_relaxed);
        // With room for 192000 floats, 191000 held and 2048 arriving, 1000 are taken and the
        // overflow flag is set.
        size_t take = std::min(samples, fSamples.size() - count);
        std::memcpy(fSamples.data() + count, static_cast<const uint8_t*>(data.data) + offset,
                    take * sizeof(float));
        if (take < samples)
            fOverflow.store(true, std::memory_order_relaxed);
        // Pairs with the acquire loads in Start and Stop: a thread that sees the new count also
        // sees the samples below it.
        fCount.store(count + take, std::memory_order_release);
    }
    // Runs for a buffer without data too, since the stream would run out if buffers were not
    // handed back.
    pw_stream_queue_buffer(fStream, buffer);
}

std::vector<float> PipeWireMonitor::Stop(double tail)
{
    // A tail of 0.5 seconds at 48000 frames per second and two channels asks for 48000 more floats
    // than are held now. If that exceeds the buffer, the overflow flag ends the wait; if the
    // stream stalls, the deadline does.
    size_t wanted = fCount.load(std::memory_order_acquire) +
        static_cast<size_t>(tail * fRate) * PipeWireServer::kChannels;
    auto deadline = Clock::now() + std::chrono::seconds(3);
    while (fCount.load(std::memory_order_acquire) < wanted && !fOverflow.load() &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Must come before the resize and the move, as Process writes straight into this vector's
    // memory.
    Teardown();
    // Cuts off the zeros that Start filled in and no recording replaced.
    fSamples.resize(fCount.load(std::memory_order_acquire));
    return std::move(fSamples);
}

void PipeWireMonitor::Teardown()
{
    if (fClient == nullptr)
        return;
    // The loop stops first, so that none of its callbacks runs while the stream is taken apart.
    // The stream goes next, because it was made on this client's core, and the client last. A null
    // fClient marks it all as done, which lets the destructor call this again after Stop.
    fClient->StopLoop();
    if (fStream != nullptr) {
        spa_hook_remove(&fHooks->stream);
        pw_stream_destroy(fStream);
        fStream = nullptr;
    }
    fClient.reset();
}
