// The parameter web: building and walking it, and its flattened form.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kit/ParameterWeb.h"

namespace {

// Turns a pointer into a position in its web. Two webs never share parameter objects, so links can
// be compared across them only by position. A pointer that is not in the web gives -1.
int32 IndexIn(const BParameterWeb& web, const BParameter* p)
{
    for (int32 i = 0; i < web.CountParameters(); i++) {
        if (web.ParameterAt(i) == p)
            return i;
    }
    return -1;
}

// Compares what all parameters have, then what the type adds; a null parameter adds nothing. A
// failed ASSERT leaves only this helper, so the calling test goes on with the next parameter.
void ExpectSameParameter(const BParameterWeb& a, const BParameter& pa, const BParameterWeb& b,
                         const BParameter& pb)
{
    SCOPED_TRACE(pa.Name());
    EXPECT_EQ(pa.Type(), pb.Type());
    EXPECT_EQ(pa.ID(), pb.ID());
    EXPECT_STREQ(pa.Name(), pb.Name());
    EXPECT_STREQ(pa.Kind(), pb.Kind());
    EXPECT_STREQ(pa.Unit(), pb.Unit());
    EXPECT_EQ(pa.MediaType(), pb.MediaType());
    EXPECT_EQ(pa.Flags(), pb.Flags());
    EXPECT_EQ(pa.CountChannels(), pb.CountChannels());
    EXPECT_STREQ(pa.Group()->Name(), pb.Group()->Name());
    // The counts must agree before the loop, or an index could run past the end of the shorter
    // list.
    ASSERT_EQ(pa.CountInputs(), pb.CountInputs());
    for (int32 i = 0; i < pa.CountInputs(); i++)
        EXPECT_EQ(IndexIn(a, pa.InputAt(i)), IndexIn(b, pb.InputAt(i)));
    ASSERT_EQ(pa.CountOutputs(), pb.CountOutputs());
    for (int32 i = 0; i < pa.CountOutputs(); i++)
        EXPECT_EQ(IndexIn(a, pa.OutputAt(i)), IndexIn(b, pb.OutputAt(i)));
    if (pa.Type() == BParameter::B_CONTINUOUS_PARAMETER) {
        auto& ca = static_cast<const BContinuousParameter&>(pa);
        auto& cb = static_cast<const BContinuousParameter&>(pb);
        // The floats are compared exactly, with no tolerance, since flattening should carry their
        // bits and not round them.
        EXPECT_EQ(ca.MinValue(), cb.MinValue());
        EXPECT_EQ(ca.MaxValue(), cb.MaxValue());
        EXPECT_EQ(ca.ValueStep(), cb.ValueStep());
        int32 ra, rb;
        float fa, fb, oa, ob;
        ca.GetResponse(&ra, &fa, &oa);
        cb.GetResponse(&rb, &fb, &ob);
        EXPECT_EQ(ra, rb);
        EXPECT_EQ(fa, fb);
        EXPECT_EQ(oa, ob);
    } else if (pa.Type() == BParameter::B_DISCRETE_PARAMETER) {
        auto& da = static_cast<const BDiscreteParameter&>(pa);
        auto& db = static_cast<const BDiscreteParameter&>(pb);
        ASSERT_EQ(da.CountItems(), db.CountItems());
        for (int32 i = 0; i < da.CountItems(); i++) {
            EXPECT_EQ(da.ItemValueAt(i), db.ItemValueAt(i));
            EXPECT_STREQ(da.ItemNameAt(i), db.ItemNameAt(i));
        }
    }
}

// Descends through the subgroups in step on both sides. The parameters are compared here by
// position only; ExpectSameWeb has already compared their contents in the web's own order.
void ExpectSameGroup(const BParameterWeb& a, const BParameterGroup& ga, const BParameterWeb& b,
                     const BParameterGroup& gb)
{
    SCOPED_TRACE(ga.Name());
    EXPECT_STREQ(ga.Name(), gb.Name());
    EXPECT_EQ(ga.Flags(), gb.Flags());
    // A rebuilt group must point to the web it was read into, not to the one it was flattened
    // from.
    EXPECT_EQ(gb.Web(), &b);
    ASSERT_EQ(ga.CountParameters(), gb.CountParameters());
    for (int32 i = 0; i < ga.CountParameters(); i++)
        EXPECT_EQ(IndexIn(a, ga.ParameterAt(i)), IndexIn(b, gb.ParameterAt(i)));
    ASSERT_EQ(ga.CountGroups(), gb.CountGroups());
    for (int32 i = 0; i < ga.CountGroups(); i++)
        ExpectSameGroup(a, *ga.GroupAt(i), b, *gb.GroupAt(i));
}

// Equal member for member: the groups and their order, every parameter in
// the web's order, and the links between them.
void ExpectSameWeb(const BParameterWeb& a, const BParameterWeb& b)
{
    EXPECT_EQ(a.Node(), b.Node());
    ASSERT_EQ(a.CountParameters(), b.CountParameters());
    for (int32 i = 0; i < a.CountParameters(); i++)
        ExpectSameParameter(a, *a.ParameterAt(i), b, *b.ParameterAt(i));
    ASSERT_EQ(a.CountGroups(), b.CountGroups());
    for (int32 i = 0; i < a.CountGroups(); i++)
        ExpectSameGroup(a, *a.GroupAt(i), b, *b.GroupAt(i));
}

// Asks for the size first and hands over a buffer of exactly that size, so each use also checks
// that FlattenedSize is enough. EXPECT is used because ASSERT cannot return from a function with a
// result.
std::vector<uint8> FlattenWeb(const BParameterWeb& web)
{
    std::vector<uint8> bytes(static_cast<size_t>(web.FlattenedSize()));
    EXPECT_EQ(web.Flatten(bytes.data(), static_cast<ssize_t>(bytes.size())), B_OK);
    return bytes;
}

// Hands the status back unjudged, as some tests want success and others a certain refusal.
status_t UnflattenInto(BParameterWeb& web, const std::vector<uint8>& bytes)
{
    return web.Unflatten(B_MEDIA_PARAMETER_WEB_TYPE, bytes.data(),
                         static_cast<ssize_t>(bytes.size()));
}

// Every feature of a web at once. The parameters are made out of tree order
// (p0 in A, p1 in B, p2 in A's subgroup), so the web's order and the tree's
// differ.
class RichWeb : public testing::Test {
protected:
    // The web's order is p0, p1, p2, at positions 0, 1 and 2, while a walk down the tree meets p0,
    // p2, p1. A flattened form that kept only the tree order would give the links the wrong
    // targets.
    void SetUp() override
    {
        web.SetNode(media_node{7, 42, static_cast<uint32>(B_CONTROLLABLE)});
        BParameterGroup* a = web.MakeGroup("A");
        a->SetFlags(B_HIDDEN_PARAMETER);
        p0 = a->MakeNullParameter(10, B_MEDIA_RAW_AUDIO, "In", B_WEB_PHYSICAL_INPUT);
        BParameterGroup* b = web.MakeGroup("B");
        p1 = b->MakeDiscreteParameter(11, B_MEDIA_NO_TYPE, "Mode", B_INPUT_MUX);
        // A negative item value shows whether the sign survives flattening.
        p1->AddItem(-1, "minus one");
        p1->AddItem(7, "");
        BParameterGroup* a1 = a->MakeGroup("A1");
        p2 = a1->MakeContinuousParameter(12, B_MEDIA_NO_TYPE, "Level", "vendor.custom", "dB",
                                         -60.0f, 6.0f, 0.5f);
        p2->SetResponse(BContinuousParameter::B_EXPONENTIAL, 2.5f, -1.0f);
        p2->SetChannelCount(2);
        p2->SetFlags(B_ADVANCED_PARAMETER);
        // The link between p0 and p2 is entered from both ends, the one from p2 to p1 from p2's
        // end only.
        p0->AddOutput(p2);
        p2->AddInput(p0);
        p2->AddOutput(p1);
    }

    BParameterWeb web;
    // Kept for comparing addresses and for changes in the tests; the fixture does not delete them.
    BNullParameter* p0 = nullptr;
    BDiscreteParameter* p1 = nullptr;
    BContinuousParameter* p2 = nullptr;
};

TEST_F(RichWeb, WalksGroupsAndParametersInTheOrderOfCreation)
{
    ASSERT_EQ(web.CountGroups(), 2);
    EXPECT_STREQ(web.GroupAt(0)->Name(), "A");
    EXPECT_STREQ(web.GroupAt(1)->Name(), "B");
    // An index past the end or below zero gives null, so a caller can walk until null without
    // asking for the count.
    EXPECT_EQ(web.GroupAt(2), nullptr);
    EXPECT_EQ(web.GroupAt(-1), nullptr);

    ASSERT_EQ(web.CountParameters(), 3);
    // These positions run over the whole web in order of creation, whatever group a parameter is
    // in: p1 in B comes before p2 in A1.
    EXPECT_EQ(web.ParameterAt(0), p0);
    EXPECT_EQ(web.ParameterAt(1), p1);
    EXPECT_EQ(web.ParameterAt(2), p2);
    EXPECT_EQ(web.ParameterAt(3), nullptr);

    // The way down by index and the way back up by Group() and Web() must agree.
    BParameterGroup* a1 = web.GroupAt(0)->GroupAt(0);
    EXPECT_EQ(a1->Group(), web.GroupAt(0));
    EXPECT_EQ(a1->Web(), &web);
    EXPECT_EQ(a1->ParameterAt(0), p2);
    EXPECT_EQ(p2->Group(), a1);
    EXPECT_EQ(p2->Web(), &web);

    EXPECT_EQ(p1->ItemValueAt(0), -1);
    EXPECT_STREQ(p1->ItemNameAt(0), "minus one");
    EXPECT_EQ(p1->ItemNameAt(2), nullptr);
    EXPECT_EQ(p2->InputAt(0), p0);
    EXPECT_EQ(p2->OutputAt(0), p1);
    EXPECT_EQ(p2->OutputAt(1), nullptr);
}

TEST_F(RichWeb, KindsAreThePlatformConstantsAndUnknownKindsKeepTheirText)
{
    // EXPECT_EQ on two char pointers compares addresses, and EXPECT_STREQ compares text. A known
    // kind must therefore be the constant itself, which lets callers compare kinds by pointer.
    EXPECT_EQ(p0->Kind(), B_WEB_PHYSICAL_INPUT);
    // The same text from another buffer still yields the constant.
    std::string gain = B_GAIN;
    BParameter* copy = web.GroupAt(1)->MakeNullParameter(13, B_MEDIA_NO_TYPE, "x", gain.c_str());
    EXPECT_EQ(copy->Kind(), B_GAIN);
    EXPECT_STREQ(p2->Kind(), "vendor.custom");
    // A null kind becomes the generic one, and a null name is accepted too.
    EXPECT_EQ(web.GroupAt(1)->MakeNullParameter(14, B_MEDIA_NO_TYPE, nullptr, nullptr)->Kind(),
              B_GENERIC);
}

// Checks the copy in two ways: by walking both webs, and by flattening the copy again. The second
// needs the same bytes, so it also notices a difference in a flattened field that the walk does
// not look at.
TEST_F(RichWeb, RoundTripThroughFlatteningGivesAnEqualWeb)
{
    std::vector<uint8> bytes = FlattenWeb(web);
    BParameterWeb copy;
    // Without a filled copy the comparisons below would dereference null parameters, so a failure
    // here ends the test.
    ASSERT_EQ(UnflattenInto(copy, bytes), B_OK);
    ExpectSameWeb(web, copy);
    // Known kinds come back as the constants themselves.
    EXPECT_EQ(copy.ParameterAt(0)->Kind(), B_WEB_PHYSICAL_INPUT);
    EXPECT_EQ(copy.ParameterAt(1)->Kind(), B_INPUT_MUX);
    EXPECT_EQ(FlattenWeb(copy), bytes);
}

// If the old contents stayed, the target would have three groups and four parameters instead of
// two and three, and the counts in ExpectSameWeb would differ.
TEST_F(RichWeb, UnflattenReplacesAnEarlierWeb)
{
    BParameterWeb other;
    other.MakeGroup("old")->MakeNullParameter(1, B_MEDIA_NO_TYPE, "old", B_GENERIC);
    ASSERT_EQ(UnflattenInto(other, FlattenWeb(web)), B_OK);
    ExpectSameWeb(web, other);
}

TEST_F(RichWeb, FlattenRefusesASmallBuffer)
{
    std::vector<uint8> bytes(static_cast<size_t>(web.FlattenedSize()));
    // One byte too few is enough for a refusal.
    EXPECT_EQ(web.Flatten(bytes.data(), static_cast<ssize_t>(bytes.size()) - 1), B_BAD_VALUE);
    // The claimed size is far more than this web needs, so only the null pointer can be the
    // reason.
    EXPECT_EQ(web.Flatten(nullptr, 1 << 20), B_BAD_VALUE);
}

// Every prefix of a valid web, and the web with a byte too many, is refused,
// and the refusal leaves the target web as it was.
TEST_F(RichWeb, UnflattenRefusesEveryTruncationAndTrailingBytes)
{
    std::vector<uint8> bytes = FlattenWeb(web);
    BParameterWeb target;
    target.MakeGroup("kept");
    // Starts at length 0 with a pointer that is not null, so even the empty input is bad data and
    // not a bad argument.
    for (size_t length = 0; length < bytes.size(); length++) {
        ASSERT_EQ(target.Unflatten(B_MEDIA_PARAMETER_WEB_TYPE, bytes.data(),
                                   static_cast<ssize_t>(length)),
                  B_BAD_DATA)
            << "length " << length;
    }
    // The web itself is whole here; the reader must also insist on having used up all bytes.
    bytes.push_back(0);
    EXPECT_EQ(UnflattenInto(target, bytes), B_BAD_DATA);
    // Looked at once, after all the refusals: a reader that cleared or filled the target before it
    // had checked everything would have lost "kept" or added to it.
    ASSERT_EQ(target.CountGroups(), 1);
    EXPECT_STREQ(target.GroupAt(0)->Name(), "kept");
    EXPECT_EQ(target.CountParameters(), 0);
}

TEST(ParameterWeb, UnflattenRefusesAnotherTypeCodeAndNoBuffer)
{
    BParameterWeb web;
    std::vector<uint8> bytes = FlattenWeb(web);
    // The bytes are a valid web, so the type code alone causes the refusal.
    EXPECT_EQ(web.Unflatten(0x12345678, bytes.data(), static_cast<ssize_t>(bytes.size())),
              B_BAD_TYPE);
    EXPECT_EQ(web.Unflatten(B_MEDIA_PARAMETER_WEB_TYPE, nullptr, 16), B_BAD_VALUE);
}

// A flattened link is a position in the web's own parameter list, and a parameter of another web
// has none there. The refused calls must leave no half-made link behind, hence the counts of zero.
TEST(ParameterWeb, LinksStayWithinOneWeb)
{
    BParameterWeb one, two;
    BParameter* a = one.MakeGroup("g")->MakeNullParameter(1, B_MEDIA_NO_TYPE, "a", B_GENERIC);
    BParameter* b = two.MakeGroup("g")->MakeNullParameter(2, B_MEDIA_NO_TYPE, "b", B_GENERIC);
    EXPECT_EQ(a->AddInput(b), B_BAD_VALUE);
    EXPECT_EQ(a->AddOutput(nullptr), B_BAD_VALUE);
    EXPECT_EQ(a->CountInputs(), 0);
    EXPECT_EQ(a->CountOutputs(), 0);
}

TEST(ParameterWeb, GroupsNestToTheLimitAndNoDeeper)
{
    BParameterWeb web;
    BParameterGroup* group = web.MakeGroup("1");
    // The group made by the web itself counts as depth 1, so the loop starts at 2 and ends with a
    // group at the limit.
    for (int32 depth = 2; depth <= kMaxGroupDepth; depth++) {
        group = group->MakeGroup(std::to_string(depth).c_str());
        ASSERT_NE(group, nullptr) << "depth " << depth;
    }
    // The limit must hold while building as well as while reading. A deeper web could otherwise be
    // flattened but never read back.
    EXPECT_EQ(group->MakeGroup("too deep"), nullptr);
    // Puts a parameter at the last level, so the round trip has something to lose there.
    group->MakeNullParameter(1, B_MEDIA_NO_TYPE, "deepest", B_GENERIC);

    BParameterWeb copy;
    ASSERT_EQ(UnflattenInto(copy, FlattenWeb(web)), B_OK);
    ExpectSameWeb(web, copy);
}

// Hand-made flattened webs, each valid but for one thing.
class LittleEndian {
public:
    // Writes the lowest byte first on any host: 0x01020304 becomes 04 03 02 01. Returns itself so
    // that fields can be chained in the order they are written.
    LittleEndian& U32(uint32 v)
    {
        for (int i = 0; i < 4; i++)
            bytes.push_back(static_cast<uint8>(v >> (8 * i)));
        return *this;
    }
    // Takes the length apart from the text so that the two can disagree, as when a length of
    // 0xfffffff0 stands before a single byte. No terminating zero is written.
    LittleEndian& Text(const std::string& s, uint32 length)
    {
        U32(length);
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    LittleEndian& Text(const std::string& s) { return Text(s, static_cast<uint32>(s.size())); }

    std::vector<uint8> bytes;
};

// The defaults describe a valid web with one group and one null parameter. Nothing here keeps the
// fields consistent: a count is written as it stands even when fewer records follow, which is how
// the cases break one rule at a time.
struct Shape {
    // Has no default, so it must be given; WebMagic supplies it.
    uint32 magic;
    uint32 version = 1;
    uint32 parameterCount = 1;
    uint32 groupCount = 1;
    std::string groupName = "g";
    uint32 groupNameLength = 1;
    uint32 parametersInGroup = 1;
    uint32 secondIndex = 1;  // index of the second parameter, when there are two
    int32 type = BParameter::B_NULL_PARAMETER;
    int32 channels = 1;
    uint32 inputCount = 0;
    uint32 inputIndex = 0;
    uint32 itemCount = 0;
    uint32 nesting = 0;  // subgroups, one inside the other, under the group
};

// Takes the magic from a web the kit has just flattened instead of repeating the number. The first
// byte is the lowest, the reverse of what U32 does.
uint32 WebMagic()
{
    BParameterWeb empty;
    std::vector<uint8> bytes = FlattenWeb(empty);
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
}

// Writes one parameter record: its index and type, some fixed fields, the channels and links, and
// at the end what the type adds. The order of the calls is the order of the format, so moving one
// breaks even the unchanged shape.
void EmitParameter(LittleEndian& out, const Shape& s, uint32 index)
{
    out.U32(index).U32(static_cast<uint32>(s.type)).U32(5).U32(static_cast<uint32>(-1));
    out.Text("p").Text("").Text("").U32(0).U32(static_cast<uint32>(s.channels));
    out.U32(s.inputCount);
    // Writes at most four links whatever the count says. A count of 0x40000000 would otherwise
    // need 4 GiB here. Multiplied by four bytes it wraps to 0 in 32 bits, so a reader that checks
    // the product in that width would find room for it.
    for (uint32 i = 0; i < s.inputCount && i < 4; i++)
        out.U32(s.inputIndex);
    out.U32(0);
    if (s.type == BParameter::B_CONTINUOUS_PARAMETER) {
        // Six words, as many as the range, step and response values compared in
        // ExpectSameParameter; as floats, zero bits are 0.
        for (int i = 0; i < 6; i++)
            out.U32(0);
    } else if (s.type == BParameter::B_DISCRETE_PARAMETER) {
        out.U32(s.itemCount);
        // From four items on only the count is written and no item follows, so a count of
        // 0xffffffff stands before too few bytes.
        if (s.itemCount < 4) {
            for (uint32 i = 0; i < s.itemCount; i++)
                out.U32(i).Text("i");
        }
    }
}

// The parameters sit in the outermost group; the nested ones are empty.
void EmitGroup(LittleEndian& out, const Shape& s, uint32 nesting, bool outermost)
{
    // A group is its name, a fixed word, its parameters and then its subgroups, each list led by
    // its count.
    out.Text(s.groupName, s.groupNameLength).U32(0);
    uint32 parameters = outermost ? s.parametersInGroup : 0;
    out.U32(parameters);
    // Writes at most two parameters, even for a count of 0x7fffffff. The first has index 0 and the
    // second the index the case chose.
    for (uint32 i = 0; i < parameters && i < 2; i++)
        EmitParameter(out, s, i == 0 ? 0 : s.secondIndex);
    // Each level has one subgroup until nesting runs out: a nesting of 2 gives the counts 1, 1 and
    // 0, which is three levels. This is why kMaxGroupDepth - 1 is still allowed and kMaxGroupDepth
    // is not.
    out.U32(nesting > 0 ? 1 : 0);
    if (nesting > 0)
        EmitGroup(out, s, nesting - 1, false);
}

std::vector<uint8> Emit(const Shape& s)
{
    LittleEndian out;
    // The header is the magic, the version, three words that no case changes, and the two counts.
    // Any group count above zero is followed by just one outermost group.
    out.U32(s.magic).U32(s.version).U32(2).U32(3).U32(0);
    out.U32(s.parameterCount).U32(s.groupCount);
    if (s.groupCount > 0)
        EmitGroup(out, s, s.nesting, true);
    return out.bytes;
}

TEST(ParameterWeb, UnflattenChecksEveryCountLengthAndIndex)
{
    // Each case changes a fresh valid shape. The allowed cases matter as much as the refusals:
    // they show that the hand-made form is right, so a refusal comes from the change and not from
    // a mistake in Emit.
    struct Case {
        const char* what;
        std::function<void(Shape&)> change;
        status_t expected;
    };
    const Case cases[] = {
        {"the unchanged shape", [](Shape&) {}, B_OK},
        {"a continuous parameter", [](Shape& s) { s.type = BParameter::B_CONTINUOUS_PARAMETER; },
         B_OK},
        {"two discrete items",
         [](Shape& s) {
             s.type = BParameter::B_DISCRETE_PARAMETER;
             s.itemCount = 2;
         },
         B_OK},
        {"a link to itself", [](Shape& s) { s.inputCount = 1; }, B_OK},
        {"groups nested to the limit", [](Shape& s) { s.nesting = kMaxGroupDepth - 1; }, B_OK},
        {"another magic", [](Shape& s) { s.magic ^= 1; }, B_BAD_DATA},
        {"another version", [](Shape& s) { s.version = 2; }, B_BAD_DATA},
        {"a parameter count beyond the bytes", [](Shape& s) { s.parameterCount = 0x10000000; },
         B_BAD_DATA},
        {"fewer parameters than counted", [](Shape& s) { s.parameterCount = 2; }, B_BAD_DATA},
        {"a group count beyond the bytes", [](Shape& s) { s.groupCount = 0xffffffff; }, B_BAD_DATA},
        {"a name longer than the bytes", [](Shape& s) { s.groupNameLength = 0xfffffff0; },
         B_BAD_DATA},
        {"a zero inside a text",
         [](Shape& s) {
             // The length is given to the constructor because a plain literal would end at the
             // zero and leave just "a". The written length matches the three bytes, so the zero
             // inside is the only fault.
             s.groupName = std::string("a\0b", 3);
             s.groupNameLength = 3;
         },
         B_BAD_DATA},
        {"a parameter count in a group beyond the bytes",
         [](Shape& s) { s.parametersInGroup = 0x7fffffff; }, B_BAD_DATA},
        {"an index twice",
         [](Shape& s) {
             // Both counts say two, but index 0 is filled twice and index 1 never.
             s.parameterCount = 2;
             s.parametersInGroup = 2;
             s.secondIndex = 0;
         },
         B_BAD_DATA},
        {"an index out of range",
         [](Shape& s) {
             // With two parameters the valid indices are 0 and 1, so 2 is the first one outside.
             s.parameterCount = 2;
             s.parametersInGroup = 2;
             s.secondIndex = 2;
         },
         B_BAD_DATA},
        {"an unknown parameter type", [](Shape& s) { s.type = 7; }, B_BAD_DATA},
        {"no channel", [](Shape& s) { s.channels = 0; }, B_BAD_DATA},
        {"a link out of range",
         [](Shape& s) {
             // The web has one parameter, so a link to index 0 is the allowed link to itself and 1
             // is the first index outside.
             s.inputCount = 1;
             s.inputIndex = 1;
         },
         B_BAD_DATA},
        {"a link count beyond the bytes", [](Shape& s) { s.inputCount = 0x40000000; }, B_BAD_DATA},
        {"an item count beyond the bytes",
         [](Shape& s) {
             s.type = BParameter::B_DISCRETE_PARAMETER;
             s.itemCount = 0xffffffff;
         },
         B_BAD_DATA},
        {"groups nested beyond the limit", [](Shape& s) { s.nesting = kMaxGroupDepth; },
         B_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The change comes after the magic is set, because the case of another magic flips a bit
        // of it.
        Shape shape{.magic = WebMagic()};
        c.change(shape);
        BParameterWeb web;
        EXPECT_EQ(UnflattenInto(web, Emit(shape)), c.expected);
    }
}

}  // namespace
