// The output and its format negotiation: enumeration, suggestions,
// proposals, the reservation of PrepareToConnect and its checks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Formats.h"
#include "NodeFixture.h"
#include "Trace.h"

namespace {

// A format no hook would hand back: every member set to something odd.
media_format Marked()
{
    // The audio members are filled in first and the type is changed to video afterwards, so the
    // result serves twice: as a marker that shows whether a call wrote to the format, and as a
    // proposal whose type is refused.
    media_format f = RawFloatFormat(12345.0f, 7, 777, B_MEDIA_BIG_ENDIAN);
    f.type = B_MEDIA_RAW_VIDEO;
    f.user_data_type = 0x1234;
    return f;
}

// The tests call the node's hooks directly and read or set its output through `access`. Each table
// loop that calls PrepareToConnect clears the reservation itself, because an accepted call leaves
// one behind.
class OutputTest : public NodeFixture {
protected:
    media_source Source() { return access->output().source; }
    // Only the port differs from the node's own source. The id is the same, so a check that
    // compared ids alone would let this one through.
    media_source Foreign() { return media_source(Source().port + 100, Source().id); }
    // Two different destinations, so that a refused second attempt that still overwrote the first
    // reservation would show. The tests only store and compare them.
    const media_destination first{4242, 1};
    const media_destination second{4343, 2};

    // PrepareToConnect on the test's thread, with its trace and results.
    struct Prepared {
        status_t status;
        std::string trace;
        media_source source;
        char name[B_MEDIA_NAME_LENGTH];
    };
    Prepared Prepare(const media_source& source, const media_destination& where,
                     media_format* format)
    {
        Prepared p{};
        // The fill has no zero byte in it. An untouched name still begins with 'x', and zeros
        // found after a successful call must have been written by that call, not left over from
        // the `{}` above.
        std::memset(p.name, 'x', sizeof(p.name));
        // The capture begins just before the call and is taken just after it, so the trace holds
        // nothing from the set-up or from an earlier reservation.
        TraceCapture trace;
        p.status = access->PrepareToConnect(source, where, format, &p.source, p.name);
        p.trace = trace.Take();
        return p;
    }
};

// The status alone decides what the format must hold afterwards: the preferred format on B_OK, the
// untouched marker on a refusal.
TEST_F(OutputTest, FormatSuggestionAnswersTheOneFormatForRawAudioAndTheWildcard)
{
    struct Case {
        media_type type;
        bool nullFormat;
        status_t status;
    } cases[] = {
        {B_MEDIA_RAW_AUDIO, false, B_OK},
        {B_MEDIA_UNKNOWN_TYPE, false, B_OK},
        {B_MEDIA_NO_TYPE, false, B_MEDIA_BAD_FORMAT},
        {B_MEDIA_RAW_VIDEO, false, B_MEDIA_BAD_FORMAT},
        {B_MEDIA_ENCODED_AUDIO, false, B_MEDIA_BAD_FORMAT},
        // The null test comes first, even for a type that would do.
        {B_MEDIA_RAW_AUDIO, true, B_BAD_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << (c.nullFormat ? " null" : ""));
        media_format format = Marked();
        TraceCapture trace;
        // The 99 is the requested quality; the expected answers are the same for all types
        // whatever it is. In the null row `format` is never handed over, so only the status and
        // the trace say something there.
        status_t status =
            access->FormatSuggestionRequested(c.type, 99, c.nullFormat ? nullptr : &format);
        EXPECT_EQ(trace.Take(), "OrvalinNode::FormatSuggestionRequested()\n");
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(format == (c.status == B_OK ? access->preferredFormat() : Marked()));
    }
}

// Unlike a suggestion, a refused proposal still has its format overwritten. The caller can
// therefore read the node's own format from a B_MEDIA_BAD_FORMAT answer, but not from a
// B_MEDIA_BAD_SOURCE one.
TEST_F(OutputTest, FormatProposalAlwaysAnswersThePreferredFormatFromTheRightSource)
{
    struct Case {
        const char* name;
        bool foreign;
        media_format proposal;
        status_t status;
        const char* tail;
    } cases[] = {
        {"48 kHz mono", false, RawFloatFormat(48000.0f, 1, 4096), B_OK, ""},
        {"wildcard type", false,
         [] {
             media_format f;
             f.type = B_MEDIA_UNKNOWN_TYPE;
             return f;
         }(),
         B_OK, ""},
        {"no type", false, media_format(), B_MEDIA_BAD_FORMAT, "\treturning B_MEDIA_BAD_FORMAT\n"},
        {"video", false, Marked(), B_MEDIA_BAD_FORMAT, "\treturning B_MEDIA_BAD_FORMAT\n"},
        {"foreign source", true, RawFloatFormat(44100.0f, 2, 0), B_MEDIA_BAD_SOURCE,
         "\treturning B_MEDIA_BAD_SOURCE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook writes into its argument, so it gets a copy; `c.proposal` stays as the value to
        // compare with.
        media_format format = c.proposal;
        TraceCapture trace;
        status_t status = access->FormatProposal(c.foreign ? Foreign() : Source(), &format);
        EXPECT_EQ(trace.Take(), std::string("OrvalinNode::FormatProposal()\n") + c.tail);
        EXPECT_EQ(status, c.status);
        // Only a foreign source leaves the caller's format alone; a refused
        // type still gets the node's own format back.
        if (c.foreign)
            EXPECT_TRUE(format == c.proposal);
        else
            EXPECT_TRUE(format == access->preferredFormat());
    }
    // Accepted proposals reserve nothing: after the whole table the output still has no
    // destination.
    EXPECT_EQ(access->output().destination, media_destination::null);
}

TEST_F(OutputTest, PrepareToConnectRunsItsChecksInOrderAndLeavesAllAloneOnRefusal)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Rate, channels and size are all acceptable here, so only the sample format can cause the
    // refusal.
    media_format shortSamples = RawFloatFormat(44100.0f, 2, 2048);
    shortSamples.u.raw_audio.format = media_raw_audio_format::B_AUDIO_SHORT;
    // The wildcard type is good enough for a suggestion or a proposal, but a connection needs a
    // definite raw-audio type.
    media_format unknownType = RawFloatFormat(44100.0f, 2, 2048);
    unknownType.type = B_MEDIA_UNKNOWN_TYPE;

    // The size rows turn on the frame size, channels times 4 bytes. Two channels need 8 bytes, so
    // 7 is too few; 1000 channels need 4000, more than the 2048 that an open size is completed to.
    // The huge rate is still finite, but 0xfffffffc bytes are about 1.07e9 mono frames, which at
    // 3e38 a second last far less than a microsecond.
    struct Case {
        const char* name;
        bool reserved;  // the output already reserved for `first`
        bool foreign;
        media_format format;
        status_t status;
        // What follows the entry line in the trace. It is empty for the source and reservation
        // refusals, which add no line of their own.
        const char* tail;
    } cases[] = {
        // The source test beats the reservation and the format tests.
        {"foreign source", true, true, Marked(), B_MEDIA_BAD_SOURCE, ""},
        // The reservation test beats the format tests.
        {"reserved, non-float", true, false, shortSamples, B_MEDIA_ALREADY_CONNECTED, ""},
        {"second reservation", true, false, RawFloatFormat(44100.0f, 2, 2048),
         B_MEDIA_ALREADY_CONNECTED, ""},
        {"wildcard type", false, false, unknownType, B_MEDIA_BAD_FORMAT,
         "\tnon-raw-audio format\n"},
        {"video", false, false, Marked(), B_MEDIA_BAD_FORMAT, "\tnon-raw-audio format\n"},
        {"short samples", false, false, shortSamples, B_MEDIA_BAD_FORMAT,
         "\tnon-float-audio format\n"},
        // The workable-format tests come after the type tests.
        {"negative rate", false, false, RawFloatFormat(-44100.0f, 2, 2048), B_MEDIA_BAD_FORMAT,
         "\tbad raw-audio format\n"},
        {"rate below 1", false, false, RawFloatFormat(0.5f, 2, 2048), B_MEDIA_BAD_FORMAT,
         "\tbad raw-audio format\n"},
        {"rate NaN", false, false, RawFloatFormat(nan, 2, 2048), B_MEDIA_BAD_FORMAT,
         "\tbad raw-audio format\n"},
        {"rate infinite", false, false, RawFloatFormat(inf, 2, 2048), B_MEDIA_BAD_FORMAT,
         "\tbad raw-audio format\n"},
        {"below one frame", false, false, RawFloatFormat(44100.0f, 2, 7), B_MEDIA_BAD_FORMAT,
         "\tbad raw-audio format\n"},
        {"wildcard size, 1000 channels", false, false, RawFloatFormat(44100.0f, 1000, 0),
         B_MEDIA_BAD_FORMAT, "\tbad raw-audio format\n"},
        // One frame at two million frames per second lasts half a microsecond.
        {"duration 0", false, false, RawFloatFormat(2000000.0f, 1, 4), B_MEDIA_BAD_FORMAT,
         "\tbad raw-audio format\n"},
        {"huge rate", false, false, RawFloatFormat(3e38f, 1, 0xfffffffc), B_MEDIA_BAD_FORMAT,
         "\tbad raw-audio format\n"},
        {"unknown byte order", false, false, RawFloatFormat(44100.0f, 2, 2048, 7),
         B_MEDIA_BAD_FORMAT, "\tbad raw-audio format\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts unreserved with the preferred format, whatever the row before it left in
        // the output.
        access->output().destination = media_destination::null;
        access->output().format = access->preferredFormat();
        if (c.reserved) {
            // The reservation is made through PrepareToConnect itself, with a format unlike the
            // preferred one, so a refusal that reset the stored format would be noticed.
            media_format ok = RawFloatFormat(48000.0f, 2, 4096);
            ASSERT_EQ(Prepare(Source(), first, &ok).status, B_OK);
        }
        // Taken after the optional reservation, so the comparisons below cover both an empty
        // output and a reserved one.
        const media_output before = access->output();
        media_format format = c.format;
        Prepared p = Prepare(c.foreign ? Foreign() : Source(), second, &format);
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.trace, std::string("OrvalinNode::PrepareToConnect()\n") + c.tail);
        // NaN compares unequal to itself: compare the bytes.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        EXPECT_EQ(std::memcmp(&format, &c.format, sizeof(format)), 0);
        EXPECT_EQ(access->output().destination, before.destination);
        EXPECT_TRUE(access->output().format == before.format);
        EXPECT_EQ(p.name[0], 'x');
    }
}

TEST_F(OutputTest, PrepareToConnectStoresWhatItAcceptsAndCompletesTheOpenMembers)
{
    // Zero marks an open member, completed to 44100 frames per second, 2 channels, 2048 bytes or
    // host byte order; members already set are kept. Whole frames are not required: 6 channels
    // make 24-byte frames, and 2048 bytes hold 85 of them with 8 bytes over. The last row is the
    // shortest buffer accepted, one 4-byte frame lasting exactly 1 microsecond.
    struct Case {
        const char* name;
        media_format in;
        media_format stored;
    } cases[] = {
        {"stored unchanged", RawFloatFormat(48000.0f, 1, 4096, B_MEDIA_BIG_ENDIAN),
         RawFloatFormat(48000.0f, 1, 4096, B_MEDIA_BIG_ENDIAN)},
        {"fractional rate", RawFloatFormat(22050.9f, 6, 2048), RawFloatFormat(22050.9f, 6, 2048)},
        {"open buffer size", RawFloatFormat(44100.0f, 2, 0), RawFloatFormat(44100.0f, 2, 2048)},
        {"open rate and channels", RawFloatFormat(0.0f, 0, 4096),
         RawFloatFormat(44100.0f, 2, 4096)},
        {"open byte order", RawFloatFormat(8000.0f, 1, 512, 0),
         RawFloatFormat(8000.0f, 1, 512, B_MEDIA_HOST_ENDIAN)},
        {"exactly one frame of 1 usec", RawFloatFormat(1000000.0f, 1, 4),
         RawFloatFormat(1000000.0f, 1, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second row would be refused with B_MEDIA_ALREADY_CONNECTED.
        access->output().destination = media_destination::null;
        access->output().format = access->preferredFormat();
        media_format format = c.in;
        Prepared p = Prepare(Source(), first, &format);
        ASSERT_EQ(p.status, B_OK);
        EXPECT_EQ(p.trace, "OrvalinNode::PrepareToConnect()\n");
        // The completed format goes both ways, back to the caller and into the output, so the two
        // sides agree on it.
        EXPECT_TRUE(format == c.stored);
        EXPECT_TRUE(access->output().format == c.stored);
        EXPECT_EQ(access->output().destination, first);
        EXPECT_EQ(p.source, Source());
        // The name, then zero bytes to the 64th.
        EXPECT_STREQ(p.name, "OrvalinNode");
        // Starts at the terminator and runs to the end of the array; a plain string copy would
        // leave 'x' bytes behind it and fail here.
        for (size_t i = std::strlen("OrvalinNode"); i < sizeof(p.name); i++)
            ASSERT_EQ(p.name[i], '\0') << "byte " << i;
    }
}

TEST_F(OutputTest, GetNextOutputEnumeratesTheOneOutputOncePerCookieFromZero)
{
    // Reserving first gives the output a destination and a format that differ from the defaults,
    // so the copy checked below cannot match by accident.
    media_format reserved = RawFloatFormat(48000.0f, 1, 4096);
    ASSERT_EQ(Prepare(Source(), first, &reserved).status, B_OK);
    // A mark in a reserved member shows that the whole structure is copied, not just the members
    // with a known use.
    access->output()._reserved_media_output_[2] = 0xabcd;

    int32 cookie = 0;
    media_output out;
    TraceCapture trace;
    ASSERT_EQ(access->GetNextOutput(&cookie, &out), B_OK);
    EXPECT_EQ(cookie, 1);
    EXPECT_TRUE(out.node == access->output().node);
    EXPECT_EQ(out.source, Source());
    EXPECT_EQ(out.destination, first);
    EXPECT_TRUE(out.format == reserved);
    EXPECT_STREQ(out.name, "OrvalinNode");
    EXPECT_EQ(out._reserved_media_output_[2], 0xabcdu);

    // Only cookie 0 yields an output. The cookie just past it, one further on and negative ones
    // all end the enumeration, leaving both the cookie and the caller's structure as they were.
    for (int32 start : {1, 2, -1, INT32_MIN}) {
        cookie = start;
        media_output untouched = out;
        untouched.name[0] = '?';
        EXPECT_EQ(access->GetNextOutput(&cookie, &untouched), B_BAD_INDEX) << start;
        EXPECT_EQ(cookie, start);
        EXPECT_EQ(untouched.name[0], '?');
    }
    EXPECT_EQ(access->DisposeOutputCookie(1), B_OK);
    std::string expected;
    // Five calls: the one that succeeded and the four refused in the loop. A refused call traces
    // its entry line too.
    for (int i = 0; i < 5; i++)
        expected += "OrvalinNode::GetNextOutput()\n";
    EXPECT_EQ(trace.Take(), expected + "OrvalinNode::DisposeOutputCookie()\n");
}

TEST_F(OutputTest, FormatChangeRequestedIsRefusedInEveryStateAndTouchesNothing)
{
    // The unconnected state has to come first, since the reservation made in the second pass is
    // never undone.
    for (bool reserved : {false, true}) {
        SCOPED_TRACE(reserved ? "reserved" : "unconnected");
        if (reserved) {
            media_format f = RawFloatFormat(48000.0f, 2, 4096);
            ASSERT_EQ(Prepare(Source(), first, &f).status, B_OK);
        }
        const media_output before = access->output();
        // The rate differs from the 48000 reserved above, so a node that took over the requested
        // format would be caught by the last comparison.
        media_format format = RawFloatFormat(96000.0f, 2, 4096);
        // An arbitrary mark that shows the hook does not write through its last argument.
        int32 deprecated = 77;
        TraceCapture trace;
        EXPECT_EQ(access->FormatChangeRequested(Source(), first, &format, &deprecated), B_ERROR);
        EXPECT_EQ(trace.Take(), "OrvalinNode::FormatChangeRequested()\n");
        EXPECT_TRUE(format == RawFloatFormat(96000.0f, 2, 4096));
        EXPECT_EQ(deprecated, 77);
        EXPECT_EQ(access->output().destination, before.destination);
        EXPECT_TRUE(access->output().format == before.format);
    }
}

}  // namespace
