// The media server's --set settings resolved on parameter webs: which
// parameter of which web a name reaches, the bytes each node gets, and the
// one line for a name that no web has or a value that a web refuses.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/ParameterSettings.h"

namespace {

using platform::ErrorOr;
using platform::ParameterChange;
using platform::ParameterSetting;
using platform::ResolveParameterSettings;

std::vector<uint8> FloatBytes(float value)
{
    std::vector<uint8> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

std::vector<uint8> IntBytes(int32 value)
{
    std::vector<uint8> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// Two nodes' webs that share a name with different ranges, and a third node
// without a web. Neither is the tone node's: the server knows none.
class ParameterSettingsTest : public testing::Test {
protected:
    ParameterSettingsTest()
    {
        BParameterGroup* group = first.MakeGroup("Synth");
        group->MakeNullParameter(1, B_MEDIA_NO_TYPE, "Output", B_WEB_BUFFER_OUTPUT);
        group->MakeContinuousParameter(7, B_MEDIA_NO_TYPE, "Cut Off", B_FREQUENCY, "Hz", 20.0f,
                                       20000.0f, 1.0f);
        group->MakeContinuousParameter(8, B_MEDIA_NO_TYPE, "Level", B_GAIN, "", 0.0f, 1.0f, 0.01f);
        BDiscreteParameter* shape =
            group->MakeDiscreteParameter(9, B_MEDIA_NO_TYPE, "Wave_Shape", B_GENERIC);
        shape->AddItem(10, "Sine");
        shape->AddItem(20, "Square");
        second.MakeGroup("Mixer")->MakeContinuousParameter(4, B_MEDIA_NO_TYPE, "level", B_GAIN, "",
                                                           0.0f, 0.5f, 0.01f);
    }

    ErrorOr<std::vector<ParameterChange>> Resolve(const std::vector<ParameterSetting>& settings)
    {
        return ResolveParameterSettings(settings, {&first, nullptr, &second});
    }

    BParameterWeb first;
    BParameterWeb second;
};

TEST_F(ParameterSettingsTest, ANameReachesTheParameterOfThatNameInEveryWeb)
{
    struct Expected {
        size_t web;
        int32 id;
        std::vector<uint8> value;
    };
    struct Case {
        std::vector<ParameterSetting> settings;
        std::vector<Expected> changes;
    } cases[] = {
        // Case ignored; spaces, hyphens and underscores alike.
        {{{"cut-off", "440"}}, {{0, 7, FloatBytes(440)}}},
        {{{"CUT_OFF", "440"}}, {{0, 7, FloatBytes(440)}}},
        {{{"Cut Off", "20"}}, {{0, 7, FloatBytes(20)}}},
        {{{"wave shape", "square"}}, {{0, 9, IntBytes(20)}}},
        {{{"wave-shape", "10"}}, {{0, 9, IntBytes(10)}}},
        // Every web with the name takes the setting, each as its own ID.
        {{{"level", "0.25"}}, {{0, 8, FloatBytes(0.25f)}, {2, 4, FloatBytes(0.25f)}}},
        // The last setting of a parameter is the one it gets.
        {{{"cut-off", "440"}, {"level", "0.5"}, {"Cut Off", "880"}},
         {{0, 7, FloatBytes(880)}, {0, 8, FloatBytes(0.5f)}, {2, 4, FloatBytes(0.5f)}}},
        // A gain as a level in dB, in each web's own range.
        {{{"level", "-inf dB"}}, {{0, 8, FloatBytes(0)}, {2, 4, FloatBytes(0)}}},
        {{{"level", "-20dB"}}, {{0, 8, FloatBytes(0.1f)}, {2, 4, FloatBytes(0.1f)}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.empty() ? "none" : c.settings[0].name);
        auto changes = Resolve(c.settings);
        ASSERT_FALSE(changes.IsError()) << changes.GetError().message;
        ASSERT_EQ(changes.Value().size(), c.changes.size());
        for (size_t i = 0; i < c.changes.size(); i++) {
            EXPECT_EQ(changes.Value()[i].web, c.changes[i].web);
            EXPECT_EQ(changes.Value()[i].id, c.changes[i].id);
            EXPECT_EQ(changes.Value()[i].value, c.changes[i].value);
        }
    }
}

TEST_F(ParameterSettingsTest, AnUnknownNameOrARefusedValueIsOneLine)
{
    struct Case {
        ParameterSetting setting;
        status_t code;
        std::string line;
    } cases[] = {
        {{"cutoff", "440"},
         B_NAME_NOT_FOUND,
         "--set cutoff=440: no node has a parameter named \"cutoff\" (they have Cut Off, Level, "
         "Wave_Shape, level)"},
        {{"cut.off", "440"},
         B_NAME_NOT_FOUND,
         "--set cut.off=440: no node has a parameter named \"cut.off\" (they have Cut Off, "
         "Level, Wave_Shape, level)"},
        {{"cut-off", "10"},
         B_BAD_VALUE,
         "--set cut-off=10: Cut Off takes a value from 20 to "
         "20000, not 10"},
        {{"cut-off", "nan"},
         B_BAD_VALUE,
         "--set cut-off=nan: Cut Off takes a value from 20 to "
         "20000, not nan"},
        {{"cut-off", "loud"},
         B_BAD_VALUE,
         "--set cut-off=loud: \"loud\" is no value for Cut Off: a number is expected"},
        {{"wave-shape", "triangle"},
         B_BAD_VALUE,
         "--set wave-shape=triangle: \"triangle\" is no value for Wave_Shape: a whole number or "
         "an item's name is expected"},
        {{"wave-shape", "15"},
         B_BAD_VALUE,
         "--set wave-shape=15: Wave_Shape takes one of its items 10 \"Sine\", 20 \"Square\", not "
         "15"},
        {{"output", "1"}, B_BAD_VALUE, "--set output=1: Output has no value"},
        // Within the first web's range, not within the second's.
        {{"level", "0.75"},
         B_BAD_VALUE,
         "--set level=0.75: level takes a value from 0 to 0.5, "
         "not 0.75"},
        {{"level", "-3dB"},
         B_BAD_VALUE,
         "--set level=-3dB: level takes a value from 0 to 0.5 (-inf to -6.0206 dB), not -3dB "
         "(0.70794576)"},
        {{"level", "-3 dBish"},
         B_BAD_VALUE,
         "--set level=-3 dBish: \"-3 dBish\" is no value for Level: a number, or a level such "
         "as -6dB or -inf dB, is expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.name + "=" + c.setting.value);
        auto changes = Resolve({{"cut-off", "440"}, c.setting});
        ASSERT_TRUE(changes.IsError());
        EXPECT_EQ(changes.GetError().code, c.code);
        EXPECT_EQ(changes.GetError().message, c.line);
    }

    auto none = ResolveParameterSettings({{"level", "1"}}, {nullptr});
    ASSERT_TRUE(none.IsError());
    EXPECT_EQ(none.GetError().message,
              "--set level=1: no node has a parameter named \"level\" (the nodes have no "
              "parameters)");
}

}  // namespace
