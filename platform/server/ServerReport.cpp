#include "server/ServerReport.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace platform {

namespace {

// "1 gap", "2 gaps".
std::string Counted(uint64 count, const char* noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

std::string NodeLine(media_node_id id, const char* name, const std::string& image,
                     const std::string& output)
{
    return "media_server: node " + std::to_string(id) + " \"" + name + "\" from " + image +
        ", output to " + output;
}

std::string SummaryLine(const OutputNode::Counters& counts, const std::string& where)
{
    char line[512];
    int length =
        std::snprintf(line, sizeof(line),
                      "media_server: %" PRIu64 " frames in %" PRIu64 " buffers, %" PRIu64 " late, ",
                      counts.frames, counts.buffers, counts.lateBuffers);
    std::string text(line, static_cast<size_t>(std::max(length, 0)));
    if (counts.NothingLost())
        return text + "nothing lost, to " + where;

    // The frames lost are the stream's that never reached the output, so
    // that those written and those lost make up the stream's duration. An
    // underrun of the audio server loses none of them: it plays silence
    // where the stream's next frames were not there yet, and they follow.
    text += "lost " + Counted(counts.missingFrames, "frame") + " in " +
        Counted(counts.gaps, "gap") + " in the stream";
    const SinkLosses& sink = counts.sink;
    if (sink.underruns > 0) {
        text += ", " + Counted(sink.underruns, "underrun") + " of the audio server (" +
            (sink.silentFrames > 0 ? Counted(sink.silentFrames, "frame") + " of silence"
                                   : std::string("silence of unreported length")) +
            ")";
    }
    return text + ", to " + where;
}

std::string ProgressLine(double renderedSeconds, std::optional<double> totalSeconds, double speed)
{
    char line[128];
    // Without a usable total there is no fraction to draw, and a zero would be a divisor below.
    if (!totalSeconds || *totalSeconds <= 0) {
        std::snprintf(line, sizeof(line), "\r%10.1f s rendered, %.0fx real time", renderedSeconds,
                      speed);
        return line;
    }
    constexpr int kWidth = 30;
    // Clamped to 0 to 1, as rendering past the total would otherwise make the count of '-'
    // negative. At 2.5 of 10 s, 7 of 30 places are filled and 25% is shown, both rounded down.
    double fraction = std::min(1.0, std::max(0.0, renderedSeconds / *totalSeconds));
    int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    // The leading carriage return, with no newline, lets each line overwrite the one before on a
    // terminal.
    std::snprintf(line, sizeof(line), "\r[%s] %3d%% %.1f / %.1f s, %.0fx real time", bar.c_str(),
                  static_cast<int>(fraction * 100), renderedSeconds, *totalSeconds, speed);
    return line;
}

}  // namespace platform
