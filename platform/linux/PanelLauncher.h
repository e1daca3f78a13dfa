#pragma once
// Launching a node's control panel: the add-on image the node came from, run
// as a program with the one argument "node=<id>".

#include <string>

#include "kit/MediaDefs.h"

class BMediaAddOn;

namespace platform {

// Starts the program at `imagePath` with the arguments {imagePath,
// "node=<id>"} and this process's environment, through no shell, as a
// panel of this process's one PanelSupervisor: default signals, reaped by
// the supervisor's thread, ended with the process. Any thread; returns once
// the child runs the image. B_BAD_VALUE for a path that is not absolute,
// B_ENTRY_NOT_FOUND for a missing file, B_PERMISSION_DENIED for one that is
// not executable, B_BUSY when the node has its most panels open, B_ERROR
// when the process cannot be made.
ORVALIN_EXPORT status_t LaunchControlPanel(const std::string& imagePath, media_node_id node);

// The absolute path of the image that holds the code of `addOn`: the path
// AddOnImage loaded it from, else the shared object or program in which its
// class lives. Empty for a null add-on or when no image is found.
ORVALIN_EXPORT std::string ImagePathOfAddOn(const BMediaAddOn* addOn);

}  // namespace platform
