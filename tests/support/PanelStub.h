#pragma once
// Stand-ins for a control panel's image that a supervisor launches: shell
// scripts that do what a panel would (report "shown" on the status socket,
// write to standard error, end) and leave what they saw in files beside
// themselves. A bounded poll waits for what the supervisor learns.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Eventually.h"
#include "TempDir.h"
#include "linux/PanelStatus.h"

class PanelStubs {
public:
    PanelStubs() : fDirectory(fTemp.Path().string()) {}

    const std::string& Directory() const { return fDirectory; }

    // An executable script `name` running `body` under /bin/sh; $HERE is
    // the stubs' directory.
    std::string Make(const std::string& name, const std::string& body) const
    {
        std::string path = fDirectory + "/" + name;
        std::ofstream(path) << "#!/bin/sh\nHERE='" << fDirectory << "'\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    // A panel that shows its window at once and then lives until ended;
    // it first writes its environment to $HERE/NAME.env.
    std::string Showing(const std::string& name) const
    {
        // Moved into place whole, for a reader that does not wait for
        // "shown".
        return Make(name,
                    "env > \"$HERE/" + name + ".tmp\"\nmv \"$HERE/" + name + ".tmp\" \"$HERE/" +
                        name + ".env\"\necho shown >&" +
                        std::to_string(platform::panel_status::kStatusFd) + "\nexec sleep 600");
    }

    // The contents of $HERE/`name`, empty when missing.
    std::string Read(const std::string& name) const
    {
        std::ifstream file(fDirectory + "/" + name);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    TempDir fTemp{"orvalin-stubs"};
    std::string fDirectory;
};
