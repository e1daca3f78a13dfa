// The add-on and its one flavor.

#include <gtest/gtest.h>

#include <memory>

#include "OrvalinAddOn.h"
#include "OrvalinNode.h"
#include "Trace.h"
#include "kit/Message.h"

namespace {

// Each test makes its own add-on with make_media_addon and questions it through the BMediaAddOn
// interface, from the flavor record to the nodes it instantiates. Out arguments are loaded
// beforehand with recognizable values, so that one left alone can be told from one that was
// written. The made-up pointers among them are only compared, never followed.
TEST(AddOn, OffersOneFlavorOfAWildcardRawAudioProducer)
{
    std::unique_ptr<BMediaAddOn> addOn(make_media_addon(7));
    EXPECT_EQ(addOn->ImageID(), 7);
    const char* text = "untouched";
    EXPECT_EQ(addOn->InitCheck(&text), B_OK);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(addOn->CountFlavors(), 1);

    const flavor_info* info = nullptr;
    ASSERT_EQ(addOn->GetFlavorAt(0, &info), B_OK);
    EXPECT_STREQ(info->name, "Orvalin");
    EXPECT_STREQ(info->info, "This is Orvalin node");
    EXPECT_EQ(info->kinds, static_cast<uint64>(B_BUFFER_PRODUCER));
    EXPECT_EQ(info->flavor_flags, 0u);
    EXPECT_EQ(info->internal_id, 0);
    EXPECT_EQ(info->possible_count, 0);
    EXPECT_EQ(info->in_format_count, 0);
    EXPECT_EQ(info->in_formats, nullptr);
    EXPECT_EQ(info->out_format_count, 1);
    ASSERT_NE(info->out_formats, nullptr);
    EXPECT_EQ(info->out_formats->type, B_MEDIA_RAW_AUDIO);
    EXPECT_TRUE(info->out_formats->u.raw_audio == media_raw_audio_format::wildcard);
    for (uint32 word : info->_reserved_)
        EXPECT_EQ(word, 0u);

    // A second request gives the same record, and the first stays as it was.
    const flavor_info* again = nullptr;
    ASSERT_EQ(addOn->GetFlavorAt(0, &again), B_OK);
    EXPECT_EQ(again, info);
    EXPECT_STREQ(info->name, "Orvalin");
}

TEST(AddOn, RefusesEveryOtherFlavorIndexAndLeavesTheOutArgument)
{
    std::unique_ptr<BMediaAddOn> addOn(make_media_addon(1));
    // With a single flavor, 1 is the first index past the end; -1 would slip through a check of
    // the upper bound alone.
    for (int32 index : {1, -1, 2, 1000}) {
        const flavor_info* info = reinterpret_cast<const flavor_info*>(0x1);
        EXPECT_EQ(addOn->GetFlavorAt(index, &info), B_ERROR) << index;
        EXPECT_EQ(info, reinterpret_cast<const flavor_info*>(0x1));
    }
}

TEST(AddOn, InstantiatesAFreshNodeThatNamesItAndTouchesNoOutArgument)
{
    std::unique_ptr<BMediaAddOn> addOn(make_media_addon(1));
    BMessage config(1);
    status_t status = 12345;
    TraceCapture trace;
    std::unique_ptr<BMediaNode> a(addOn->InstantiateNodeFor(nullptr, &config, &status));
    std::unique_ptr<BMediaNode> b(addOn->InstantiateNodeFor(nullptr, nullptr, nullptr));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(dynamic_cast<OrvalinNode*>(a.get()), nullptr);
    EXPECT_EQ(status, 12345);
    // -5 differs from the 0 expected below, so the check proves that AddOn() wrote the ID, the
    // same 0 that the flavor record carries as internal_id.
    int32 id = -5;
    EXPECT_EQ(a->AddOn(&id), addOn.get());
    EXPECT_EQ(id, 0);
    // Both nodes are destroyed by hand, so that their destructors run before the trace is taken
    // and not after it, at the end of the scope.
    a.reset();
    b.reset();
    trace.Take();
}

TEST(AddOn, NeitherAsksForNorMakesAutoStartNodes)
{
    std::unique_ptr<BMediaAddOn> addOn(make_media_addon(1));
    EXPECT_FALSE(addOn->WantsAutoStart());
    BMediaNode* node = reinterpret_cast<BMediaNode*>(0x2);
    int32 id = 9;
    bool more = true;
    // B_OK does not mean that a node was made: all three out arguments keep their values.
    EXPECT_EQ(addOn->AutoStart(0, &node, &id, &more), B_OK);
    EXPECT_EQ(node, reinterpret_cast<BMediaNode*>(0x2));
    EXPECT_EQ(id, 9);
    EXPECT_TRUE(more);
    BMessage message;
    EXPECT_EQ(addOn->GetConfigurationFor(nullptr, &message), B_OK);
    EXPECT_EQ(message.what, 0u);
}

}  // namespace
