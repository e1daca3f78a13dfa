#include "linux/PanelLauncher.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <typeinfo>

#include "kit/MediaAddOn.h"
#include "linux/AddOnImage.h"
#include "linux/PanelSupervisor.h"

namespace platform {

namespace {

std::string RealPath(const char* path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) != nullptr ? resolved : "";
}

}  // namespace

status_t LaunchControlPanel(const std::string& imagePath, media_node_id node)
{
    // Made once and never destroyed: its thread watches the panels for as
    // long as the process lives, and the panels end with it.
    static PanelSupervisor* supervisor = new PanelSupervisor();
    auto panel = supervisor->Start(PanelSupervisor::Launch{imagePath, node, std::nullopt, {}});
    return StatusOf(panel);
}

std::string ImagePathOfAddOn(const BMediaAddOn* addOn)
{
    if (addOn == nullptr)
        return "";
    std::string loaded = AddOnImage::PathOf(addOn->ImageID());
    if (!loaded.empty())
        return loaded;
    // The class's type_info lives in the image that defines the class, so
    // its address names that image even when no AddOnImage loaded it.
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(&typeid(*addOn), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
        return "";
    // The program itself has an empty name in the link map; dladdr would
    // answer its argv[0], which may be relative to another directory.
    if (map != nullptr && map->l_name != nullptr && map->l_name[0] == '\0')
        return RealPath("/proc/self/exe");
    return info.dli_fname != nullptr ? RealPath(info.dli_fname) : "";
}

}  // namespace platform
