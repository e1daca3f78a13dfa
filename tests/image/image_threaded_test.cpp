// The built image in both of its roles: loaded by dlopen as an add-on whose
// node runs on a control thread of its own, and run as a program.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Trace.h"
#include "kit/MediaNode.h"
#include "linux/AddOnImage.h"
#include "linux/NodeRegistry.h"

// Exercises one built file in two ways: spawned as a child process judged by exit status and exact
// error text, and loaded into the test process, where its single flavor yields a node that is
// registered, started, synced and deleted. The in-process run is judged by the trace lines
// captured from before the node's construction until after its deletion. A last test covers paths
// that must fail to load.
extern char** environ;

namespace {

const std::string kImage = std::string(ORVALIN_BIN_DIR) + "/orvalin";

// `status` is the exit code, or -1000 when the child did not exit normally, a value outside the 0
// to 255 an exit code can take.
struct RunResult {
    int status;
    std::string err;
};

// Runs the image with `args`, collecting its standard error.
RunResult RunImage(const std::vector<std::string>& args)
{
    int pipeFDs[2];
    EXPECT_EQ(pipe(pipeFDs), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFDs[0]);
    std::vector<char*> argv{const_cast<char*>(kImage.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, kImage.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end before reading. While it stays open, read() never
    // reports end of file and the loop below would hang.
    close(pipeFDs[1]);
    std::string err;
    char buffer[512];
    ssize_t got;
    while ((got = read(pipeFDs[0], buffer, sizeof(buffer))) > 0)
        err.append(buffer, got);
    close(pipeFDs[0]);
    int status = 0;
    // Waiting comes after draining, since a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1000, err};
}

TEST(Image, RunAsAProgramWithTheWrongArgumentCountItRefusesToStart)
{
    // No argument and two arguments lie on either side of a single one.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"node=1", "extra"}}) {
        RunResult result = RunImage(args);
        EXPECT_EQ(result.status, 255) << args.size();
        EXPECT_EQ(result.err, "Was not launched by Media Server.\n");
    }
}

TEST(Image, LoadsAsAnAddOnWhoseNodeRunsOnItsOwnThread)
{
    auto loaded = platform::AddOnImage::Load(kImage);
    ASSERT_FALSE(loaded.IsError()) << loaded.GetError().message;
    // The image is held here until the test ends, so the node's code stays loaded through the
    // delete below.
    std::unique_ptr<platform::AddOnImage> image = loaded.ReleaseValue();
    BMediaAddOn* addOn = image->AddOn();
    EXPECT_EQ(addOn->ImageID(), image->ID());
    ASSERT_EQ(addOn->CountFlavors(), 1);
    const flavor_info* flavor = nullptr;
    ASSERT_EQ(addOn->GetFlavorAt(0, &flavor), B_OK);
    EXPECT_STREQ(flavor->name, "Orvalin");

    TraceCapture trace;
    BMediaNode* node = addOn->InstantiateNodeFor(flavor, nullptr, nullptr);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(platform::NodeRegistry::Register(node), B_OK);
    EXPECT_EQ(platform::NodeRegistry::Find(node->ID()), node);

    // A control message reaches the node on its control thread.
    ASSERT_EQ(platform::StartNode(node->Node(), 0), B_OK);
    ASSERT_EQ(platform::SyncWithNode(node->Node()), B_OK);
    // Saved now because the node is gone by the time the registry is asked for it again.
    media_node_id id = node->ID();
    delete node;
    std::string lines = trace.Take();
    EXPECT_EQ(platform::NodeRegistry::Find(id), nullptr);

    // Searching backwards from position 0 can match only at the start, so this is a prefix check;
    // lines between these two and the last are left open.
    EXPECT_EQ(lines.rfind("OrvalinNode::OrvalinNode()\nOrvalinNode::HandleMessage()\n", 0), 0u)
        << lines;
    // The destructor's line is the last: its control thread stopped first.
    const std::string last = "OrvalinNode::~OrvalinNode()\n";
    // Guards the unsigned subtraction below, which would wrap if the trace were shorter than the
    // expected line.
    ASSERT_GE(lines.size(), last.size());
    EXPECT_EQ(lines.substr(lines.size() - last.size()), last) << lines;
}

TEST(Image, LoadingRefusesWhatIsNoAddOnWithAClearError)
{
    std::string text = testing::TempDir() + "/not-an-image.txt";
    // The temporary stream closes at the end of this statement, so the text is on file before Load
    // opens it.
    std::ofstream(text) << "hello\n";
    std::string library = std::string(ORVALIN_BIN_DIR) + "/../lib/libmedia.so";
    struct Case {
        std::string path;
        status_t code;
        std::string says;
    } cases[] = {
        {"/nonexistent/orvalin", B_ENTRY_NOT_FOUND, "No such file or directory"},
        {text, B_NOT_AN_EXECUTABLE, "not an ELF image"},
        {library, B_MISSING_SYMBOL, "no make_media_addon entry"},
    };
    // Each error must carry the code, the path and the reason, so a failure can be told apart from
    // its message alone.
    for (const Case& c : cases) {
        auto loaded = platform::AddOnImage::Load(c.path);
        ASSERT_TRUE(loaded.IsError()) << c.path;
        EXPECT_EQ(loaded.GetError().code, c.code) << c.path;
        EXPECT_NE(loaded.GetError().message.find(c.path), std::string::npos);
        EXPECT_NE(loaded.GetError().message.find(c.says), std::string::npos)
            << loaded.GetError().message;
    }
}

}  // namespace
