#pragma once
// An audio file: WAV (RF64 past 4 GiB), RF64, FLAC, AIFF, CAF or raw
// samples, of 32-bit floats or 16-, 24- or 32-bit integers; or a WAV stream
// on standard output.
//
// A float WAV or RF64 takes the fast path: a header of its own (see
// WavHeader.h) and the samples as they come, without a conversion pass. A
// WAV or RF64 of integers, file or stream, has the same header, its samples
// converted here. Every other file goes through libsndfile (loaded at the
// first such file, Sndfile.h), integers converted here. The
// header is rewritten after every write to the file, so a process that is
// killed leaves a file that plays everything written up to then; a FLAC
// file's length, which libFLAC writes only at the end, is rewritten here
// once a second of audio.

#include <memory>
#include <string>

#include "outputs/AudioSink.h"
#include "outputs/FileFormat.h"

struct sf_private_tag;

namespace platform {

struct Sndfile;

// The code of the error a sink answers when the reader of its pipe has
// gone: the output ends there, and nothing went wrong in the run.
constexpr status_t kOutputClosed = B_CANCELED;
// The code of a wait for the reader of a pipe that a SIGINT or SIGTERM
// ended: the output ends there, as the user asked.
constexpr status_t kOutputStopped = B_INTERRUPTED;

class FileSink final : public AudioSink {
public:
    // `batch`: microseconds of audio gathered before they go to the file
    // in one write (0: each Write goes straight to the file). An offline
    // render batches to spare a write and a header update per buffer; what a
    // killed process had not written yet is lost, the file stays valid.
    // `path` "-" is standard output, written on `standardOutput`, a
    // descriptor the sink then owns.
    FileSink(std::string path, FileFormat format, bigtime_t batch = 0, int standardOutput = -1);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    ErrorOr<void> Prepare() override;
    ErrorOr<void> Open(const media_raw_audio_format& format) override;
    // Converts and writes in pieces that fit the buffers made at Open, so
    // it allocates nothing.
    ErrorOr<void> Write(const float* interleaved, size_t frames) override;
    // A regular file takes what is written at once; a pipe may not.
    bool WritesAtOnce() const override { return fRegular; }
    // A pipe or a socket, on standard output or named: a WAV or raw stream
    // that the listener is told to wait for, a piece at a time.
    bool PacedByReader() const override { return fPaced; }
    void SetWaits(SinkWaits* listener) override { fWaits = listener; }
    ErrorOr<void> Flush() override;
    ErrorOr<void> Close() override;
    void Discard() override;
    // "TYPE:PATH", "wav:-" for standard output.
    std::string Describe() const override;

    const std::string& Path() const { return fPath; }
    // Frames written since Open.
    uint64 FramesWritten() const { return fFrames; }

private:
    bool IsStandardOutput() const { return fPath == kStandardOutput; }
    // "standard output" or the path, for messages.
    std::string Where() const;
    // True for a WAV or RF64 this sink writes itself (floats, or any WAV
    // on standard output or on a pipe), and for raw samples to a pipe.
    bool WritesOwnWav() const;
    ErrorOr<void> OpenRaw(const media_raw_audio_format& format);
    ErrorOr<void> OpenLibrary(const media_raw_audio_format& format);
    // The error of a failed write, after the file is made to hold exactly
    // the whole frames written; the message says so.
    Error WriteFailure(int error);
    // The error of an open of a named pipe that failed, or that a stop
    // ended (ECANCELED).
    Error OpenFailure(int error);
    ErrorOr<void> WriteBatch();
    ErrorOr<void> WriteOut(const float* interleaved, size_t frames);
    ErrorOr<void> WriteRaw(const float* interleaved, size_t frames);
    // Converts `frames` frames into fPacked, as the file's bytes.
    size_t Pack(const float* interleaved, size_t frames);
    ErrorOr<void> WriteLibrary(const float* interleaved, size_t frames);
    ErrorOr<void> WriteLibraryFrames(const float* interleaved, size_t frames);
    // Writes the frames written so far into a FLAC file's STREAMINFO.
    void UpdateFlacLength();
    void CloseLengthFD();
    // Rewrites the header of a raw file to cover the frames written.
    bool UpdateHeader();
    void CloseFile();

    std::string fPath;
    FileFormat fFormat;
    int fStandardOutput;
    // The raw path's descriptor, or libsndfile's file.
    int fFD = -1;
    sf_private_tag* fFile = nullptr;
    const Sndfile* fSndfile = nullptr;  // its calls, once a file needs them
    // A raw file that can be rewritten: its header follows the writes.
    bool fSeekable = false;
    uint32 fHeaderBytes = 0;
    bool fStream = false;  // raw, on a pipe or another descriptor that cannot seek
    uint32 fChannels = 0;
    double fRate = 0;  // frames per second
    uint64 fFrames = 0;  // in the file
    bigtime_t fBatchLength;  // microseconds
    // Gathered frames, and the integers they become; both allocated at Open.
    std::unique_ptr<float[]> fBatch;
    size_t fBatchFrames = 0;  // capacity, in frames
    size_t fGathered = 0;  // frames in fBatch
    // Integers for libsndfile, or the bytes of a WAV this sink writes.
    std::unique_ptr<int32[]> fConverted;
    std::unique_ptr<uint8[]> fPacked;
    size_t fConvertedFrames = 0;  // capacity, in frames
    uint32 fFrameBytes = 0;  // in the file, for a WAV this sink writes
    bool fRegular = false;  // opened on a regular file
    bool fPaced = false;  // found a pipe or a socket at Prepare
    SinkWaits* fWaits = nullptr;
    // True once Open has made or truncated the file at fPath.
    bool fTouched = false;
    // A FLAC file's own descriptor for its length, and the frames it says.
    int fLengthFD = -1;
    uint64 fLengthFrames = 0;
};

// A 32-bit sample whose top `bits` bits hold `sample` rounded to the
// nearest step of a `bits`-bit integer, its lower bits zero: full scale is
// ±1, beyond it clips, NaN is silence.
int32 ToIntegerSample(float sample, int bits);

}  // namespace platform
