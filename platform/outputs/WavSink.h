#pragma once
// A 32-bit float WAV file, written through libsndfile. The header is
// rewritten after every write to the file, so a process that is killed
// leaves a file that plays everything written up to then. Past 4 GiB the
// file becomes RF64, whose sizes are 64 bits; below, it stays a plain WAV.

#include <string>
#include <vector>

#include "outputs/AudioSink.h"

struct sf_private_tag;

namespace platform {

class WavSink final : public AudioSink {
public:
    // `batch`: microseconds of audio gathered before they go to the file
    // in one write (0: each Write goes straight to the file). An offline
    // render batches to spare a write and a header update per buffer; what a
    // killed process had not written yet is lost, the file stays valid.
    explicit WavSink(std::string path, bigtime_t batch = 0);
    ~WavSink() override;
    WavSink(const WavSink&) = delete;
    WavSink& operator=(const WavSink&) = delete;

    SinkError Prepare() override;
    SinkError Open(const media_raw_audio_format& format) override;
    SinkError Write(const float* interleaved, size_t frames) override;
    SinkError Flush() override;
    SinkError Close() override;
    void Discard() override;
    std::string Describe() const override { return "wav:" + fPath; }

    const std::string& Path() const { return fPath; }
    // Frames written since Open.
    uint64 FramesWritten() const { return fFrames; }

private:
    Error Failure(const char* what) const;
    // The error of a failed write, after the file is made to hold exactly
    // the whole frames written; the message says so.
    Error WriteFailure();
    // Writes the gathered frames to the file.
    SinkError WriteBatch();
    SinkError WriteThrough(const float* interleaved, size_t frames);

    std::string fPath;
    sf_private_tag* fFile = nullptr;
    uint32 fChannels = 0;
    double fRate = 0;  // frames per second
    uint64 fFrames = 0;  // in the file
    bigtime_t fBatchLength;  // microseconds
    std::vector<float> fBatch;  // gathered frames, allocated at Open
    size_t fBatchFrames = 0;  // capacity, in frames
    size_t fGathered = 0;  // frames in fBatch
    // True once Open has made or truncated the file at fPath.
    bool fTouched = false;
};

}  // namespace platform
