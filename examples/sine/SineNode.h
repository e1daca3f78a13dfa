#pragma once
// A producer of a plain 440 Hz sine at a quarter of full scale (-12 dBFS) in
// interleaved float frames, the same on every channel: about the smallest
// node that the media server connects and renders. It has no parameters.

#include "kit/BufferProducer.h"
#include "kit/MediaEventLooper.h"

class BBufferGroup;

// Every hook runs on the node's control thread, one at a time, so the
// fields need no lock.
class SineNode : public BBufferProducer, public BMediaEventLooper {
public:
    explicit SineNode(BMediaAddOn* addOn);
    ~SineNode() override;

    BMediaAddOn* AddOn(int32* internalID) const override;
    status_t HandleMessage(int32 message, const void* data, size_t size) override;

protected:
    void NodeRegistered() override;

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
    status_t SetBufferGroup(const media_source& forSource, BBufferGroup* group) override;
    void Connect(status_t error, const media_source& source, const media_destination& destination,
                 const media_format& format, char* ioName) override;
    void Disconnect(const media_source& what, const media_destination& where) override;
    void LateNoticeReceived(const media_source& what, bigtime_t howMuch,
                            bigtime_t performanceTime) override;
    void EnableOutput(const media_source& what, bool enabled, int32* _deprecated_) override;

    void HandleEvent(const media_timed_event* event, bigtime_t lateness,
                     bool realTimeEvent = false) override;

private:
    // The buffer path: fills, stamps and sends one buffer, and queues the
    // next buffer event. Allocates nothing.
    void SendNextBuffer();
    uint32 FramesPerBuffer() const;
    // Performance time of frame `frames` since the start, in microseconds.
    bigtime_t TimeOfFrame(uint64 frames) const;
    void Release();

    BMediaAddOn* fAddOn;  // not owned
    media_format fPreferred;
    media_output fOutput;
    BBufferGroup* fGroup = nullptr;  // owned
    bool fEnabled = true;
    bigtime_t fStartTime = 0;  // performance time of the start
    uint64 fFramesSent = 0;  // since the start
};
