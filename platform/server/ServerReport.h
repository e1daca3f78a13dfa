#pragma once
// The media server's own lines on standard error.

#include <optional>
#include <string>

#include "outputs/OutputNode.h"

namespace platform {

// One line per node at start-up: its ID, its name, the image it came from,
// and where its output goes.
std::string NodeLine(media_node_id id, const char* name, const std::string& image,
                     const std::string& output);

// The last line of a run: what reached the output, and where it went.
std::string SummaryLine(const OutputNode::Counters& counts, const std::string& where);

// The progress of an offline render, for a terminal: starts with a carriage
// return and ends without a newline. `total` is none for a render without
// an end.
std::string ProgressLine(double renderedSeconds, std::optional<double> totalSeconds, double speed);

}  // namespace platform
