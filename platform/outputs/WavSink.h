#pragma once
// A 32-bit float WAV file, written through libsndfile. The header is
// rewritten after every write, so a process that is killed leaves a file
// that plays everything written up to then.

#include <string>

#include "AudioSink.h"

struct sf_private_tag;

namespace platform {

class WavSink final : public AudioSink {
public:
    explicit WavSink(std::string path);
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

    std::string fPath;
    sf_private_tag* fFile = nullptr;
    uint32 fChannels = 0;
    uint64 fFrames = 0;
    // True once Open has made or truncated the file at fPath.
    bool fTouched = false;
};

}  // namespace platform
