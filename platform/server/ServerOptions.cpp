#include "server/ServerOptions.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "linux/LibraryDir.h"

namespace platform {

namespace {

constexpr const char* kProgram = "media_server";
constexpr const char* kImageName = "orvalin";
// A frame of 32 channels at 4 bytes a sample is 128 bytes, so at this limit a buffer of
// kMaxBufferBytes still holds 8192 frames.
constexpr uint32 kMaxChannels = 32;
// 1 MiB, or 1048576 bytes. It bounds --buffer-bytes directly and --buffer-frames after division by
// the frame size.
constexpr uint32 kMaxBufferBytes = 1 << 20;
// The literals are joined at compile time, so ORVALIN_VERSION must be defined by the build as a
// string literal.
constexpr const char* kVersion = "media_server (Orvalin) " ORVALIN_VERSION;

struct RunModeEntry {
    const char* name;
    BMediaNode::run_mode mode;
};

// Read in both directions: ParseRunMode goes from name to mode, RunModeName from mode to name. The
// names are also written out in ParseRunMode's message and in the help of --run-mode, so a new
// entry needs those texts changed as well.
constexpr RunModeEntry kRunModes[] = {
    {"offline", BMediaNode::B_OFFLINE},
    {"decrease-precision", BMediaNode::B_DECREASE_PRECISION},
    {"increase-latency", BMediaNode::B_INCREASE_LATENCY},
    {"drop-data", BMediaNode::B_DROP_DATA},
    {"recording", BMediaNode::B_RECORDING},
};

// The raw text of each option whose value the checks below read.
struct RawOptions {
    std::string output;
    std::string sampleFormat;
    std::string runMode;
    std::string duration;
    std::string seconds;  // the older name of --duration
    long long rate = 0;
    long long channels = 0;
    // As typed, so that a number past 64 bits is shown as it was given.
    std::string bufferBytes;
    std::string bufferFrames;
    std::vector<std::string> settings;  // NAME=VALUE, as given
    bool noControl = false;
    bool listOutputs = false;
};

std::string Failure(const std::string& text)
{
    return std::string(kProgram) + ": " + text;
}

// A command line that cannot run, and the one line that says why.
Error Refusal(std::string message)
{
    return Error{B_BAD_VALUE, std::move(message)};
}

ErrorOr<void> ParseOutput(const std::string& text, OutputTarget* out)
{
    if (text == "null") {
        out->kind = OutputTarget::Kind::Null;
    } else if (text == "pulse") {
        out->kind = OutputTarget::Kind::Pulse;
    } else if (text.starts_with("pulse:") && text.size() > 6) {
        out->kind = OutputTarget::Kind::Pulse;
        out->target = text.substr(6);
    } else if (text == "pipewire") {
        out->kind = OutputTarget::Kind::PipeWire;
    } else if (text.starts_with("pipewire:") && text.size() > 9) {
        out->kind = OutputTarget::Kind::PipeWire;
        out->target = text.substr(9);
    } else if (ParseFileOutput(text, &out->file.type, &out->target)) {
        out->kind = OutputTarget::Kind::File;
        out->file.sample = DefaultSampleFormat(out->file.type);
    } else {
        return Refusal("--output takes FILE.wav (.rf64, .flac, .aiff, .caf, .raw), TYPE:FILE, - "
                       "(standard output), pipewire, pipewire:TARGET, pulse, pulse:SINK or null, "
                       "not '" +
                       text + "'");
    }
    return {};
}

ErrorOr<BMediaNode::run_mode> ParseRunMode(const std::string& text)
{
    for (const RunModeEntry& entry : kRunModes) {
        if (text == entry.name)
            return entry.mode;
    }
    return Refusal("--run-mode takes offline, decrease-precision, increase-latency, drop-data or "
                   "recording, not '" +
                   text + "'");
}

// Every option's bound is a whole number.
template <typename T>
std::string Number(T value)
{
    static_assert(std::is_integral_v<T>);
    return std::to_string(value);
}

// An error unless `value` lies in [low, high].
template <typename T>
ErrorOr<void> InRange(const char* option, T value, T low, T high, const char* unit)
{
    if (std::isfinite(static_cast<double>(value)) && value >= low && value <= high)
        return {};
    return Refusal(std::string(option) + " takes " + Number(low) + " to " + Number(high) + unit +
                   ", not " + Number(value));
}

// A count from `text` within [low, high]; the whole text must be its digits.
ErrorOr<uint32> CountInRange(const char* option, const std::string& text, uint32 low, uint32 high,
                             const std::string& unit)
{
    uint64 value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return Refusal(std::string(option) + " takes " + Number(low) + " to " + Number(high) +
                       unit + ", not " + text);
    return static_cast<uint32>(value);
}

// Each phase of the check reads the options given, checks them and fills
// `out`; the first problem, if any.
using CheckPhase = ErrorOr<void> (*)(const CLI::App& app, const RawOptions& raw,
                                     ServerOptions* out);

// Tells an option that was typed from one left at its initial value, which zero or an empty string
// alone could not. `name` must be one that Declare registers, because CLI11 throws for a name it
// doesn't know.
bool Given(const CLI::App& app, const char* name)
{
    return app.count(name) > 0;
}

// The sample format of a file output, and what the file's type can hold.
ErrorOr<void> CheckFileOutput(const CLI::App& app, const RawOptions& raw, OutputTarget* output)
{
    bool file =
        output->kind == OutputTarget::Kind::File || output->kind == OutputTarget::Kind::Default;
    if (Given(app, "--sample-format")) {
        std::optional<SampleFormat> sample = SampleFormatNamed(raw.sampleFormat);
        if (!sample)
            return Refusal("--sample-format takes f32, s16, s24 or s32, not '" + raw.sampleFormat +
                           "'");
        if (!file)
            return Refusal("--sample-format applies to a file output; the audio servers take f32");
        output->file.sample = *sample;
    }
    if (output->kind != OutputTarget::Kind::File)
        return {};
    TRY(CheckFileFormat(output->file));
    // libsndfile writes no WAV or RF64 to a pipe; the WAV stream on
    // standard output is written by the file sink itself.
    FileType type = output->file.type;
    if (output->ToStandardOutput() && type != FileType::Raw && type != FileType::Wav)
        return Refusal(std::string("standard output takes a WAV stream (-, wav:-) or raw samples "
                                   "(raw:-), not ") +
                       FileTypeName(type));
    return {};
}

ErrorOr<void> CheckOutput(const CLI::App& app, const RawOptions& raw, ServerOptions* out)
{
    OutputTarget& output = out->output;
    if (Given(app, "--output"))
        TRY(ParseOutput(raw.output, &output));
    TRY(CheckFileOutput(app, raw, &output));
    if (Given(app, "--trace") && out->trace.empty())
        return Refusal("--trace takes a file, - (standard output) or none");
    if (out->trace == "-" && output.ToStandardOutput())
        return Refusal("--trace - would mix the trace into the audio on standard output: give "
                       "--trace FILE or none, or leave it on standard error");
    return {};
}

// --duration, or --seconds, its older name, which takes the same forms.
// Every time of the stream is a 64-bit count of microseconds, and its frames
// a 64-bit count: a run longer than that is refused, not wrapped to nothing.
ErrorOr<void> CheckDuration(const CLI::App& app, const RawOptions& raw, ServerOptions* out)
{
    bool seconds = Given(app, "--seconds");
    if (!seconds && !Given(app, "--duration"))
        return {};
    out->duration = TRY(seconds ? ParseDuration(raw.seconds, "--seconds")
                                : ParseDuration(raw.duration, "--duration"));
    return {};
}

// What the output asks for in the connection: rate, channels, buffer size.
ErrorOr<void> CheckFormat(const CLI::App& app, const RawOptions& raw, ServerOptions* out)
{
    if (Given(app, "--rate")) {
        TRY(InRange<long long>("--rate", raw.rate, 1, kMaxRate, " frames per second"));
        out->rate = static_cast<uint32>(raw.rate);
    }
    if (Given(app, "--channels")) {
        TRY(InRange<long long>("--channels", raw.channels, 1, kMaxChannels, ""));
        out->channels = static_cast<uint32>(raw.channels);
    }
    if (Given(app, "--buffer-bytes")) {
        out->bufferBytes =
            TRY(CountInRange("--buffer-bytes", raw.bufferBytes, 4, kMaxBufferBytes, " bytes"));
        uint32 frameBytes = 4 * (out->channels == 0 ? 1 : out->channels);
        if (out->bufferBytes % frameBytes != 0)
            return Refusal("--buffer-bytes must hold whole frames of " + Number(frameBytes) +
                           " bytes, not " + raw.bufferBytes);
    }
    if (Given(app, "--buffer-frames")) {
        // Within the bytes that --buffer-bytes allows when the channel count
        // is known; else the output works the bytes out at the connection.
        uint32 frameBytes = 4 * (out->channels == 0 ? 1 : out->channels);
        std::string unit =
            out->channels == 0 ? " frames" : " frames of " + Number(out->channels) + " channels";
        out->bufferFrames = TRY(CountInRange("--buffer-frames", raw.bufferFrames, 1,
                                             kMaxBufferBytes / frameBytes, unit));
    }
    return {};
}

// Only the form NAME=VALUE: which names there are and what they take, only
// the nodes' webs know, and the server asks them once the nodes are made.
ErrorOr<void> CheckSettings(const CLI::App&, const RawOptions& raw, ServerOptions* out)
{
    for (const std::string& text : raw.settings) {
        size_t equals = text.find('=');
        if (equals == 0 || equals == std::string::npos || equals + 1 == text.size())
            return Refusal("--set takes NAME=VALUE, not '" + text + "'");
        out->settings.push_back({text.substr(0, equals), text.substr(equals + 1)});
    }
    return {};
}

ErrorOr<void> CheckRunMode(const CLI::App& app, const RawOptions& raw, ServerOptions* out)
{
    if (Given(app, "--run-mode")) {
        out->runMode = TRY(ParseRunMode(raw.runMode));
        if (out->offline && out->runMode != BMediaNode::B_OFFLINE)
            return Refusal("--offline runs the nodes in offline mode, not " + raw.runMode);
        out->offline = out->runMode == BMediaNode::B_OFFLINE;
    } else if (out->offline) {
        out->runMode = BMediaNode::B_OFFLINE;
    }
    // Offline, nothing else ends the render: without a duration it would
    // write until the disk is full.
    if (out->offline && !out->duration)
        return Refusal("an offline render needs a duration: give one with --duration (10s, 1:30, "
                       "441000f)");
    if (out->offline && out->output.kind == OutputTarget::Kind::Pulse)
        return Refusal("an offline render goes to a file or null output, not to pulse");
    if (out->offline && out->output.kind == OutputTarget::Kind::PipeWire)
        return Refusal("an offline render goes to a file or null output, not to pipewire");
    return {};
}

ErrorOr<void> CheckImages(const CLI::App&, const RawOptions&, ServerOptions* out)
{
    for (const std::string& image : out->images) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(image, error))
            return Error{B_ENTRY_NOT_FOUND, "no such image: " + image};
    }
    return {};
}

// The phases in the order their problems are reported; the run mode comes
// after the output, which it is checked against.
constexpr CheckPhase kCheckPhases[] = {CheckOutput,   CheckDuration, CheckFormat,
                                       CheckSettings, CheckRunMode,  CheckImages};

ErrorOr<void> Check(const CLI::App& app, const RawOptions& raw, ServerOptions* out)
{
    for (CheckPhase phase : kCheckPhases)
        TRY(phase(app, raw, out));
    return {};
}

void Declare(CLI::App& app, RawOptions& raw, ServerOptions& out)
{
    app.description(
        "Loads media add-on images, connects the first producer to an output and streams "
        "until told to stop.");
    app.add_option("IMAGE", out.images,
                   "Add-on images to load (default: the orvalin image, beside the server or in its "
                   "library folder)");
    app.add_option("--output", raw.output,
                   "A file by its extension (.wav: RF64 past 4 GiB; .rf64, .flac, .aiff, .caf, "
                   ".raw) or as TYPE:PATH (wav, rf64, flac, aiff, caf, raw); - for a WAV stream on "
                   "standard output; pipewire[:TARGET] (a PipeWire node's name or serial), "
                   "pulse[:SINK] (PulseAudio) or null; default: pipewire when its daemon "
                   "answers, else pulse when a server answers, else wav:orvalin.wav");
    app.add_option("--sample-format", raw.sampleFormat,
                   "Samples of a file output: f32 (default), s16, s24 or s32 (FLAC: s16 or s24, "
                   "default s24); integers are rounded and clipped at full scale");
    app.add_option("--trace", out.trace,
                   "Where the nodes' trace goes: FILE, - (standard output) or none (default: "
                   "standard output, or standard error when the audio goes there)");
    CLI::Option* duration =
        app.add_option("--duration", raw.duration,
                       "Stop after this much of the stream: seconds (90, 90s, 2.5), milliseconds "
                       "(1500ms), microseconds (250us), a clock time (1:30, 1:02:03.5) or frames "
                       "at the connection's rate (44100f); an offline render needs one (default: "
                       "at SIGINT or SIGTERM)")
            ->type_name("TIME");
    app.add_option("--seconds", raw.seconds, "The same as --duration")
        ->type_name("TIME")
        ->excludes(duration);
    app.add_flag("--offline", out.offline,
                 "Render as fast as possible, the nodes in offline mode (files and null only)");
    app.add_option("--rate", raw.rate, "Frames per second the output asks for");
    app.add_option("--channels", raw.channels, "Channels the output asks for");
    CLI::Option* bytes =
        app.add_option("--buffer-bytes", raw.bufferBytes, "Bytes per buffer the output asks for")
            ->type_name("BYTES");
    app.add_option("--buffer-frames", raw.bufferFrames,
                   "Frames per buffer the output asks for, instead: 4 bytes per sample, times "
                   "the channels")
        ->type_name("FRAMES")
        ->excludes(bytes);
    // One value each time, so that an image after it is not taken for one.
    app.add_option("--set", raw.settings,
                   "Set a parameter before the start on every node whose web has it, by its "
                   "name there (case ignored; spaces, hyphens and underscores alike) and "
                   "within its range or items; repeatable")
        ->type_name("NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    app.add_option("--run-mode", raw.runMode,
                   "offline, decrease-precision, increase-latency, drop-data or recording "
                   "(default: increase-latency, or offline with --offline)");
    app.add_option("--socket", out.socket,
                   "Unix-domain socket for control clients (default: $ORVALIN_MEDIA_SOCKET, "
                   "else one in the user's private runtime directory; an offline render "
                   "listens only on one given here)");
    app.add_flag("-q,--quiet", out.quiet,
                 "Say nothing but errors and losses: no trace (unless --trace is given), no "
                 "status line, no lines at the start or after a clean end");
    app.add_flag("--no-control", raw.noControl,
                 "Run without control clients: no socket, so another server may hold it");
    app.add_flag("--list-outputs", raw.listOutputs,
                 "List the outputs reachable now, one --output value a line with its "
                 "description, and exit");
}

}  // namespace

CommandLine ParseServerOptions(int argc, const char* const* argv, const std::string& defaultImage)
{
    CommandLine result;
    RawOptions raw;
    CLI::App app(kProgram, kProgram);
    Declare(app, raw, result.options);
    app.set_version_flag("--version", kVersion, "Print the version and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        result.action = CommandLine::Action::Help;
        result.text = app.help();
        return result;
    } catch (const CLI::CallForVersion&) {
        result.action = CommandLine::Action::Help;
        result.text = std::string(kVersion) + "\n";
        return result;
    } catch (const CLI::ParseError& error) {
        result.text = Failure(std::string(error.what()) + " (see --help)");
        return result;
    }
    result.options.control = !raw.noControl;
    if (raw.listOutputs) {
        result.action = CommandLine::Action::ListOutputs;
        return result;
    }
    if (result.options.images.empty())
        result.options.images.push_back(defaultImage);
    if (ErrorOr<void> checked = Check(app, raw, &result.options); checked.IsError()) {
        result.text = Failure(checked.GetError().message);
        return result;
    }
    result.action = CommandLine::Action::Run;
    return result;
}

std::string DefaultImagePath()
{
    // The build tree keeps the image in bin/ beside the server; an installed
    // tree keeps it with the platform's private libraries (lib/orvalin/).
    std::error_code error;
    std::string programDir = ProgramDir();
    if (!programDir.empty() && std::filesystem::exists(programDir + "/" + kImageName, error))
        return programDir + "/" + kImageName;
    return PlatformLibraryDir() + "/" + kImageName;
}

// Returns a pointer to a string literal, which the caller may keep and must not free. A mode
// outside the table gives "unknown".
const char* RunModeName(BMediaNode::run_mode mode)
{
    for (const RunModeEntry& entry : kRunModes) {
        if (entry.mode == mode)
            return entry.name;
    }
    return "unknown";
}

}  // namespace platform
