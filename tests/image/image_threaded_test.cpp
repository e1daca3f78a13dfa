// The built image in both of its roles: loaded by dlopen as an add-on whose
// node runs on a control thread of its own, and run as a program.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Trace.h"
#include "kit/MediaNode.h"
#include "linux/AddOnImage.h"
#include "linux/NodeRegistry.h"

namespace {

// Tests the built orvalin binary from outside, as a child process and through AddOnImage::Load in
// the test's own process. The child runs check exit code and error text. The load test follows one
// node from instantiation through registration, start and deletion, and reads the order of events
// from the captured trace. The last test gives Load paths that fail for three different reasons.
const std::string kImage = std::string(ORVALIN_BIN_DIR) + "/orvalin";

// Runs the image with `args`.
Finished RunImage(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{kImage};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv);
}

TEST(Image, RunAsAProgramWithTheWrongArgumentCountItRefusesToStart)
{
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"node=1", "extra"}}) {
        Finished result = RunImage(args);
        // The parent sees just the low eight bits of an exit status, so 255 is also how a returned
        // -1 arrives.
        EXPECT_EQ(result.exitCode, 255) << args.size();
        EXPECT_EQ(result.err, "Was not launched by Media Server.\n");
    }
}

TEST(Image, LoadsAsAnAddOnWhoseNodeRunsOnItsOwnThread)
{
    auto loaded = platform::AddOnImage::Load(kImage);
    ASSERT_FALSE(loaded.IsError()) << loaded.GetError().message;
    std::unique_ptr<platform::AddOnImage> image = loaded.ReleaseValue();
    BMediaAddOn* addOn = image->AddOn();
    EXPECT_EQ(addOn->ImageID(), image->ID());
    ASSERT_EQ(addOn->CountFlavors(), 1);
    const flavor_info* flavor = nullptr;
    ASSERT_EQ(addOn->GetFlavorAt(0, &flavor), B_OK);
    EXPECT_STREQ(flavor->name, "Orvalin");

    // Capture starts before the node exists, or the constructor's line, which must come first,
    // would be lost.
    TraceCapture trace;
    BMediaNode* node = addOn->InstantiateNodeFor(flavor, nullptr, nullptr);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(platform::NodeRegistry::Register(node), B_OK);
    EXPECT_EQ(platform::NodeRegistry::Find(node->ID()), node);

    // A control message reaches the node on its control thread.
    ASSERT_EQ(platform::StartNode(node->Node(), 0), B_OK);
    ASSERT_EQ(platform::SyncWithNode(node->Node()), B_OK);
    // Read before the delete, because the lookup afterwards still needs the ID.
    media_node_id id = node->ID();
    delete node;
    std::string lines = trace.Take();
    EXPECT_EQ(platform::NodeRegistry::Find(id), nullptr);

    // rfind with position 0 can match just at the start, so this is a prefix test and more lines
    // may follow these two.
    EXPECT_EQ(lines.rfind("OrvalinNode::OrvalinNode()\nOrvalinNode::HandleMessage()\n", 0), 0u)
        << lines;
    // The destructor's line is the last: its control thread stopped first.
    const std::string last = "OrvalinNode::~OrvalinNode()\n";
    // With a shorter trace the subtraction below would wrap around and substr would throw.
    ASSERT_GE(lines.size(), last.size());
    EXPECT_EQ(lines.substr(lines.size() - last.size()), last) << lines;
}

TEST(Image, LoadingRefusesWhatIsNoAddOnWithAClearError)
{
    std::string text = testing::TempDir() + "/not-an-image.txt";
    // The temporary stream closes at the end of this statement, so the text is written out before
    // Load opens the file.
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
