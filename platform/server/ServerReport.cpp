#include "ServerReport.h"

#include <cinttypes>
#include <cstdio>

namespace platform {

std::string NodeLine(media_node_id id, const char* name, const std::string& image,
                     const std::string& output)
{
    return "media_server: node " + std::to_string(id) + " \"" + name + "\" from " + image +
           ", output to " + output;
}

std::string SummaryLine(const OutputNode::Counters& counts, const std::string& where)
{
    char line[256];
    std::snprintf(line, sizeof(line),
                  "media_server: %" PRIu64 " frames in %" PRIu64 " buffers, %" PRIu64
                  " late, to %s",
                  counts.frames, counts.buffers, counts.lateBuffers, where.c_str());
    return line;
}

std::string ProgressLine(double renderedSeconds, std::optional<double> totalSeconds,
                         double speed)
{
    char line[128];
    if (!totalSeconds || *totalSeconds <= 0) {
        std::snprintf(line, sizeof(line), "\r%10.1f s rendered, %.0fx real time", renderedSeconds,
                      speed);
        return line;
    }
    constexpr int kWidth = 30;
    double fraction = std::min(1.0, std::max(0.0, renderedSeconds / *totalSeconds));
    int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    std::snprintf(line, sizeof(line), "\r[%s] %3d%% %.1f / %.1f s, %.0fx real time", bar.c_str(),
                  static_cast<int>(fraction * 100), renderedSeconds, *totalSeconds, speed);
    return line;
}

}  // namespace platform
