#include "server/MediaServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "ipc/RuntimeDir.h"
#include "kit/Controllable.h"
#include "kit/FrameTime.h"
#include "kit/MediaEventLooper.h"
#include "linux/Clock.h"
#include "linux/Connection.h"
#include "linux/ControllableProtocol.h"
#include "linux/FollowingTimeSource.h"
#include "linux/NodeRegistry.h"
#include "linux/Realtime.h"
#include "linux/StopRequest.h"
#include "outputs/AudioServers.h"
#include "outputs/FileSink.h"
#include "server/ParameterSettings.h"
#include "server/ServerReport.h"

namespace platform {

namespace {

constexpr const char* kDefaultWav = "orvalin.wav";
// Microseconds between two looks at an output that has no end descriptor.
constexpr bigtime_t kOutputLookInterval = 100000;
// Microseconds between two rewrites of a real-time run's status line.
constexpr bigtime_t kStatusInterval = 200000;
// How long past --seconds a real-time run waits for the output to finish.
constexpr bigtime_t kStopGrace = 1000000;
// Offline rounds between two looks at the signals and the terminal.
constexpr int kOfflineRoundsPerLook = 256;
constexpr bigtime_t kProgressInterval = 100000;
constexpr bigtime_t kOfflineFileBatch = 1000000;
// The ID that the time source following the device answers to.
constexpr media_node_id kDeviceClockID = 0x7fff0001;
// How long a real-time node gets to handle its stop, in microseconds, and
// how many events an offline node may handle before it reaches its stop.
constexpr bigtime_t kStopTimeout = 2000000;
constexpr int kStopEvents = 16;
// Microseconds beyond the latencies between the connection and the start.
constexpr bigtime_t kStartMargin = 20000;

// The server's lines are whole: each goes out in one write, so that a trace
// line on the same stream never lands inside one (standard error has no
// buffer).
void WriteLine(const std::string& line)
{
    std::string text = line + '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Seconds to the hundredth, as the summary line gives them.
std::string SecondsText(double seconds)
{
    char text[48];
    std::snprintf(text, sizeof(text), "%.2f s", seconds);
    return text;
}

}  // namespace

std::unique_ptr<AudioSink> MakeSink(const OutputTarget& output, bool offline, int standardOutput)
{
    switch (output.kind) {
    case OutputTarget::Kind::File:
        // An offline render writes a second of audio at a time.
        return std::make_unique<FileSink>(output.target, output.file,
                                          offline ? kOfflineFileBatch : 0, standardOutput);
    case OutputTarget::Kind::PipeWire:
    case OutputTarget::Kind::Pulse: {
        // Its Prepare says why, when the module cannot be loaded.
        auto servers = LoadAudioServers();
        if (!servers)
            return MakeFailedSink(servers.GetError());
        return output.kind == OutputTarget::Kind::PipeWire
            ? servers.Value()->MakePipeWireSink(output.target)
            : servers.Value()->MakePulseSink(output.target);
    }
    case OutputTarget::Kind::Null:
    case OutputTarget::Kind::Default:
        break;
    }
    return std::make_unique<NullSink>();
}

MediaServer::MediaServer(ServerOptions options) : fOptions(std::move(options)) {}

MediaServer::~MediaServer()
{
    ReleaseNodes();
}

int MediaServer::Run()
{
    int status = 1;
    if (SetUp()) {
        Stream();
        status = Finish();
    }
    // The trace of the nodes' end, relayed, is written before the exit.
    ReleaseNodes();
    fConsole.reset();
    return status;
}

bool MediaServer::SetUp()
{
    // Control panels that the server launches inherit its environment: this
    // sends them to the socket it listens on. Set while this is the only
    // thread, as setenv must be.
    if (!fOptions.socket.empty())
        setenv(ipc::kSocketPathVariable, fOptions.socket.c_str(), 1);
    fSignals = std::make_unique<SignalWatch>();
    if (!fSignals->IsValid()) {
        Fail("cannot watch for SIGINT and SIGTERM");
        return false;
    }
    // Signals are read on a thread of their own from here on, the probes
    // of the audio servers included, unless the render's own looks between
    // buffers are all that waits for them.
    if (!fOptions.offline || WritesMayWait())
        fSignals->Start();
    if (!ChooseOutput())
        return false;
    // A real-time run's threads must keep pace with the device whatever
    // else runs; an offline render waits for nobody. Asked for before the
    // nodes' threads start, and said only once the settings are known good,
    // so that a run that fails on one says nothing but why.
    std::optional<realtime::Outcome> scheduling;
    if (!fOptions.offline)
        scheduling = realtime::EnableForControlThreads();
    // The settings are checked against the nodes' webs before anything is
    // shown, listened on or written.
    if (!LoadImages() || !InstantiateNodes() || !ResolveSettings())
        return false;
    if (scheduling && !scheduling->granted)
        Inform("media_server: real-time scheduling not granted (" + scheduling->why +
               "): the nodes run at normal priority");
    if (!MakeOutput() || !Listen())
        return false;
    ShowNodes();
    return Configure() && Connect();
}

int MediaServer::Finish()
{
    StopListening();
    // Looked at before the stop, which ends the output either way.
    bool cutShort = fOptions.offline && fSignals->Signal() != 0 && !fOutput->Finished();
    double rate = fOutput->FrameRate() > 0 ? fOutput->FrameRate() : 1;
    Stop();
    std::optional<Error> failure = fOutput->Failure();
    OutputNode::Counters counts = fOutput->Counts();
    // A reader that closes its pipe ends the output, and the run with it, as
    // does a stop while the pipe's reader takes nothing: the summary counts
    // what the sink wrote, not what it was handed.
    if (failure && (failure->code == kOutputClosed || failure->code == kOutputStopped)) {
        Say("media_server: " + failure->message);
        if (auto* file = dynamic_cast<FileSink*>(fSink.get()))
            counts.frames = std::min(counts.frames, file->FramesWritten());
        failure.reset();
    }
    // What was written before a failure is said before it; a quiet run
    // says the summary only of a run that failed or lost something.
    if (failure || !counts.NothingLost())
        Say(SummaryLine(counts, fSink->Describe()));
    else
        Inform(SummaryLine(counts, fSink->Describe()));
    if (failure)
        return Fail(failure->message);
    ReleaseNodes();
    int status = 0;
    // An offline render waits for every buffer: one that lost anything went
    // wrong, and its output is not the whole stream.
    if (fOptions.offline && !counts.NothingLost()) {
        Say("media_server: the offline render lost audio: " + fSink->Describe() +
            " is not the whole stream");
        status = 1;
    }
    // A render that a signal cut short is not the render asked for, however
    // whole the file is up to where it stopped.
    if (cutShort && fOptions.duration) {
        Say(std::string("media_server: stopped by ") + stop::SignalName(fSignals->Signal()) +
            " after " + SecondsText(static_cast<double>(counts.frames) / rate) + " of " +
            SecondsText(fOptions.duration->SecondsAt(rate)) + ": " + fSink->Describe() +
            " holds only that");
        status = 1;
    }
    if (!TraceWritten())
        status = 1;
    return status;
}

// The trace went where it was sent, every line of it: a trace that could not
// be written is said once, at the end.
bool MediaServer::TraceWritten()
{
    // As RouteTrace sends it: --quiet without --trace sends it nowhere.
    std::string where = fOptions.trace.empty() && fOptions.quiet ? "none" : fOptions.trace;
    if (where == "none")
        return true;
    if (where.empty())
        where = fOptions.output.ToStandardOutput() ? "standard error" : "standard output";
    else if (where == "-")
        where = "standard output";
    std::string why;
    if (fOptions.standardOutputClosed && where == "standard output")
        why = "it is closed";
    else if (std::fflush(stdout) != 0)
        why = std::strerror(errno);
    else if (std::ferror(stdout))
        // The trace is line-buffered: the failed write's errno is gone, and
        // a trace already cut gets one more line to find it again.
        why = write(STDOUT_FILENO, "\n", 1) < 0 ? std::strerror(errno) : "a write failed";
    if (why.empty())
        return true;
    Say("media_server: cannot write the trace to " + where + ": " + why);
    return false;
}

void MediaServer::Say(const std::string& line)
{
    if (fConsole)
        fConsole->Line(line);
    else
        WriteLine(line);
}

void MediaServer::Inform(const std::string& line)
{
    if (!fOptions.quiet)
        Say(line);
}

int MediaServer::Fail(const std::string& message)
{
    Say("media_server: " + message);
    // The output node goes first: it may still be writing to the sink.
    ReleaseNodes();
    if (fSink)
        fSink->Discard();
    return 1;
}

bool MediaServer::ChooseOutput()
{
    OutputTarget& output = fOptions.output;
    if (output.kind == OutputTarget::Kind::Default)
        ChooseDefaultOutput();
    int standardOutput = -1;
    if (output.ToStandardOutput() && fOptions.standardOutputClosed) {
        Fail("cannot write to standard output: it is closed");
        return false;
    }
    if (output.ToStandardOutput()) {
        // The audio keeps the real standard output; the images, loaded
        // after this, print their trace onto what fd 1 becomes.
        standardOutput = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (standardOutput < 0) {
            Fail(std::string("cannot write to standard output: ") + std::strerror(errno));
            return false;
        }
    }
    fSink = MakeSink(output, fOptions.offline, standardOutput);
    if (!RouteTrace())
        return false;
    if (ErrorOr<void> prepared = fSink->Prepare(); prepared.IsError()) {
        Fail(prepared.GetError().message);
        return false;
    }
    // Without --rate, an audio server's stream runs at its device's rate,
    // so that the server has nothing to resample; files and null keep the
    // producer's own, as does a device whose rate is past what a run takes.
    if (fOptions.rate == 0 && fSink->DeviceRate() <= kMaxRate)
        fOptions.rate = fSink->DeviceRate();
    bool terminal = !fOptions.quiet && isatty(STDERR_FILENO);
    fProgress = fOptions.offline && terminal;
    fStatus = !fOptions.offline && terminal;
    // The status line and a trace on the same terminal go through one
    // writer; without the relay the trace still reaches the terminal.
    if (fStatus) {
        fConsole = std::make_unique<Console>(stderr);
        if (Console::SharesTerminalWithTrace(stderr))
            fConsole->RelayTrace();
    }
    return true;
}

// PipeWire's daemon when it answers, then a PulseAudio server (PipeWire's
// own pulse service among them, when its native protocol is not reachable),
// then a WAV file; an offline render always writes the file.
void MediaServer::ChooseDefaultOutput()
{
    OutputTarget& output = fOptions.output;
    std::string why;
    if (!fOptions.offline) {
        auto servers = LoadAudioServers();
        if (!servers) {
            why = " and " + servers.GetError().message;
        } else if (std::string version = servers.Value()->PipeWireVersion(); !version.empty()) {
            output.kind = OutputTarget::Kind::PipeWire;
            Inform("media_server: no --output given: playing through the PipeWire daemon (" +
                   version + ")");
            return;
        } else if (std::string server = servers.Value()->PulseName(); !server.empty()) {
            output.kind = OutputTarget::Kind::Pulse;
            Inform("media_server: no --output given: playing through the PulseAudio server (" +
                   server + ")");
            return;
        } else {
            why = " and no PipeWire daemon or PulseAudio server answers";
        }
    }
    output.kind = OutputTarget::Kind::File;
    output.file.type = FileType::Wav;
    output.target = kDefaultWav;
    Inform("media_server: no --output given" + why + ": writing wav:" + kDefaultWav);
}

namespace {

// A write to it ends without anyone reading: a regular file (`path` that
// is none yet becomes one) or /dev/null.
bool EndsOnItsOwn(const struct stat& status)
{
    return S_ISREG(status.st_mode) ||
        (S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 && minor(status.st_rdev) == 3);
}

bool PathEndsOnItsOwn(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return errno == ENOENT;
    return EndsOnItsOwn(status);
}

bool DescriptorEndsOnItsOwn(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 && EndsOnItsOwn(status);
}

}  // namespace

// An offline render whose audio, trace and lines all go to null, regular
// files or /dev/null waits on nothing outside itself: each write ends, and
// no wait polls for a stop. A pipe, a terminal or a device can keep a write
// waiting, inside libsndfile or stdio too, where only a second signal ends
// the process.
bool MediaServer::WritesMayWait() const
{
    const OutputTarget& output = fOptions.output;
    bool audio = output.kind == OutputTarget::Kind::Null ||
        (output.kind == OutputTarget::Kind::File && !output.ToStandardOutput() &&
         PathEndsOnItsOwn(output.target));
    const std::string& trace = fOptions.trace;
    bool traced = trace == "none" || (fOptions.quiet && trace.empty()) ||
        (trace != "-" && !trace.empty() ? PathEndsOnItsOwn(trace)
                                        : DescriptorEndsOnItsOwn(STDOUT_FILENO));
    return !(audio && traced && DescriptorEndsOnItsOwn(STDERR_FILENO));
}

// Points fd 1, where the nodes print their trace, at --trace's choice:
// standard error when the audio goes to standard output and nothing else
// was asked for, nowhere when --quiet is.
bool MediaServer::RouteTrace()
{
    // Each trace line goes out whole, when its newline is written, so that
    // it never shares a line with the server's own on one stream.
    std::fflush(stdout);
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::string trace = fOptions.trace.empty() && fOptions.quiet ? "none" : fOptions.trace;
    if (trace == "-" || (trace.empty() && !fOptions.output.ToStandardOutput()))
        return true;
    if (trace.empty())
        return dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
    const char* path = trace == "none" ? "/dev/null" : trace.c_str();
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
        Fail("cannot write the trace to " + trace + ": " + std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return false;
    }
    close(fd);
    return true;
}

// A device with a clock of its own paces the stream: the nodes run on a
// time source that follows it. So does a reader of a pipe, by keeping the
// output's writes waiting: the time source holds while they wait.
// Everything else runs on the system's.
BTimeSource* MediaServer::Clock()
{
    bool device = fOptions.output.kind == OutputTarget::Kind::Pulse ||
        fOptions.output.kind == OutputTarget::Kind::PipeWire;
    bool reader = fSink && fSink->PacedByReader();
    if (!fClock && !fOptions.offline && (device || reader))
        fClock = std::make_unique<FollowingTimeSource>(kDeviceClockID);
    return fClock ? static_cast<BTimeSource*>(fClock.get()) : BTimeSource::System();
}

bool MediaServer::LoadImages()
{
    for (const std::string& path : fOptions.images) {
        auto image = AddOnImage::Load(path);
        if (!image) {
            Fail(image.GetError().message);
            return false;
        }
        fImages.push_back(image.ReleaseValue());
        // The images stay loaded until the process ends, which unmaps them.
        fImages.back()->KeepMapped();
    }
    return true;
}

// Flavor 0 of each image, registered: with a control thread in real time,
// stepped by this thread offline.
bool MediaServer::InstantiateNodes()
{
    for (const auto& image : fImages) {
        BMediaAddOn* addOn = image->AddOn();
        const flavor_info* flavor = nullptr;
        if (addOn->CountFlavors() < 1 || addOn->GetFlavorAt(0, &flavor) != B_OK ||
            flavor == nullptr) {
            Fail("the add-on in " + image->Path() + " offers no flavor");
            return false;
        }
        status_t status = B_OK;
        BMediaNode* node = addOn->InstantiateNodeFor(flavor, nullptr, &status);
        if (node == nullptr) {
            Fail("the add-on in " + image->Path() +
                 " made no node: " + status_text(status == B_OK ? B_ERROR : status));
            return false;
        }
        fNodes.push_back({node, image.get()});
        status = NodeRegistry::Register(node, {.stepped = fOptions.offline, .timeSource = Clock()});
        if (status != B_OK) {
            Fail("cannot register the node of " + image->Path() + ": " + status_text(status));
            return false;
        }
    }
    return true;
}

bool MediaServer::MakeOutput()
{
    OutputNode::Request request{static_cast<float>(fOptions.rate), fOptions.channels,
                                fOptions.bufferBytes, fOptions.bufferFrames};
    fOutput = std::make_unique<OutputNode>(*fSink, request);
    if (const std::optional<Duration>& duration = fOptions.duration) {
        if (duration->IsFrames())
            fOutput->SetDurationFrames(duration->count);
        else
            fOutput->SetDurationMicroseconds(duration->count);
    }
    fOutput->SetClock(fClock.get());
    if (fStatus)
        fOutput->MeterPeak();
    status_t status =
        NodeRegistry::Register(fOutput.get(), {.stepped = fOptions.offline, .timeSource = Clock()});
    if (status != B_OK) {
        Fail(std::string("cannot register the output: ") + status_text(status));
        return false;
    }
    return true;
}

void MediaServer::ShowNodes()
{
    // The first producer is the one that gets connected to the output.
    bool connected = false;
    for (const LoadedNode& loaded : fNodes) {
        bool producer = !connected && (loaded.node->Kinds() & B_BUFFER_PRODUCER) != 0;
        Inform(NodeLine(loaded.node->ID(), loaded.node->Name(), loaded.image->Path(),
                        producer ? fSink->Describe() : "nothing"));
        connected = connected || producer;
    }
    Inform(NodeLine(fOutput->ID(), fOutput->Name(), "the platform", fSink->Describe()));
}

// Each --set on every node whose web has a parameter of its name: a name
// that none has, or a value that a web refuses, ends the run here.
bool MediaServer::ResolveSettings()
{
    std::vector<const BParameterWeb*> webs;
    for (const LoadedNode& loaded : fNodes) {
        auto* controllable = dynamic_cast<BControllable*>(loaded.node);
        webs.push_back(controllable != nullptr ? controllable->Web() : nullptr);
    }
    auto changes = ResolveParameterSettings(fOptions.settings, webs);
    if (!changes) {
        Fail(changes.GetError().message);
        return false;
    }
    fChanges = changes.ReleaseValue();
    return true;
}

// Run modes and initial parameter values, as messages that each node
// handles before its start.
bool MediaServer::Configure()
{
    SetRunModeOf(fOutput->Node(), fOptions.runMode);
    for (const LoadedNode& loaded : fNodes)
        SetRunModeOf(loaded.node->Node(), fOptions.runMode);
    // An offline render starts at performance time 0; the changes come first.
    bigtime_t now = fOptions.offline ? 0 : BTimeSource::System()->Now();
    for (const ParameterChange& change : fChanges) {
        BMediaNode* node = fNodes[change.web].node;
        status_t status = SendSetParameter(node->Node(), change.id, now, change.value.data(),
                                           change.value.size());
        if (status != B_OK) {
            Fail("cannot set " + change.name + " on node " + std::to_string(node->ID()) + ": " +
                 status_text(status));
            return false;
        }
    }
    // Stepped nodes take their messages now, before the connection.
    if (fOptions.offline)
        PumpStepped();
    return true;
}

void MediaServer::PumpStepped()
{
    for (const LoadedNode& loaded : fNodes) {
        if (auto* looper = dynamic_cast<BMediaEventLooper*>(loaded.node))
            looper->DispatchPending(0);
    }
    fOutput->DispatchPending(0);
}

bool MediaServer::Connect()
{
    for (const LoadedNode& loaded : fNodes) {
        if ((loaded.node->Kinds() & B_BUFFER_PRODUCER) != 0) {
            fProducer = loaded.node;
            break;
        }
    }
    if (fProducer == nullptr) {
        Fail("no node of the loaded images produces buffers");
        return false;
    }
    // What the output asks for; what it leaves open the producer settles.
    media_format requested;
    requested.type = B_MEDIA_RAW_AUDIO;
    requested.u.raw_audio.frame_rate = static_cast<float>(fOptions.rate);
    requested.u.raw_audio.channel_count = fOptions.channels;
    requested.u.raw_audio.format = media_raw_audio_format::B_AUDIO_FLOAT;
    requested.u.raw_audio.buffer_size = fOptions.bufferBytes;

    std::string why;
    RequestOptions options;
    options.error = &why;
    status_t status = platform::Connect(fProducer->Node(), fOutput->Node(), requested,
                                        &fConnectedOutput, &fConnectedInput, options);
    if (status != B_OK) {
        fProducer = nullptr;
        if (std::optional<Error> failure = fOutput->Failure())
            Fail(failure->message);
        else
            Fail("cannot connect to the output: " + (why.empty() ? status_text(status) : why));
        return false;
    }
    fConnected = true;

    // One performance time for both, far enough ahead that the first buffer
    // is made and delivered before it: the producer works ahead by the
    // output's latency plus its own.
    bigtime_t start = 0;
    if (!fOptions.offline)
        start = SaturatingAdd(SaturatingAdd(Clock()->Now(), fSink->Latency()), kStartMargin);
    fStartTime = start;
    StartNode(fOutput->Node(), start);
    StartNode(fProducer->Node(), start);
    // The stream's first frame falls on this time: what a control client
    // needs to place a timed change in the output.
    Inform("media_server: streaming from performance time " + std::to_string(start) + " at " +
           std::to_string(static_cast<uint32>(fOutput->FrameRate())) + " frames/s");
    return true;
}

void MediaServer::Stream()
{
    if (fOptions.offline)
        StreamOffline();
    else
        StreamRealTime();
}

// The nodes run on their own threads; this one waits for a signal, the end
// of --seconds or a failed output.
void MediaServer::StreamRealTime()
{
    // The performance time past the stream's end at which the run stops
    // waiting for the output: on the stream's clock, so that a clock held
    // by a slow reader moves it as far as it delays the stream.
    bigtime_t end = B_INFINITE_TIMEOUT;
    if (const std::optional<Duration>& duration = fOptions.duration) {
        // The options keep a time within a bigtime_t of microseconds; frames
        // take the connection's rate. The sums saturate.
        bigtime_t run = duration->IsFrames()
            ? TimeOfSeconds(duration->SecondsAt(fOutput->FrameRate()))
            : static_cast<bigtime_t>(duration->count);
        end = SaturatingAdd(SaturatingAdd(fStartTime, run), kStopGrace);
    }
    // The first line waits one interval, so that the trace of the start
    // has reached the terminal before it.
    bigtime_t shownAt = clock::Monotonic();
    while (!fOutput->Finished() && !fOutput->Failed()) {
        bigtime_t now = clock::Monotonic();
        bigtime_t deadline = end == B_INFINITE_TIMEOUT ? end : Clock()->RealTimeFor(end, 0);
        if (fStatus && now - shownAt >= kStatusInterval) {
            ShowStatus();
            shownAt = now;
        }
        if (now >= deadline)
            break;
        // Asleep until something happens: the output's end, a signal, the
        // deadline or the next status line.
        bigtime_t wait = deadline == B_INFINITE_TIMEOUT ? B_INFINITE_TIMEOUT : deadline - now;
        if (fStatus)
            wait = std::min(wait, shownAt + kStatusInterval - now);
        // A held clock gives no deadline until it runs again, which nothing
        // here is told of: a look once a grace.
        if (end != B_INFINITE_TIMEOUT && deadline == B_INFINITE_TIMEOUT)
            wait = std::min(wait, kStopGrace);
        // Without the output's descriptor (the kernel gave none), a look now
        // and then.
        if (fOutput->EndDescriptor() < 0)
            wait = std::min(wait, kOutputLookInterval);
        if (fSignals->Wait(wait, fOutput->EndDescriptor()))
            break;
    }
    // The last figures stay on the terminal; every line after them starts
    // a line of its own.
    if (fStatus) {
        ShowStatus();
        fConsole->EndStatus();
    }
}

void MediaServer::ShowStatus()
{
    // The output notes a buffer's peak just before it counts the buffer's
    // frames, so a count and a peak taken together cover the same buffers
    // but for one caught between the two, whose peak ShownPeak keeps for
    // the rewrite that counts its frames.
    OutputNode::Counters counts = fOutput->Counts();
    float peak = fOutput->TakePeak();
    fConsole->Status(
        StatusText(FiguresOf(counts, fOutput->FrameRate(), fShownPeak.Next(counts.frames, peak))));
}

// Both nodes are stepped on this thread in turn: the producer makes one
// buffer, the output takes it. No thread waits on another, so no buffer
// costs a thread wake.
void MediaServer::StreamOffline()
{
    auto* producer = dynamic_cast<BMediaEventLooper*>(fProducer);
    bigtime_t startedAt = clock::Monotonic();
    bigtime_t shownAt = startedAt;
    for (int round = 1;; round++) {
        int32 handled = producer != nullptr ? producer->DispatchPending(1) : 0;
        // An output that writes each buffer as it is sent has only its other
        // messages to handle, and they can wait a few rounds.
        if (handled == 0 || round % kOfflineRoundsPerLook == 0 || !fOutput->ReadsDirectly())
            handled += fOutput->DispatchPending();
        if (fOutput->Finished() || fOutput->Failed())
            break;
        if (handled == 0) {
            // An offline producer always has its next buffer due: nothing
            // handled means the stream has ended.
            Say("media_server: the stream ended before its time");
            break;
        }
        if (round % kOfflineRoundsPerLook != 0)
            continue;
        if (fSignals->Wait(0))
            break;
        bigtime_t now = clock::Monotonic();
        if (fProgress && now - shownAt >= kProgressInterval) {
            ShowProgress(startedAt, false);
            shownAt = now;
        }
    }
    if (fProgress)
        ShowProgress(startedAt, true);
}

void MediaServer::ShowProgress(bigtime_t startedAt, bool last)
{
    float rate = fOutput->FrameRate();
    double rendered = rate > 0 ? static_cast<double>(fOutput->Counts().frames) / rate : 0;
    double wall = SecondsOfTime(static_cast<double>(clock::Monotonic() - startedAt));
    double speed = wall > 0 ? rendered / wall : 0;
    std::optional<double> total;
    if (fOptions.duration)
        total = fOptions.duration->SecondsAt(rate);
    std::fputs(ProgressLine(rendered, total, speed).c_str(), stderr);
    if (last)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

void MediaServer::Stop()
{
    if (fProducer == nullptr)
        return;
    // Each node handles its stop before anything is disconnected: the
    // producer sends nothing more, and its stop is in its trace.
    StopAndWait(fProducer);
    StopAndWait(fOutput.get());
    if (fConnected) {
        // The output's Disconnected flushes and closes the sink.
        std::string why;
        RequestOptions options;
        options.error = &why;
        if (platform::Disconnect(fConnectedOutput.source, fConnectedInput.destination, options) !=
            B_OK)
            Say("media_server: " + (why.empty() ? std::string("disconnecting failed") : why));
        fConnected = false;
    }
    if (fOptions.offline)
        PumpStepped();
}

void MediaServer::StopAndWait(BMediaNode* node)
{
    auto* looper = dynamic_cast<BMediaEventLooper*>(node);
    if (fOptions.offline) {
        // At performance time 0, before every buffer still queued, so that
        // the stop is the next event the node handles.
        StopNode(node->Node(), 0, false);
        for (int i = 0; i < kStopEvents; i++) {
            if (looper == nullptr || !looper->IsStarted())
                break;
            looper->DispatchPending(1);
        }
        return;
    }
    StopNode(node->Node(), 0, true);
    bigtime_t deadline = clock::Monotonic() + kStopTimeout;
    while (looper != nullptr && looper->IsStarted()) {
        bigtime_t left = deadline - clock::Monotonic();
        if (left <= 0) {
            Say("media_server: node " + std::to_string(node->ID()) + " did not stop within " +
                std::to_string(kStopTimeout / 1000) + " ms; disconnecting it all the same");
            return;
        }
        // The node's thread handles the stop message, then the stop event
        // it queues; the sync covers the first, the wait for the change of
        // run state the second.
        SyncWithNode(node->Node(), left);
        looper->WaitWhileStarted(deadline - clock::Monotonic());
    }
}

// The output first, then each node through Release, so that its destructor
// runs while its image is still loaded; then the images.
bool MediaServer::Listen()
{
    // An offline render takes no default socket, so that it runs beside a
    // live server; on a --socket given it listens as a live one does.
    if (!fOptions.control || (fOptions.offline && fOptions.socket.empty()))
        return true;
    // The stream does not need control clients: without a socket it runs
    // all the same, and says so. But a socket that another server answers
    // on would leave this one's stream beyond anyone's reach, while the
    // clients drive the other: that is refused.
    auto path = ipc::DefaultSocketPath(fOptions.socket.empty() ? nullptr : fOptions.socket.c_str());
    if (!path) {
        Inform("media_server: no control clients: " + path.GetError().message);
        return true;
    }
    fHandler = std::make_unique<ipc::MediaServerHandler>();
    for (const LoadedNode& loaded : fNodes)
        fHandler->AddNode(loaded.node->ID(), loaded.image->Path());
    fHandler->AddNode(fOutput->ID(), "");
    auto server = ipc::Server::Start(path.Value(), *fHandler);
    if (!server) {
        fHandler.reset();
        if (server.GetError().code == B_NAME_IN_USE) {
            Fail(server.GetError().message +
                 ": give this server another socket with --socket PATH, or run it without "
                 "control clients with --no-control");
            return false;
        }
        Inform("media_server: no control clients: " + server.GetError().message);
        return true;
    }
    fServer = server.ReleaseValue();
    fHandler->AttachServer(fServer.get());
    Inform("media_server: control clients connect to " + fServer->Path());
    return true;
}

// Clients go before the nodes do; the control panels before the clients,
// so that none of them sees its server vanish.
void MediaServer::StopListening()
{
    if (fHandler) {
        fHandler->EndControlPanels();
        fHandler->AttachServer(nullptr);
    }
    fServer.reset();
    if (fHandler) {
        for (const LoadedNode& loaded : fNodes)
            fHandler->RemoveNode(loaded.node->ID());
        if (fOutput)
            fHandler->RemoveNode(fOutput->ID());
    }
    fHandler.reset();
}

void MediaServer::ReleaseNodes()
{
    StopListening();
    fOutput.reset();
    for (LoadedNode& loaded : fNodes)
        loaded.node->Release();
    fNodes.clear();
    fImages.clear();
}

}  // namespace platform
