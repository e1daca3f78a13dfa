// mediactl's JSON documents built from values the server could send: floats
// written short and exact, and bytes that do not fit their parameter.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "kit/ParameterGroup.h"
#include "linux/ParameterText.h"
#include "tools/mediactl/JsonOutput.h"

namespace {

using mediactl::json::BroadcastObject;
using mediactl::json::Json;
using mediactl::json::ValueObject;
using platform::ipc::ParameterBroadcast;
using platform::ipc::ParameterValueReply;
using platform::ipc::ValueBytes;

// Gives each test a gain parameter with ID 7 and a way to wrap raw bytes as the server's reply
// about it.
class JsonOutputTest : public testing::Test {
protected:
    ParameterValueReply Reply(const void* value, size_t size)
    {
        ParameterValueReply reply;
        reply.parameter = level->ID();
        // In microseconds, so the documents show 2.5 in "seconds".
        reply.lastChange = 2'500'000;
        reply.value = ValueBytes::From(value, size);
        return reply;
    }

    // Declared before level, whose initializer makes the parameter in this web.
    BParameterWeb web;
    BContinuousParameter* level = web.MakeGroup("g")->MakeContinuousParameter(
        7, B_MEDIA_NO_TYPE, "Level", B_GAIN, "", 0, 1, 0.01f);
};

// The text is the shortest that still reads back as the same float: 0.1f gives 0.1, not the
// 0.10000000149011612 it would need as a double. A whole number keeps its ".0".
TEST_F(JsonOutputTest, AFloatIsItsShortestDecimalAndReadsBackAsItself)
{
    struct Case {
        float value;
        const char* written;
    } cases[] = {
        {0.1f, "0.1"},
        {0.25f, "0.25"},
        {50.0f, "50.0"},
        {1e-7f, "1e-07"},
        {3.4028235e38f, "3.4028235e+38"},
        {-0.3f, "-0.3"},
    };
    for (const Case& c : cases) {
        Json object = ValueObject(3, *level, Reply(&c.value, 4));
        EXPECT_EQ(object["value"].dump(), c.written);
        EXPECT_EQ(Json::parse(object.dump())["value"].get<float>(), c.value) << c.written;
        EXPECT_EQ(object["seconds"], 2.5);
    }
}

// The level is 20 * log10(gain), so 0.5 gives about -6.0206 and 0.1 gives -20. For 0 that is minus
// infinity, hence the null.
TEST_F(JsonOutputTest, AGainCarriesItsLevelInDecibels)
{
    struct Case {
        float value;
        const char* db;  // as written
    } cases[] = {
        {0.5f, "-6.0206"},
        {0.1f, "-20.0"},
        {1.0f, "0.0"},
        // Silence has no level that JSON can write.
        {0.0f, "null"},
    };
    for (const Case& c : cases) {
        Json object = ValueObject(3, *level, Reply(&c.value, 4));
        EXPECT_EQ(object["db"].dump(), c.db) << c.value;
    }
    // This parameter is of kind B_LEVEL, not B_GAIN, so the "db" key is absent, where a silent
    // gain has it as null.
    BParameterWeb other;
    BContinuousParameter* width = other.MakeGroup("g")->MakeContinuousParameter(
        2, B_MEDIA_NO_TYPE, "Width", B_LEVEL, "%", 5, 95, 0.2f);
    float fifty = 50.0f;
    EXPECT_FALSE(ValueObject(3, *width, Reply(&fifty, 4)).contains("db"));
}

TEST_F(JsonOutputTest, AFloatThatJsonCannotWriteIsNullWithItsBytes)
{
    float nan = std::numeric_limits<float>::quiet_NaN();
    float infinity = std::numeric_limits<float>::infinity();
    for (float value : {nan, infinity, -infinity}) {
        Json object = ValueObject(3, *level, Reply(&value, 4));
        EXPECT_TRUE(object["value"].is_null()) << value;
        EXPECT_EQ(object["raw"], platform::HexText(&value, 4)) << value;
    }
    // Comparing the whole text also fixes the order of the keys. The hex follows memory order: the
    // quiet NaN 0x7fc00000 lies as 00 00 c0 7f on a little-endian machine.
    EXPECT_EQ(ValueObject(3, *level, Reply(&nan, 4)).dump(),
              R"({"node":3,"parameter":7,"name":"Level","value":null,"db":null,"raw":"0x0000c07f",)"
              R"("changed_at":2500000,"seconds":2.5})");
}

TEST_F(JsonOutputTest, BytesThatFitNoParameterAreNullWithTheirHex)
{
    // Two bytes cannot be the four-byte float that this parameter holds.
    uint8 odd[2] = {0xab, 0x01};
    Json value = ValueObject(3, *level, Reply(odd, 2));
    EXPECT_TRUE(value["value"].is_null());
    EXPECT_EQ(value["raw"], "0xab01");

    // With no parameter to give the type, even four good bytes are not read as a number: 0.5f,
    // 0x3f000000, appears only as raw bytes.
    ParameterBroadcast broadcast;
    broadcast.node = 3;
    broadcast.parameter = 99;
    broadcast.when = 1;
    float number = 0.5f;
    broadcast.value = ValueBytes::From(&number, 4);
    Json unknown = BroadcastObject(nullptr, broadcast);
    EXPECT_EQ(unknown.dump(),
              R"({"node":3,"parameter":99,"name":null,"value":null,"raw":"0x0000003f",)"
              R"("when":1,"seconds":1e-06})");
}

}  // namespace
