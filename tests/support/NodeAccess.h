/*
 * Opens a node's internals to tests through a thin wrapper that holds a reference to the node and
 * no state of its own. The field accessors mostly return references, so a test can both read a
 * value and plant one before it calls a hook. The hooks forward their arguments and results
 * unchanged, apart from a few that fill in fixed ones. Calls run at once on the calling thread and
 * take no lock, so a node with a running control thread must not be touched at the same time.
 */
#pragma once
// Reach into an OrvalinNode from a test: its fields and its protected hooks,
// called on the test's thread as the control thread would call them.

#include "OrvalinNode.h"

class OrvalinNodeTestAccess {
public:
    // Keeps a reference without owning the node, so the node has to outlive this object.
    explicit OrvalinNodeTestAccess(OrvalinNode& node) : fNode(node) {}

    // Fields
    media_format& preferredFormat() { return fNode.preferredFormat; }
    media_output& output() { return fNode.output; }
    // Returned by value, unlike its neighbours: a test can look at the add-on but not replace it.
    BMediaAddOn* addOn() { return fNode.addOn; }
    // A reference to the pointer itself. Assigning through it swaps the node's group without
    // freeing the old one.
    BBufferGroup*& bufferGroup() { return fNode.bufferGroup; }
    bigtime_t& downstreamLatency() { return fNode.downstreamLatency; }
    bigtime_t& internalLatency() { return fNode.internalLatency; }
    bool& outputEnabled() { return fNode.outputEnabled; }
    bigtime_t& startTime() { return fNode.startTime; }
    uint64& framesSent() { return fNode.framesSent; }
    float& gain() { return fNode.gain; }
    // The time kept beside the value; writing gain() through its reference leaves this one
    // untouched, so a test that needs both sets both.
    bigtime_t& gainChangedAt() { return fNode.gainChangedAt; }
    int32& midiChannel() { return fNode.midiChannel; }
    bigtime_t& midiChannelChangedAt() { return fNode.midiChannelChangedAt; }
    float& pulseWidth() { return fNode.pulseWidth; }
    bigtime_t& pulseWidthChangedAt() { return fNode.pulseWidthChangedAt; }
    double& phase() { return fNode.phase; }

    // The looper's state
    BTimedEventQueue* EventQueue() { return fNode.EventQueue(); }
    int32 RunState() const { return fNode.RunState(); }
    void SetRunState(BMediaEventLooper::run_state state) { fNode.SetRunState(state); }
    bigtime_t EventLatency() const { return fNode.EventLatency(); }
    bigtime_t BufferDuration() const { return fNode.BufferDuration(); }
    void SetBufferDuration(bigtime_t d) { fNode.SetBufferDuration(d); }
    void SetEventLatency(bigtime_t l) { fNode.SetEventLatency(l); }
    void StoreRunMode(BMediaNode::run_mode mode) { fNode.StoreRunMode(mode); }
    BParameterWeb* Web() { return fNode.Web(); }

    // Hooks
    void NodeRegistered() { fNode.NodeRegistered(); }
    status_t FormatSuggestionRequested(media_type type, int32 quality, media_format* format)
    {
        return fNode.FormatSuggestionRequested(type, quality, format);
    }
    status_t FormatProposal(const media_source& source, media_format* format)
    {
        return fNode.FormatProposal(source, format);
    }
    status_t FormatChangeRequested(const media_source& source, const media_destination& dest,
                                   media_format* format, int32* deprecated)
    {
        return fNode.FormatChangeRequested(source, dest, format, deprecated);
    }
    status_t GetNextOutput(int32* cookie, media_output* out)
    {
        return fNode.GetNextOutput(cookie, out);
    }
    status_t DisposeOutputCookie(int32 cookie) { return fNode.DisposeOutputCookie(cookie); }
    // The first half of a connection made by hand. The format, source and name it leaves in its
    // arguments are what a test then passes to Connect, the order in which the media roster does
    // it.
    status_t PrepareToConnect(const media_source& what, const media_destination& where,
                              media_format* format, media_source* outSource, char* outName)
    {
        return fNode.PrepareToConnect(what, where, format, outSource, outName);
    }
    status_t SetBufferGroup(const media_source& source, BBufferGroup* group)
    {
        return fNode.SetBufferGroup(source, group);
    }
    // An error other than B_OK tells the node that the connection fell through after
    // PrepareToConnect.
    void Connect(status_t error, const media_source& source, const media_destination& dest,
                 const media_format& format, char* ioName)
    {
        fNode.Connect(error, source, dest, format, ioName);
    }
    void Disconnect(const media_source& what, const media_destination& where)
    {
        fNode.Disconnect(what, where);
    }
    void LateNoticeReceived(const media_source& what, bigtime_t howMuch, bigtime_t when)
    {
        fNode.LateNoticeReceived(what, howMuch, when);
    }
    void EnableOutput(const media_source& what, bool enabled)
    {
        // The hook's third argument is always null here.
        fNode.EnableOutput(what, enabled, nullptr);
    }
    // The value is untyped, so ioSize must give the room at value in bytes on the way in.
    status_t GetParameterValue(int32 id, bigtime_t* lastChange, void* value, size_t* ioSize)
    {
        return fNode.GetParameterValue(id, lastChange, value, ioSize);
    }
    // The size is in bytes as well: a float takes 4.
    void SetParameterValue(int32 id, bigtime_t when, const void* value, size_t size)
    {
        fNode.SetParameterValue(id, when, value, size);
    }
    // Delivers the event as punctual, with a lateness of 0 and not as a real-time event, and
    // bypasses the event queue.
    void HandleEvent(const media_timed_event& event) { fNode.HandleEvent(&event, 0, false); }
    // Hands back the node's pointer as it is; nothing here sends or recycles the buffer.
    BBuffer* FillNextBuffer(bigtime_t eventTime) { return fNode.FillNextBuffer(eventTime); }
    // No length is passed, so data needs room for as many samples as the node writes.
    void FillBuffer(float* data) { fNode.FillBuffer(data); }
    void AllocateBuffers() { fNode.AllocateBuffers(); }
    void Start(bigtime_t when) { fNode.Start(when); }
    // Stops at the given time unless the caller asks for an immediate stop.
    void Stop(bigtime_t when, bool immediate = false) { fNode.Stop(when, immediate); }

private:
    OrvalinNode& fNode;
};
