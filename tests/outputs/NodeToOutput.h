#pragma once
// The tone node of NodeFixture sending to an output node, both stepped on the
// manual clock on the test's own thread: the output registered for stepping
// and connected to the node's output, in 2048-byte buffers (256 stereo
// frames) from a group of the node's own.

#include <memory>

#include "NodeFixture.h"
#include "Trace.h"
#include "kit/BufferGroup.h"
#include "linux/NodeRegistry.h"
#include "outputs/OutputNode.h"

class NodeToOutputTest : public NodeFixture {
protected:
    static constexpr uint32 kBufferBytes = 2048;
    static constexpr uint64 kFramesPerBuffer = 256;

    // Makes the output on `sink`, in `outputMode`, gives the node a group of
    // `groupBuffers` buffers and `bufferDuration` (the longest wait of its
    // buffer requests), and connects the two.
    void ConnectOutput(platform::AudioSink& sink, int32 groupBuffers,
                       BMediaNode::run_mode outputMode, bigtime_t bufferDuration)
    {
        output = std::make_unique<platform::OutputNode>(sink, platform::OutputNode::Request{});
        ASSERT_EQ(platform::NodeRegistry::Register(output.get(), {.stepped = true}), B_OK);
        media_format format = access->preferredFormat();
        format.u.raw_audio.buffer_size = kBufferBytes;
        access->output().destination = output->Destination();
        access->output().format = format;
        group = new BBufferGroup(kBufferBytes, groupBuffers);
        access->bufferGroup() = group;
        access->SetBufferDuration(bufferDuration);
        platform::SetRunModeOf(output->Node(), outputMode);
        output->DispatchPending();
        media_input input;
        ASSERT_EQ(output->Connected(access->output().source, output->Destination(), format, &input),
                  B_OK);
    }
    // The node's next buffer event, handled at its time; the output takes
    // what was sent only when told to.
    void Produce(bool outputTakes)
    {
        bigtime_t when = access->EventQueue()->FirstEventTime();
        if (when > clock.Now())
            clock.Set(when);
        Pump(1);
        if (outputTakes)
            output->DispatchPending();
    }

    void TearDown() override
    {
        {
            TraceCapture quiet;
            output.reset();
        }
        NodeFixture::TearDown();
    }

    std::unique_ptr<platform::OutputNode> output;
    BBufferGroup* group = nullptr;  // the node's
};
