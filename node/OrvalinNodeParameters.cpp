// Parameters: the web, reading values and timed changes.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "OrvalinNode.h"
#include "kit/ParameterWeb.h"

namespace {

// Every value travels as exactly this many bytes, in host byte order.
constexpr size_t kValueSize = 4;

// OUTPUT_PARAM is left out because it is a null parameter with no value: reading it gives B_ERROR
// and setting it does nothing.
bool IsKnownParameter(int32 id)
{
    return id == GAIN_PARAM || id == PULSE_WIDTH_PARAM || id == MIDI_CHANNEL_PARAM;
}

}  // namespace

// The IDs given out here are the ones the other methods switch on, so a new control also needs an
// entry in IsKnownParameter and a case in GetParameterValue and HandleParameter.
BParameterWeb* OrvalinNode::MakeParameterWeb()
{
    auto* web = new BParameterWeb();
    BParameterGroup* main = web->MakeGroup("Orvalin Parameter Group");

    BParameterGroup* gainGroup = main->MakeGroup("Gain group");
    gainGroup->MakeNullParameter(OUTPUT_PARAM, B_MEDIA_NO_TYPE, "Output", B_WEB_BUFFER_OUTPUT);
    gainGroup->MakeContinuousParameter(GAIN_PARAM, B_MEDIA_NO_TYPE, "Gain", B_GAIN, "", 0.0f, 1.0f,
                                       0.01f);

    BParameterGroup* synthGroup = main->MakeGroup("Synth group");
    // These limits leave both a high and a low part in each period: at 44,100 frames per second a
    // period is about 100.2 frames, so 5% is about 5 high frames. They only describe the control.
    // The stored width is not clamped to them, and FillBuffer goes frame by frame for widths that
    // leave no high or no low part.
    synthGroup->MakeContinuousParameter(PULSE_WIDTH_PARAM, B_MEDIA_NO_TYPE, "Pulse Width", B_LEVEL,
                                        "%", 5.0f, 95.0f, 0.2f);

    BParameterGroup* midiGroup = main->MakeGroup("Midi group");
    BDiscreteParameter* channel = midiGroup->MakeDiscreteParameter(
        MIDI_CHANNEL_PARAM, B_MEDIA_NO_TYPE, "MIDI Channel", B_TRACK);
    // Each item's value is the channel number itself, not an index from 0, so the initial
    // midiChannel of 1 selects the first item.
    for (int i = 1; i <= 16; i++) {
        // Twelve bytes hold any 32-bit int: a sign, ten digits and the terminator.
        char name[12];
        std::snprintf(name, sizeof(name), "%d", i);
        channel->AddItem(i, name);
    }
    return web;
}

status_t OrvalinNode::GetParameterValue(int32 id, bigtime_t* lastChange, void* value,
                                        size_t* ioSize)
{
    std::printf("OrvalinNode::GetParameterValue()\n");
    if (lastChange == nullptr || value == nullptr || ioSize == nullptr) {
        std::printf("\tNull pointer.()\n");
        return B_ERROR;
    }
    if (!IsKnownParameter(id)) {
        std::printf("\tGot an unknown parameter ID.\n");
        return B_ERROR;
    }
    // On entry ioSize is the caller's capacity, on success the bytes written: a capacity of 8
    // comes back as 4. A failed call leaves all three outputs untouched.
    if (*ioSize < kValueSize) {
        std::printf("\tValue buffer insufficient.\n");
        return B_ERROR;
    }
    // Reads the values in effect now; a change still waiting in the queue does not show until
    // HandleParameter has run.
    switch (id) {
    case GAIN_PARAM:
        std::memcpy(value, &gain, kValueSize);
        *lastChange = gainChangedAt;
        break;
    case PULSE_WIDTH_PARAM:
        std::memcpy(value, &pulseWidth, kValueSize);
        *lastChange = pulseWidthChangedAt;
        break;
    case MIDI_CHANNEL_PARAM:
        std::memcpy(value, &midiChannel, kValueSize);
        *lastChange = midiChannelChangedAt;
        break;
    }
    *ioSize = kValueSize;
    return B_OK;
}

// Changes no field itself: it checks the value and queues it for `when`, and HandleParameter
// applies it. A rejected value is dropped with no error to the caller.
void OrvalinNode::SetParameterValue(int32 id, bigtime_t when, const void* value, size_t size)
{
    std::printf("OrvalinNode::SetParameterValue()\n");
    if (value == nullptr) {
        std::printf("\tNull pointer\n");
        return;
    }
    if (!IsKnownParameter(id))
        return;
    if (size < kValueSize) {
        std::printf("\tValue buffer insufficient.\n");
        return;
    }
    // The MIDI channel skips this test because it is an integer: the bits of -1, for one, would
    // read as a NaN.
    if (id == GAIN_PARAM || id == PULSE_WIDTH_PARAM) {
        // A NaN or infinite gain or width would turn every later sample of
        // the stream into NaN or infinity.
        float number;
        std::memcpy(&number, value, kValueSize);
        if (!std::isfinite(number)) {
            std::printf("\tValue not finite.\n");
            return;
        }
    }
    media_timed_event event(when, BTimedEventQueue::B_PARAMETER);
    // Bytes beyond the fourth are dropped.
    event.data = static_cast<int32>(kValueSize);
    // The event carries the ID in bigdata, the size in data and the value in user_data;
    // HandleParameter unpacks the same layout.
    event.bigdata = id;
    // Copied into the event, so the caller's memory need not outlive this call.
    std::memcpy(event.user_data, value, kValueSize);
    EventQueue()->AddEvent(event);
}

void OrvalinNode::HandleParameter(const media_timed_event* event)
{
    std::printf("Handling B_PARAMETER event\n");
    auto id = static_cast<int32>(event->bigdata & 0xffffffff);
    auto size = static_cast<uint32>(event->data);
    float* floatField = nullptr;
    int32* intField = nullptr;
    bigtime_t* changedAt = nullptr;
    // Exactly one of floatField and intField is set by a known ID, and the code after the switch
    // relies on that to choose the type.
    switch (id) {
    case GAIN_PARAM:
        std::printf("\tHandling GAIN_PARAM\n");
        floatField = &gain;
        changedAt = &gainChangedAt;
        break;
    case PULSE_WIDTH_PARAM:
        std::printf("\tHandling PULSE_WIDTH_PARAM\n");
        // FillBuffer compares the width's bits with those it last used, so storing a new width is
        // enough to have the wave's shape derived again.
        floatField = &pulseWidth;
        changedAt = &pulseWidthChangedAt;
        break;
    case MIDI_CHANNEL_PARAM:
        std::printf("\tHandling MIDI_CHANNEL_PARAM\n");
        intField = &midiChannel;
        changedAt = &midiChannelChangedAt;
        break;
    default:
        std::printf("Got a B_PARAMETER event for a parameter we don't have.(%ld)\n",
                    static_cast<long>(id));
        return;
    }
    // SetParameterValue always queues a size of 4; this stops an event queued some other way with
    // less.
    if (size < kValueSize) {
        std::printf("\tShort of dataSize\n");
        return;
    }
    void* field;
    if (floatField != nullptr) {
        float newValue;
        std::memcpy(&newValue, event->user_data, kValueSize);
        // Floating-point comparison: -0.0 equals 0.0, and a NaN is always a
        // change.
        if (newValue == *floatField)
            return;
        *floatField = newValue;
        field = floatField;
    } else {
        int32 newValue;
        std::memcpy(&newValue, event->user_data, kValueSize);
        if (newValue == *intField)
            return;
        *intField = newValue;
        field = intField;
    }
    // The change is stamped with the time of handling, not the time asked for.
    *changedAt = TimeSource()->Now();
    // Reached only after a real change, since an equal value has already returned, leaving the old
    // stamp and telling nobody. `field` points at the member, so the value sent is the one just
    // stored.
    BroadcastNewParameterValue(*changedAt, id, field, kValueSize);
}
