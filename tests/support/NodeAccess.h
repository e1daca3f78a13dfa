#pragma once
// Reach into an OrvalinNode from a test: its fields and its protected hooks,
// called on the test's thread as the control thread would call them.

#include "OrvalinNode.h"

class OrvalinNodeTestAccess {
public:
    explicit OrvalinNodeTestAccess(OrvalinNode& node) : n(node) {}

    // Fields
    media_format& preferredFormat() { return n.preferredFormat; }
    media_output& output() { return n.output; }
    BMediaAddOn* addOn() { return n.addOn; }
    BBufferGroup*& bufferGroup() { return n.bufferGroup; }
    bigtime_t& downstreamLatency() { return n.downstreamLatency; }
    bigtime_t& internalLatency() { return n.internalLatency; }
    bool& outputEnabled() { return n.outputEnabled; }
    bigtime_t& startTime() { return n.startTime; }
    uint64& framesSent() { return n.framesSent; }
    float& gain() { return n.gain; }
    bigtime_t& gainChangedAt() { return n.gainChangedAt; }
    int32& midiChannel() { return n.midiChannel; }
    bigtime_t& midiChannelChangedAt() { return n.midiChannelChangedAt; }
    float& pulseWidth() { return n.pulseWidth; }
    bigtime_t& pulseWidthChangedAt() { return n.pulseWidthChangedAt; }
    double& phase() { return n.phase; }

    // The looper's state
    BTimedEventQueue* EventQueue() { return n.EventQueue(); }
    int32 RunState() const { return n.RunState(); }
    void SetRunState(BMediaEventLooper::run_state state) { n.SetRunState(state); }
    bigtime_t EventLatency() const { return n.EventLatency(); }
    bigtime_t BufferDuration() const { return n.BufferDuration(); }
    void SetBufferDuration(bigtime_t d) { n.SetBufferDuration(d); }
    void SetEventLatency(bigtime_t l) { n.SetEventLatency(l); }
    void StoreRunMode(BMediaNode::run_mode mode) { n.StoreRunMode(mode); }
    BParameterWeb* Web() { return n.Web(); }

    // Hooks
    void NodeRegistered() { n.NodeRegistered(); }
    status_t FormatSuggestionRequested(media_type type, int32 quality, media_format* format)
    {
        return n.FormatSuggestionRequested(type, quality, format);
    }
    status_t FormatProposal(const media_source& source, media_format* format)
    {
        return n.FormatProposal(source, format);
    }
    status_t FormatChangeRequested(const media_source& source, const media_destination& dest,
                                   media_format* format, int32* deprecated)
    {
        return n.FormatChangeRequested(source, dest, format, deprecated);
    }
    status_t GetNextOutput(int32* cookie, media_output* out)
    {
        return n.GetNextOutput(cookie, out);
    }
    status_t DisposeOutputCookie(int32 cookie) { return n.DisposeOutputCookie(cookie); }
    status_t PrepareToConnect(const media_source& what, const media_destination& where,
                              media_format* format, media_source* outSource, char* outName)
    {
        return n.PrepareToConnect(what, where, format, outSource, outName);
    }
    status_t SetBufferGroup(const media_source& source, BBufferGroup* group)
    {
        return n.SetBufferGroup(source, group);
    }
    void Connect(status_t error, const media_source& source, const media_destination& dest,
                 const media_format& format, char* ioName)
    {
        n.Connect(error, source, dest, format, ioName);
    }
    void Disconnect(const media_source& what, const media_destination& where)
    {
        n.Disconnect(what, where);
    }
    void LateNoticeReceived(const media_source& what, bigtime_t howMuch, bigtime_t when)
    {
        n.LateNoticeReceived(what, howMuch, when);
    }
    void EnableOutput(const media_source& what, bool enabled)
    {
        n.EnableOutput(what, enabled, nullptr);
    }
    status_t GetParameterValue(int32 id, bigtime_t* lastChange, void* value, size_t* ioSize)
    {
        return n.GetParameterValue(id, lastChange, value, ioSize);
    }
    void SetParameterValue(int32 id, bigtime_t when, const void* value, size_t size)
    {
        n.SetParameterValue(id, when, value, size);
    }
    void HandleEvent(const media_timed_event& event) { n.HandleEvent(&event, 0, false); }
    BBuffer* FillNextBuffer(bigtime_t eventTime) { return n.FillNextBuffer(eventTime); }
    void FillBuffer(float* data) { n.FillBuffer(data); }
    void AllocateBuffers() { n.AllocateBuffers(); }
    void Start(bigtime_t when) { n.Start(when); }
    void Stop(bigtime_t when, bool immediate = false) { n.Stop(when, immediate); }

private:
    OrvalinNode& n;
};
