#pragma once
// The tone node: a producer of a 440 Hz pulse wave in interleaved float
// frames, controllable through a parameter web.

#include "PulseKernel.h"
#include "kit/BufferProducer.h"
#include "kit/Controllable.h"
#include "kit/MediaEventLooper.h"

class BBuffer;
class BBufferGroup;
class BMediaAddOn;

enum {
    OUTPUT_PARAM = 0,
    GAIN_PARAM = 1,
    PULSE_WIDTH_PARAM = 2,
    MIDI_CHANNEL_PARAM = 3,
};

// Every hook below runs on the node's control thread, one at a time, so the
// fields are read and written without locks; only the constructor,
// NodeRegistered and the destructor run on the platform's calling thread.
class OrvalinNode : public BBufferProducer, public BControllable, public BMediaEventLooper {
public:
    explicit OrvalinNode(BMediaAddOn* addOn);
    ~OrvalinNode() override;

    // BMediaNode
    BMediaAddOn* AddOn(int32* internalID) const override;
    status_t HandleMessage(int32 message, const void* data, size_t size) override;

protected:
    void NodeRegistered() override;

    // BBufferProducer: output description and format negotiation
    status_t FormatSuggestionRequested(media_type type, int32 quality,
                                       media_format* format) override;
    status_t FormatProposal(const media_source& output, media_format* format) override;
    status_t FormatChangeRequested(const media_source& source, const media_destination& destination,
                                   media_format* ioFormat, int32* _deprecated_) override;
    status_t GetNextOutput(int32* cookie, media_output* outOutput) override;
    status_t DisposeOutputCookie(int32 cookie) override;
    status_t PrepareToConnect(const media_source& what, const media_destination& where,
                              media_format* format, media_source* outSource,
                              char* outName) override;

    // BBufferProducer: connection, latency and the buffer group
    status_t SetBufferGroup(const media_source& forSource, BBufferGroup* group) override;
    void Connect(status_t error, const media_source& source, const media_destination& destination,
                 const media_format& format, char* ioName) override;
    void Disconnect(const media_source& what, const media_destination& where) override;
    void LateNoticeReceived(const media_source& what, bigtime_t howMuch,
                            bigtime_t performanceTime) override;
    void EnableOutput(const media_source& what, bool enabled, int32* _deprecated_) override;

    // BControllable
    status_t GetParameterValue(int32 id, bigtime_t* lastChange, void* value,
                               size_t* ioSize) override;
    void SetParameterValue(int32 id, bigtime_t when, const void* value, size_t size) override;

    // BMediaEventLooper
    void HandleEvent(const media_timed_event* event, bigtime_t lateness,
                     bool realTimeEvent = false) override;

    // A filled and stamped buffer for the event at `eventTime`, or null when
    // the group had none free within one buffer duration.
    BBuffer* FillNextBuffer(bigtime_t eventTime);
    // Fills `buffer_size` bytes of `data` with the wave and advances `phase`.
    // The buffer path: allocates nothing, takes no lock, calls nothing.
    void FillBuffer(float* data);
    // Makes the buffer group for the current latencies and buffer duration.
    void AllocateBuffers();

private:
    // Event branches, each on the control thread.
    void HandleStart(const media_timed_event* event);
    void HandleStop();
    void HandleBuffer(const media_timed_event* event);
    void HandleParameter(const media_timed_event* event);
    // The web of the three controls, built once at registration.
    static BParameterWeb* MakeParameterWeb();
    // Frames in one buffer of the connection format.
    uint32 FramesPerBuffer() const;
    // Performance time at which frame count `frames` falls.
    bigtime_t TimeOfFrame(uint64 frames) const;

    media_format preferredFormat;
    media_output output;
    BMediaAddOn* addOn;  // not owned
    BBufferGroup* bufferGroup = nullptr;  // owned
    bigtime_t downstreamLatency = 0;  // microseconds
    bigtime_t internalLatency = 0;  // microseconds
    bool outputEnabled = true;
    bigtime_t startTime = 0;  // performance time of the last honoured start
    // Frames accounted for since that start. 64 bits: a 32-bit count wraps
    // after 27 hours at 44,100 frames per second.
    uint64 framesSent = 0;
    float gain = 0.1f;
    bigtime_t gainChangedAt = 0;
    int32 midiChannel = 1;
    bigtime_t midiChannelChangedAt = 0;
    float pulseWidth = 50.0f;  // percent
    bigtime_t pulseWidthChangedAt = 0;
    double phase = 0.0;  // frames into the current period
    // What the synthesis derives from the frame rate and the pulse width,
    // kept while neither changes; written only by FillBuffer.
    PulseShapeFor pulseShape;

    friend class OrvalinNodeTestAccess;
};
