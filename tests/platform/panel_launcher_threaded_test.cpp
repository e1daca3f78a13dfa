// Launching a control panel: the image run with exactly "node=<id>", the
// refusals before anything runs, and the image found for an add-on.

#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "OrvalinNode.h"
#include "PanelProbe.h"
#include "TempDir.h"
#include "Trace.h"
#include "kit/MediaAddOn.h"
#include "linux/PanelLauncher.h"

namespace {

// An add-on whose class lives in this test program.
class LocalAddOn : public BMediaAddOn {
public:
    // The add-on is given -1 instead of the id of a loaded image, so the path the last test but
    // one expects has to be found from the class itself.
    LocalAddOn() : BMediaAddOn(-1) {}
};

TEST(PanelLauncher, RunsTheImageWithTheNodeArgumentAlone)
{
    TempDir directory("orvalin-panel");
    PanelProbe probe(directory.Path());
    ASSERT_EQ(platform::LaunchControlPanel(probe.Path(), 42), B_OK);
    // The probe's whole record is compared, so a second launch or a further argument breaks the
    // match just as a wrong id would.
    EXPECT_EQ(probe.Launches(), probe.Path() + "|1|node=42\n");
}

TEST(PanelLauncher, RefusesWhatCannotRunBeforeStartingAnything)
{
    TempDir directory("orvalin-panel");
    std::string plain = directory / "plain";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // mode is changed and the path is tried.
    std::ofstream(plain) << "#!/bin/sh\n";
    // Mode 0644 has no execute bit for anyone, so this file exists but cannot be run, which sets
    // the B_PERMISSION_DENIED case apart from the missing one.
    chmod(plain.c_str(), 0644);
    struct Case {
        std::string path;
        status_t status;
    } cases[] = {
        {"", B_BAD_VALUE},
        {"panel.sh", B_BAD_VALUE},
        {directory / "missing", B_ENTRY_NOT_FOUND},
        {plain, B_PERMISSION_DENIED},
    };
    // A bare name such as "panel.sh" is a bad value, while an absolute path to nothing is a
    // missing entry.
    for (const Case& c : cases)
        EXPECT_EQ(platform::LaunchControlPanel(c.path, 1), c.status) << c.path;
}

TEST(PanelLauncher, FindsTheImageThatHoldsAnAddOnsClass)
{
    LocalAddOn addOn;
    char self[PATH_MAX];
    // /proc/self/exe is a symbolic link, and realpath resolves it to the program's own path,
    // writing up to PATH_MAX bytes into the buffer.
    ASSERT_NE(realpath("/proc/self/exe", self), nullptr);
    EXPECT_EQ(platform::ImagePathOfAddOn(&addOn), self);
    EXPECT_EQ(platform::ImagePathOfAddOn(nullptr), "");
}

TEST(PanelLauncher, ANodeThatNoAddOnMadeHasNoPanelToStart)
{
    TraceCapture quiet;
    OrvalinNode node(nullptr);
    EXPECT_EQ(node.StartControlPanel(nullptr), B_NOT_ALLOWED);
}

}  // namespace
