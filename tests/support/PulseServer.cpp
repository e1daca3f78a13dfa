/*
 * Runs a PulseAudio server as a child process and ties its lifetime to one object. Start makes the
 * folder, forks the server through Launch, polls in WaitUntilReady, and changes this process's
 * environment last. The child's process ID is the shared state: Kill and a failed wait set it to
 * -1 once the child is reaped, which turns later signals into no-ops. The destructor undoes
 * whatever part of this was done, so it also cleans up after a failed start.
 */
#include "PulseServer.h"

#include "DaemonTools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Seconds that a server gets to come up on a busy machine.
constexpr auto kStartTimeout = std::chrono::seconds(15);

}  // namespace

bool PulseServer::Installed()
{
    return !FindProgram("pulseaudio").empty();
}

std::unique_ptr<PulseServer> PulseServer::Start(std::string* whyNot, int rate)
{
    std::unique_ptr<PulseServer> server(new PulseServer);
    char folder[] = "/tmp/orvalin-pulse-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        *whyNot = std::string("cannot make a folder: ") + std::strerror(errno);
        return nullptr;
    }
    server->fFolder = folder;
    server->fRate = rate;
    server->fAddress = "unix:" + server->fFolder + "/native";
    if (!server->Launch(whyNot) || !server->WaitUntilReady(whyNot))
        return nullptr;
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    const char* old = std::getenv("PULSE_SERVER");
    server->fHadServer = old != nullptr;
    server->fOldServer = old != nullptr ? old : "";
    setenv("PULSE_SERVER", server->fAddress.c_str(), 1);
    server->fEnvSet = true;
    return server;
}

// True means that the fork worked, not that the server runs: a failed chdir or exec shows up in
// WaitUntilReady as an early exit.
bool PulseServer::Launch(std::string* whyNot)
{
    std::string home = fFolder + "/home";
    std::string runtime = fFolder + "/runtime";
    std::string script = fFolder + "/server.pa";
    mkdir(home.c_str(), 0700);
    mkdir(runtime.c_str(), 0700);
    // The temporary stream closes at the end of this statement, so the script is complete before
    // the fork. The sink is loaded before the socket module, so a client that can connect finds
    // the sink there.
    std::ofstream(script) << "load-module module-null-sink sink_name=" << kSinkName
                          << " rate=" << fRate << " channels=" << kChannels
                          << " format=float32le norewinds=1\n"
                          << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                          << fFolder << "/native\n";
    std::string log = fFolder + "/log";
    fPid = fork();
    if (fPid < 0) {
        *whyNot = std::string("cannot fork: ") + std::strerror(errno);
        return false;
    }
    if (fPid == 0) {
        // From here to exec only the child's copy of the environment changes. It leaves through
        // _exit, which skips the parent's exit handlers and does not flush copied stdio buffers.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        unsetenv("PULSE_SERVER");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        if (in >= 0)
            dup2(in, STDIN_FILENO);
        if (chdir(fFolder.c_str()) != 0)
            _exit(126);
        // --system=false keeps a root user's server a per-user one.
        execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--system=false",
               "--exit-idle-time=-1", "--use-pid-file=no", "--high-priority=no", "--realtime=no",
               "--log-target=stderr", "-F", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return true;
}

bool PulseServer::WaitUntilReady(std::string* whyNot)
{
    std::string socketPath = fFolder + "/native";
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // An early exit ends the wait at once instead of after 15 seconds. This call also reaps
        // the child, so its ID must be forgotten: the system may give it to another process.
        if (waitpid(fPid, &status, WNOHANG) == fPid) {
            fPid = -1;
            *whyNot = "pulseaudio exited at start: " + ReadFile(fFolder + "/log");
            return false;
        }
        if (CanConnect(socketPath))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *whyNot = "pulseaudio did not come up: " + ReadFile(fFolder + "/log");
    return false;
}

// Returns after the child is reaped. SIGKILL also ends a frozen server.
void PulseServer::Kill()
{
    if (fPid <= 0)
        return;
    kill(fPid, SIGKILL);
    waitpid(fPid, nullptr, 0);
    fPid = -1;
}

void PulseServer::Freeze()
{
    if (fPid > 0)
        kill(fPid, SIGSTOP);
}

void PulseServer::Thaw()
{
    if (fPid > 0)
        kill(fPid, SIGCONT);
}

PulseServer::~PulseServer()
{
    if (fPid > 0) {
        // A frozen server takes its SIGTERM only once it goes on.
        kill(fPid, SIGCONT);
        kill(fPid, SIGTERM);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Zero means still running. Polling every 10 ms gives the server about 5 seconds to end
        // before SIGKILL.
        while (waitpid(fPid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(fPid, SIGKILL);
                waitpid(fPid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Separate from the process check, so the variable is restored after Kill too. A variable that
    // was set but empty comes back empty, not unset.
    if (fEnvSet) {
        if (fHadServer)
            setenv("PULSE_SERVER", fOldServer.c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }
    std::error_code ignored;
    // Runs after the server has ended, as its log and socket live here. The error code keeps a
    // failed removal from throwing out of the destructor.
    std::filesystem::remove_all(fFolder, ignored);
}
