#include "outputs/WavSink.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

WavSink::WavSink(std::string path, bigtime_t batch) : fPath(std::move(path)), fBatchLength(batch) {}

WavSink::~WavSink()
{
    if (fFile != nullptr)
        sf_close(fFile);
}

Error WavSink::Failure(const char* what) const
{
    return Error{B_IO_ERROR,
                 std::string("cannot ") + what + " " + fPath + ": " + sf_strerror(fFile)};
}

Error WavSink::WriteFailure()
{
    Error error = Failure("write");
    // A short write may have left part of a frame, and the header may not
    // have followed the last write: the file is cut back to the whole frames
    // it holds and its header made to cover exactly those, so that it reads
    // back as what was written, and the line says it is incomplete.
    sf_count_t whole = static_cast<sf_count_t>(fFrames);
    bool exact = sf_command(fFile, SFC_FILE_TRUNCATE, &whole, sizeof(whole)) == 0;
    sf_command(fFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    sf_command(fFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.2f", fRate > 0 ? fFrames / fRate : 0.0);
    error.message += "; " + fPath + " is incomplete: it holds the " + std::to_string(fFrames) +
        " frames (" + seconds + " s) written before the failure";
    if (!exact)
        error.message += ", and may end in part of a frame";
    return error;
}

SinkError WavSink::Prepare()
{
    // The file is only made at the connection, once the format is known;
    // here a trial creation shows whether it can be, without truncating a
    // file that is already there.
    int fd = open(fPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        close(fd);
        unlink(fPath.c_str());
        return std::nullopt;
    }
    if (errno == EEXIST)
        fd = open(fPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return Error{B_PERMISSION_DENIED, "cannot create " + fPath + ": " + std::strerror(errno)};
    close(fd);
    return std::nullopt;
}

SinkError WavSink::Open(const media_raw_audio_format& format)
{
    if (fFile != nullptr)
        return Error{B_NOT_ALLOWED, "cannot open " + fPath + " twice"};
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.frame_rate);
    info.channels = static_cast<int>(format.channel_count);
    // RF64 that libsndfile writes as a plain WAV for as long as the file
    // stays under 4 GiB: a short file is a WAV every reader takes, and a
    // long one does not wrap its 32-bit sizes.
    info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    if (info.samplerate < 1 || info.channels < 1 || !sf_format_check(&info))
        return Error{B_MEDIA_BAD_FORMAT,
                     "cannot write " + fPath + ": a WAV file cannot hold " +
                         std::to_string(format.frame_rate) + " frames/s of " +
                         std::to_string(format.channel_count) + " channels"};
    fFile = sf_open(fPath.c_str(), SFM_WRITE, &info);
    if (fFile == nullptr)
        return Error{B_IO_ERROR, "cannot create " + fPath + ": " + sf_strerror(nullptr)};
    fTouched = true;
    sf_command(fFile, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    sf_command(fFile, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // A valid, empty file from the start, before the first batch. The first
    // header of a file that may become RF64 counts the RIFF size before its
    // own data chunk header is in the file; the second counts it right.
    sf_command(fFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    sf_command(fFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    fChannels = format.channel_count;
    fRate = format.frame_rate;
    fFrames = 0;
    fGathered = 0;
    fBatchFrames = static_cast<size_t>(static_cast<double>(format.frame_rate) * fBatchLength / 1e6);
    fBatch.assign(fBatchFrames * fChannels, 0.0f);
    return std::nullopt;
}

SinkError WavSink::Write(const float* interleaved, size_t frames)
{
    if (fFile == nullptr)
        return Error{B_NO_INIT, "cannot write " + fPath + ": not open"};
    if (fBatchFrames == 0)
        return WriteThrough(interleaved, frames);
    while (frames > 0) {
        size_t take = std::min(frames, fBatchFrames - fGathered);
        std::memcpy(fBatch.data() + fGathered * fChannels, interleaved,
                    take * fChannels * sizeof(float));
        fGathered += take;
        interleaved += take * fChannels;
        frames -= take;
        if (fGathered == fBatchFrames) {
            if (SinkError error = WriteBatch())
                return error;
        }
    }
    return std::nullopt;
}

SinkError WavSink::WriteThrough(const float* interleaved, size_t frames)
{
    sf_count_t written = sf_writef_float(fFile, interleaved, static_cast<sf_count_t>(frames));
    if (written > 0)
        fFrames += static_cast<uint64>(written);
    if (written != static_cast<sf_count_t>(frames))
        return WriteFailure();
    return std::nullopt;
}

SinkError WavSink::WriteBatch()
{
    size_t gathered = fGathered;
    fGathered = 0;
    if (gathered == 0)
        return std::nullopt;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // A WAV file holds little-endian floats, as this machine does: the
    // bytes go as they are, without a pass through a conversion buffer.
    sf_count_t bytes = static_cast<sf_count_t>(gathered * fChannels * sizeof(float));
    sf_count_t written = sf_write_raw(fFile, fBatch.data(), bytes);
    if (written > 0)
        fFrames += static_cast<uint64>(written) / (fChannels * sizeof(float));
    if (written != bytes)
        return WriteFailure();
    return std::nullopt;
#else
    return WriteThrough(fBatch.data(), gathered);
#endif
}

SinkError WavSink::Flush()
{
    // libsndfile keeps no buffer of its own and the header follows each
    // write: once the batch is out, nothing waits.
    if (fFile == nullptr)
        return std::nullopt;
    return WriteBatch();
}

SinkError WavSink::Close()
{
    if (fFile == nullptr)
        return std::nullopt;
    SinkError unwritten = WriteBatch();
    int status = sf_close(fFile);
    fFile = nullptr;
    if (unwritten)
        return unwritten;
    if (status != 0)
        return Error{B_IO_ERROR, "cannot finish " + fPath + ": " + sf_error_number(status)};
    return std::nullopt;
}

void WavSink::Discard()
{
    if (fFile != nullptr) {
        sf_close(fFile);
        fFile = nullptr;
    }
    if (fTouched && fFrames == 0)
        unlink(fPath.c_str());
    fTouched = false;
}

}  // namespace platform
