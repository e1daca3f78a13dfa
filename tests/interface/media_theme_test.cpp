// The default media theme's view of the Orvalin node's web.

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>

#include <bit>
#include <cstring>
#include <memory>

#include "InterfaceFixture.h"
#include "kit/MediaTheme.h"

namespace {

// Builds the theme's view of a parameter web, finds its Qt widgets by the parameters' names, and
// drives them from both sides. Moving a control must record one set call in the fake roster. A
// broadcast from the roster must move the control, but only once RunPosted has run the queued
// work. The tests share the fixture's roster and clock, and clear the recorded sets before each
// move whose calls they count.
class MediaThemeTest : public AppTest {
protected:
    // A view of the node's web, as the control panel makes it; the web is
    // deleted at once, as the view may not rely on it.
    std::unique_ptr<BView> MakePanel()
    {
        // Node 42 is the one that the set calls and broadcasts below must match.
        std::unique_ptr<BParameterWeb> web(MakeOrvalinWeb(TestNode(42)));
        return std::unique_ptr<BView>(BMediaTheme::ViewFor(web.get()));
    }

    template <typename T>
    static T* Find(BView* view, const char* name)
    {
        // The search goes down through nested widgets. A miss is recorded without ending the test,
        // because a fatal assertion needs a function that returns void; callers get null.
        T* found = WidgetOf(view)->findChild<T*>(QString(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QString ValueText(BView* view, const char* name)
    {
        // The label with the current value is named after its parameter, as in "Gain value".
        return Find<QLabel>(view, (std::string(name) + " value").c_str())->text();
    }
};

TEST_F(MediaThemeTest, TheViewShowsEveryGroupAndParameterOfTheWeb)
{
    std::unique_ptr<BView> view = MakePanel();
    ASSERT_NE(view, nullptr);

    QGroupBox* top = Find<QGroupBox>(view.get(), "Orvalin Parameter Group");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->title(), QString("Orvalin Parameter Group"));
    for (const char* name : {"Gain group", "Synth group", "Midi group"}) {
        QGroupBox* box = Find<QGroupBox>(view.get(), name);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->parentWidget(), top) << name;
    }
    EXPECT_EQ(Find<QLabel>(view.get(), "Output")->text(), QString("Output"));

    // Range and step become whole slider positions; the value shows with
    // the step's decimals and the unit, starting from the node's values.
    struct Slider {
        const char* name;
        int positions, position;
        const char* text;
    };
    for (const Slider& s :
         {Slider{"Gain", 100, 10, "0.1"}, Slider{"Pulse Width", 450, 225, "50 %"}}) {
        QSlider* slider = Find<QSlider>(view.get(), s.name);
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->minimum(), 0) << s.name;
        EXPECT_EQ(slider->maximum(), s.positions) << s.name;
        EXPECT_EQ(slider->value(), s.position) << s.name;
        EXPECT_EQ(ValueText(view.get(), s.name), QString(s.text)) << s.name;
    }

    QComboBox* channel = Find<QComboBox>(view.get(), "MIDI Channel");
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->count(), 16);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(channel->itemText(i), QString::number(i + 1));
        EXPECT_EQ(channel->itemData(i).toInt(), i + 1);
    }
    EXPECT_EQ(channel->currentIndex(), 0);
    EXPECT_TRUE(roster->sets.empty());
}

TEST_F(MediaThemeTest, BoundsArePreferredSizeAndAHintMovesOnlyTheOrigin)
{
    std::unique_ptr<BView> view = MakePanel();
    QSize preferred = WidgetOf(view.get())->sizeHint();
    // A BRect includes its right and bottom edges, so a width of 200 gives a right edge of 199.
    EXPECT_EQ(view->Bounds(), BRect(0, 0, preferred.width() - 1, preferred.height() - 1));
    EXPECT_EQ(view->Frame(), view->Bounds());
    EXPECT_GT(preferred.width(), 100);
    EXPECT_GT(preferred.height(), 50);

    std::unique_ptr<BParameterWeb> web(MakeOrvalinWeb(TestNode(42)));
    BRect hint(20, 30, 40, 50);
    std::unique_ptr<BView> placed(BMediaTheme::ViewFor(web.get(), &hint));
    // The hint's own size is ignored: only its left and top, 20 and 30, move the frame.
    EXPECT_EQ(placed->Frame(), view->Bounds().OffsetToCopy(20, 30));
    EXPECT_EQ(BMediaTheme::ViewFor(nullptr), nullptr);
}

TEST_F(MediaThemeTest, MovingAControlSetsTheValueOnTheNodeNow)
{
    std::unique_ptr<BView> view = MakePanel();
    struct Case {
        const char* slider;
        int position;
        int32 id;
        float value;
    };
    const Case cases[] = {
        {"Gain", 50, 1, 0.5f},          {"Gain", 1, 1, 0.01f},          {"Gain", 100, 1, 1.0f},
        {"Gain", 0, 1, 0.0f},           {"Pulse Width", 0, 2, 5.0f},    {"Pulse Width", 1, 2, 5.2f},
        {"Pulse Width", 226, 2, 50.2f}, {"Pulse Width", 450, 2, 95.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.slider << " at " << c.position);
        roster->sets.clear();
        Find<QSlider>(view.get(), c.slider)->setValue(c.position);
        ASSERT_EQ(roster->sets.size(), 1u);
        const FakeRoster::SetCall& set = roster->sets[0];
        EXPECT_EQ(set.node.node, 42);
        EXPECT_EQ(set.id, c.id);
        EXPECT_EQ(set.when, clock->Now());
        ASSERT_EQ(set.bytes.size(), 4u);
        float sent;
        std::memcpy(&sent, set.bytes.data(), 4);
        EXPECT_EQ(std::bit_cast<uint32>(sent), std::bit_cast<uint32>(c.value)) << sent;
    }
    EXPECT_EQ(ValueText(view.get(), "Pulse Width"), QString("95 %"));

    roster->sets.clear();
    Find<QComboBox>(view.get(), "MIDI Channel")->setCurrentIndex(15);
    ASSERT_EQ(roster->sets.size(), 1u);
    int32 channel;
    std::memcpy(&channel, roster->sets[0].bytes.data(), 4);
    EXPECT_EQ(roster->sets[0].id, 3);
    EXPECT_EQ(channel, 16);
}

TEST_F(MediaThemeTest, ABroadcastMovesTheControlOnTheApplicationThreadWithoutAnEcho)
{
    std::unique_ptr<BView> view = MakePanel();
    QSlider* gain = Find<QSlider>(view.get(), "Gain");
    QSlider* width = Find<QSlider>(view.get(), "Pulse Width");
    QComboBox* channel = Find<QComboBox>(view.get(), "MIDI Channel");

    // A value between the slider's steps, as mediactl may set it.
    float newGain = 0.1234567f, wideWidth = 120.0f;
    int32 lastChannel = 16;
    roster->Broadcast(42, 1, &newGain);
    roster->Broadcast(42, 2, &wideWidth);
    roster->Broadcast(42, 3, &lastChannel);
    // Queued for the application's thread: nothing moved yet.
    EXPECT_EQ(gain->value(), 10);
    RunPosted();
    EXPECT_EQ(gain->value(), 12);
    // The text is the value itself, as every program prints it.
    EXPECT_EQ(ValueText(view.get(), "Gain"), QString("0.1234567"));
    // Outside the range: the slider stops at its end, the text tells all.
    EXPECT_EQ(width->value(), 450);
    EXPECT_EQ(ValueText(view.get(), "Pulse Width"), QString("120 %"));
    EXPECT_EQ(channel->currentIndex(), 15);

    // A channel without an item clears the choice; another node's value is
    // not ours.
    int32 noChannel = 0;
    float otherGain = 0.2f;
    roster->Broadcast(42, 3, &noChannel);
    roster->Broadcast(7, 1, &otherGain);
    RunPosted();
    EXPECT_EQ(channel->currentIndex(), -1);
    EXPECT_EQ(gain->value(), 12);
    EXPECT_TRUE(roster->sets.empty());
}

TEST_F(MediaThemeTest, TwoPanelsOnOneNodeStayInStep)
{
    std::unique_ptr<BView> first = MakePanel();
    std::unique_ptr<BView> second = MakePanel();
    Find<QSlider>(first.get(), "Gain")->setValue(30);
    RunPosted();
    EXPECT_EQ(Find<QSlider>(second.get(), "Gain")->value(), 30);
    EXPECT_EQ(ValueText(second.get(), "Gain"), QString("0.3"));
    EXPECT_EQ(roster->sets.size(), 1u);

    // A panel that is gone stops watching, even with a broadcast on its way.
    float gain = 0.9f;
    roster->Broadcast(42, 1, &gain);
    second.reset();
    RunPosted();
    EXPECT_EQ(roster->watchers.size(), 1u);
    EXPECT_EQ(Find<QSlider>(first.get(), "Gain")->value(), 90);
}

}  // namespace
