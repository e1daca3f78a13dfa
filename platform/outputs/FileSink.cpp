#include "outputs/FileSink.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "kit/FrameTime.h"
#include "linux/StopRequest.h"
#include "outputs/IntegerSamples.h"
#include "outputs/Sndfile.h"
#include "outputs/WavHeader.h"

namespace platform {

namespace {

// Frames converted to integers at a time.
constexpr size_t kConvertFrames = 4096;
// The highest frame rate libsndfile's int and a WAV header's 32 bits both
// hold, in frames per second.
constexpr float kMaxFileRate = 2147483520.0f;

// Polls `fd` for `events` beside the process's stop request: 0 once `fd`
// is ready (or in error, which the next call finds), ECANCELED once the
// stop is asked for. `milliseconds` -1 waits without limit; on its end,
// ETIMEDOUT.
int AwaitOrStop(int fd, short events, int milliseconds = -1)
{
    pollfd entries[2] = {{fd, events, 0}, {stop::Descriptor(), POLLIN, 0}};
    for (;;) {
        if (stop::Signal() != 0)
            return ECANCELED;
        int ready = poll(entries, 2, milliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return errno;
        if (stop::Signal() != 0)
            return ECANCELED;
        return ready == 0 ? ETIMEDOUT : 0;
    }
}

// Writes all `size` bytes unless an error stops it; answers 0 or the errno,
// and the bytes that did go. With `waits`, on a pipe: a write never blocks
// unseen. Each piece goes only once the pipe has room for it, and a wait for
// that room is told to `waits` as it begins and ends. A wait for room ends
// when the process is asked to stop (ECANCELED).
int WriteAll(int fd, const void* data, size_t size, size_t* outWritten, SinkWaits* waits = nullptr)
{
    const auto* bytes = static_cast<const uint8*>(data);
    size_t done = 0;
    while (done < size) {
        size_t piece = size - done;
        if (waits != nullptr) {
            // A pipe that polls writable has a free page: a write of up to
            // PIPE_BUF then goes at once.
            piece = std::min<size_t>(piece, PIPE_BUF);
            pollfd out{fd, POLLOUT, 0};
            if (poll(&out, 1, 0) == 0) {
                waits->WaitBegins();
                int error = AwaitOrStop(fd, POLLOUT);
                waits->WaitEnds();
                if (error != 0) {
                    *outWritten = done;
                    return error;
                }
            }
        }
        ssize_t wrote = write(fd, bytes + done, piece);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0 && errno == EAGAIN) {
            if (int error = AwaitOrStop(fd, POLLOUT)) {
                *outWritten = done;
                return error;
            }
            continue;
        }
        if (wrote <= 0) {
            *outWritten = done;
            return wrote < 0 ? errno : EIO;
        }
        done += static_cast<size_t>(wrote);
    }
    *outWritten = done;
    return 0;
}

bool IsPipe(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// The open of a named pipe for writing, which waits for a reader, made on a
// thread of its own: the kernel tells nobody of a reader that arrives (the
// writer's open just returns), so the waiting side polls the end of that
// open beside the stop descriptor instead of looking again and again.
struct PipeOpening {
    std::string path;
    int done = eventfd(0, EFD_CLOEXEC);
    int fd = -1;
    int error = 0;

    ~PipeOpening()
    {
        if (fd >= 0)
            close(fd);
        if (done >= 0)
            close(done);
    }
};

// Opens the named pipe at `path` for writing, without blocking, once it has
// a reader; -1 with errno set (ECANCELED when the process was asked to stop
// first).
int OpenPipe(const std::string& path)
{
    auto opening = std::make_shared<PipeOpening>();
    opening->path = path;
    if (opening->done < 0)
        return -1;
    std::thread opener([opening] {
        opening->fd = open(opening->path.c_str(), O_WRONLY | O_CLOEXEC);
        opening->error = opening->fd < 0 ? errno : 0;
        eventfd_write(opening->done, 1);
    });
    int error = AwaitOrStop(opening->done, POLLIN);
    if (error != 0) {
        // Asked to stop while no reader came: a reader of our own ends the
        // opener's wait. Should the pipe be gone by now, the opener is left
        // to its wait, with its state its own.
        int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader >= 0) {
            opener.join();
            close(reader);
        } else {
            opener.detach();
        }
        errno = error;
        return -1;
    }
    opener.join();
    if (opening->fd < 0) {
        errno = opening->error;
        return -1;
    }
    int flags = fcntl(opening->fd, F_GETFL);
    if (flags < 0 || fcntl(opening->fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return -1;
    return std::exchange(opening->fd, -1);
}

// A descriptor of its own, without blocking, for the pipe that `fd` writes
// to (standard output into a pipeline), so that a wait for its reader can
// end on a stop; the one it was given otherwise (a file, a terminal, a
// socket), or when the pipe cannot be opened again.
int OwnPipeEnd(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode))
        return fd;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int own = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0)
        return fd;
    close(fd);
    return own;
}

int ContainerOf(FileType type)
{
    switch (type) {
    case FileType::Wav:
    case FileType::Rf64:
        return SF_FORMAT_RF64;
    case FileType::Flac:
        return SF_FORMAT_FLAC;
    case FileType::Aiff:
        return SF_FORMAT_AIFF;
    case FileType::Caf:
        return SF_FORMAT_CAF;
    case FileType::Raw:
        return SF_FORMAT_RAW | SF_ENDIAN_LITTLE;
    }
    return 0;
}

int SubtypeOf(SampleFormat sample)
{
    switch (sample) {
    case SampleFormat::F32:
        return SF_FORMAT_FLOAT;
    case SampleFormat::S16:
        return SF_FORMAT_PCM_16;
    case SampleFormat::S24:
        return SF_FORMAT_PCM_24;
    case SampleFormat::S32:
        return SF_FORMAT_PCM_32;
    }
    return 0;
}

// The speakers libsndfile writes for the layouts that have a usual one,
// the same as WavChannelMask's, in the names it turns into a WAV channel
// mask (LEFT, not FRONT_LEFT, which it cannot); false for other channel
// counts.
bool ChannelMap(uint32 channels, int (&map)[8])
{
    static constexpr int kSurround[8] = {
        SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,      SF_CHANNEL_MAP_CENTER,
        SF_CHANNEL_MAP_LFE,       SF_CHANNEL_MAP_REAR_LEFT,  SF_CHANNEL_MAP_REAR_RIGHT,
        SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT,
    };
    static constexpr int kQuad[4] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,
                                     SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    switch (channels) {
    case 1:
        map[0] = SF_CHANNEL_MAP_CENTER;
        return true;
    case 4:
        std::copy(std::begin(kQuad), std::end(kQuad), map);
        return true;
    case 2:
    case 6:
    case 8:
        std::copy(kSurround, kSurround + channels, map);
        return true;
    default:
        return false;
    }
}

std::string Seconds(uint64 frames, double rate)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", rate > 0 ? static_cast<double>(frames) / rate : 0.0);
    return text;
}

// A file of no storage for libsndfile's trial opens: writes are taken and
// dropped, and the position follows them.
struct NowhereFile {
    sf_count_t position = 0;
    sf_count_t length = 0;
};

SF_VIRTUAL_IO NowhereIo()
{
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* data) { return static_cast<NowhereFile*>(data)->length; };
    io.seek = [](sf_count_t offset, int whence, void* data) {
        auto* file = static_cast<NowhereFile*>(data);
        sf_count_t base = whence == SEEK_CUR ? file->position
            : whence == SEEK_END             ? file->length
                                             : 0;
        file->position = std::max<sf_count_t>(0, base + offset);
        return file->position;
    };
    io.read = [](void*, sf_count_t, void*) { return sf_count_t{0}; };
    io.write = [](const void*, sf_count_t count, void* data) {
        auto* file = static_cast<NowhereFile*>(data);
        file->position += count;
        file->length = std::max(file->length, file->position);
        return count;
    };
    io.tell = [](void* data) { return static_cast<NowhereFile*>(data)->position; };
    return io;
}

// Whether libsndfile will open a file of `info` for writing; if not, its
// reason.
ErrorOr<void> LibraryAccepts(const Sndfile& library, SF_INFO info)
{
    NowhereFile nowhere;
    SF_VIRTUAL_IO io = NowhereIo();
    SNDFILE* trial = library.openVirtual(&io, SFM_WRITE, &info, &nowhere);
    if (trial == nullptr)
        return Error{B_MEDIA_BAD_FORMAT, library.errorText(nullptr)};
    library.close(trial);
    return {};
}

}  // namespace

int32 ToIntegerSample(float sample, int bits)
{
    int32 value;
    ToIntegerSamples(&sample, 1, bits, &value);
    return value;
}

FileSink::FileSink(std::string path, FileFormat format, bigtime_t batch, int standardOutput)
    : fPath(std::move(path)), fFormat(format), fStandardOutput(standardOutput), fBatchLength(batch)
{
}

FileSink::~FileSink()
{
    CloseFile();
    if (fStandardOutput >= 0)
        close(fStandardOutput);
}

std::string FileSink::Describe() const
{
    return std::string(FileTypeName(fFormat.type)) + ":" + fPath;
}

std::string FileSink::Where() const
{
    return IsStandardOutput() ? "standard output" : fPath;
}

bool FileSink::WritesOwnWav() const
{
    // Raw samples to a reader that paces the stream go through the one
    // write that tells of its waits.
    if (fFormat.type == FileType::Raw)
        return fPaced;
    // Every WAV: libsndfile cannot write one to a pipe or a device, its float
    // header draws sox's warning, and it writes integers 8 KiB at a time.
    return fFormat.type == FileType::Wav || fFormat.type == FileType::Rf64;
}

ErrorOr<void> FileSink::Prepare()
{
    // A pipe's or a socket's reader takes the stream at its own pace.
    auto paced = [](const struct stat& status) {
        return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
    };
    struct stat status;
    if (IsStandardOutput()) {
        if (fStandardOutput < 0)
            return Error{B_NO_INIT, "cannot write to standard output: it is not open"};
        fPaced = fstat(fStandardOutput, &status) == 0 && paced(status);
        return {};
    }
    // A pipe or a device is written as it is; opening a named pipe here
    // would wait for its reader and then show it an end.
    if (stat(fPath.c_str(), &status) == 0 &&
        (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))) {
        fPaced = paced(status);
        return {};
    }
    // The file is only made at the connection, once the format is known;
    // here a trial creation shows whether it can be, without truncating a
    // file that is already there.
    int fd = open(fPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        close(fd);
        unlink(fPath.c_str());
        return {};
    }
    if (errno == EEXIST)
        fd = open(fPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return Error{B_PERMISSION_DENIED, "cannot create " + fPath + ": " + std::strerror(errno)};
    close(fd);
    return {};
}

ErrorOr<void> FileSink::Open(const media_raw_audio_format& format)
{
    if (fFD >= 0 || fFile != nullptr)
        return Error{B_NOT_ALLOWED, "cannot open " + Where() + " twice"};
    if (ErrorOr<void> checked = CheckFileFormat(fFormat); checked.IsError())
        return Error{B_MEDIA_BAD_FORMAT,
                     "cannot write " + Where() + ": " + checked.GetError().message};
    // Rates past what any file holds are refused before they are converted
    // to the integers of a header.
    if (!(format.frame_rate >= 1 && format.frame_rate <= kMaxFileRate))
        return Error{B_MEDIA_BAD_FORMAT,
                     "cannot write " + Where() + ": a file cannot hold " +
                         std::to_string(format.frame_rate) + " frames/s"};
    fChannels = format.channel_count;
    fRate = format.frame_rate;
    fFrames = 0;
    fGathered = 0;
    const bool ownWav = WritesOwnWav();
    fFrameBytes = fChannels * (ownWav ? SampleBits(fFormat.sample) / 8 : sizeof(float));
    ErrorOr<void> opened = ownWav ? OpenRaw(format) : OpenLibrary(format);
    if (opened.IsError())
        return opened;
    // A pipe's reader may take its time, and a write to it then waits.
    struct stat status;
    fRegular = !IsStandardOutput() && stat(fPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    uint64 batchFrames = 0;
    FramesInSpan(static_cast<uint64>(std::max<bigtime_t>(fBatchLength, 0)), format.frame_rate,
                 &batchFrames);
    fBatchFrames = static_cast<size_t>(batchFrames);
    fBatch = std::make_unique<float[]>(fBatchFrames * fChannels);
    // Floats on a little-endian machine go to a WAV file as they are;
    // everything else is converted a block at a time.
    const bool converts = fFormat.sample != SampleFormat::F32 ||
        (ownWav && std::endian::native != std::endian::little);
    // A WAV this sink writes gets a whole batch in one write, as floats do.
    fConvertedFrames = !converts ? 0
        : ownWav                 ? std::max(kConvertFrames, fBatchFrames)
                                 : kConvertFrames;
    fConverted = std::make_unique<int32[]>(ownWav ? 0 : fConvertedFrames * fChannels);
    fPacked = std::make_unique<uint8[]>(ownWav ? fConvertedFrames * fFrameBytes : 0);
    return {};
}

ErrorOr<void> FileSink::OpenRaw(const media_raw_audio_format& format)
{
    WavLayout layout{.channels = format.channel_count,
                     .rate = static_cast<uint32>(format.frame_rate),
                     .sample = fFormat.sample,
                     .rf64 = fFormat.type == FileType::Rf64};
    uint8 header[kMaxWavHeaderBytes];
    if (fFormat.type != FileType::Raw && BuildWavHeader(layout, 0, header) == 0)
        return Error{B_MEDIA_BAD_FORMAT,
                     "cannot write " + Where() + ": a WAV file cannot hold " +
                         std::to_string(format.frame_rate) + " frames/s of " +
                         std::to_string(format.channel_count) + " channels"};
    if (IsStandardOutput()) {
        fFD = OwnPipeEnd(fStandardOutput);
        fStandardOutput = -1;
    } else if (IsPipe(fPath)) {
        fFD = OpenPipe(fPath);
        if (fFD < 0)
            return OpenFailure(errno);
    } else {
        fFD = open(fPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fFD < 0)
            return Error{B_IO_ERROR, "cannot create " + fPath + ": " + std::strerror(errno)};
        fTouched = true;
    }
    // A regular file written from its start can have its header rewritten;
    // anything else (a pipe, a terminal, a file opened to append) gets a
    // stream, whose header is written once.
    struct stat status;
    int flags = fcntl(fFD, F_GETFL);
    bool regular = fstat(fFD, &status) == 0 && S_ISREG(status.st_mode);
    fSeekable = regular && flags >= 0 && (flags & O_APPEND) == 0 && lseek(fFD, 0, SEEK_CUR) == 0;
    fStream = !fSeekable;
    // Only a file this sink made is removed when the run fails.
    fTouched = fTouched && regular;
    if (fStream && layout.rf64)
        return Error{B_MEDIA_BAD_FORMAT,
                     "cannot write rf64 to " + Where() +
                         ": it cannot be rewritten at the end; give wav:" + fPath};
    layout.stream = fStream;
    // Raw samples have no header.
    fHeaderBytes =
        fFormat.type == FileType::Raw ? 0 : static_cast<uint32>(BuildWavHeader(layout, 0, header));
    size_t written = 0;
    if (int error = WriteAll(fFD, header, fHeaderBytes, &written))
        return Error{error == EPIPE ? kOutputClosed : B_IO_ERROR,
                     "cannot write " + Where() + ": " + std::strerror(error)};
    return {};
}

ErrorOr<void> FileSink::OpenLibrary(const media_raw_audio_format& format)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.frame_rate);
    info.channels = static_cast<int>(format.channel_count);
    // A WAV is RF64 that libsndfile writes as a plain WAV for as long as
    // the file stays under 4 GiB.
    info.format = ContainerOf(fFormat.type) | SubtypeOf(fFormat.sample);
    ErrorOr<const Sndfile*> library = LoadSndfile();
    if (library.IsError())
        return Error{B_ERROR, "cannot write " + Where() + ": " + library.GetError().message};
    fSndfile = library.Value();
    if (info.channels < 1 || !fSndfile->formatCheck(&info))
        return Error{B_MEDIA_BAD_FORMAT,
                     "cannot write " + Where() + ": a " + FileTypeName(fFormat.type) +
                         " file cannot hold " + std::to_string(format.frame_rate) +
                         " frames/s of " + std::to_string(format.channel_count) + " channels of " +
                         SampleFormatName(fFormat.sample)};
    // Some limits libsndfile only finds as it writes the header (FLAC's
    // rates): a trial into nothing finds them before a file that is already
    // there is truncated.
    if (ErrorOr<void> accepted = LibraryAccepts(*fSndfile, info); accepted.IsError())
        return Error{B_MEDIA_BAD_FORMAT,
                     "cannot write " + std::string(FileTypeName(fFormat.type)) + " to " + Where() +
                         ": " + accepted.GetError().message};
    if (IsStandardOutput()) {
        fFile = fSndfile->openFd(fStandardOutput, SFM_WRITE, &info, SF_TRUE);
        if (fFile != nullptr)
            fStandardOutput = -1;
    } else if (IsPipe(fPath)) {
        // FIXME: libsndfile's writes to the pipe block until its reader
        // takes them, and a stop waits for that.
        int fd = OpenPipe(fPath);
        if (fd < 0)
            return OpenFailure(errno);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        fFile = fSndfile->openFd(fd, SFM_WRITE, &info, SF_TRUE);
        if (fFile == nullptr)
            close(fd);
    } else {
        fFile = fSndfile->open(fPath.c_str(), SFM_WRITE, &info);
        fTouched = fFile != nullptr;
    }
    if (fFile == nullptr)
        return Error{B_IO_ERROR,
                     "cannot write " + std::string(FileTypeName(fFormat.type)) + " to " + Where() +
                         ": " + fSndfile->errorText(nullptr)};
    // A PEAK chunk would have to be kept up to date with every write; the
    // file carries none.
    fSndfile->command(fFile, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    int map[8];
    if (ChannelMap(fChannels, map))
        fSndfile->command(fFile, SFC_SET_CHANNEL_MAP_INFO, map,
                          static_cast<int>(sizeof(int) * fChannels));
    if (fFormat.type == FileType::Wav)
        fSndfile->command(fFile, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    if (fFormat.type == FileType::Flac) {
        // libFLAC's level 1 rather than libsndfile's 5: the same samples
        // decode from it, as from every level, in 0.7 of the time, and the
        // tone's long runs leave level 5's searches little to find: 600 s of
        // stereo s24 take 59.9 MB against 59.5 (level 0, without mid-side
        // stereo, takes twice that). libsndfile's scale is 0 to 1 for
        // libFLAC's 0 to 8.
        double level = 1.0 / 8;
        fSndfile->command(fFile, SFC_SET_COMPRESSION_LEVEL, &level, sizeof(level));
    }
    if (fFormat.type == FileType::Flac && fTouched) {
        // libFLAC writes the stream's length only at its end: this second
        // descriptor keeps it current meanwhile.
        fLengthFD = open(fPath.c_str(), O_RDWR | O_CLOEXEC);
        fLengthFrames = 0;
    }
    if (fFormat.type == FileType::Flac || fFormat.type == FileType::Raw || IsStandardOutput())
        return {};
    fSndfile->command(fFile, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // A valid, empty file from the start, before the first batch. The first
    // header of a file that may become RF64 counts the RIFF size before its
    // own data chunk header is in the file; the second counts it right.
    fSndfile->command(fFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    fSndfile->command(fFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    return {};
}

Error FileSink::OpenFailure(int error)
{
    if (error == ECANCELED)
        return Error{kOutputStopped,
                     std::string("stopped by ") + stop::SignalName(stop::Signal()) +
                         " while waiting for a reader of " + fPath};
    return Error{B_IO_ERROR, "cannot open " + fPath + ": " + std::strerror(error)};
}

Error FileSink::WriteFailure(int error)
{
    std::string frames = std::to_string(fFrames) + " frames (" + Seconds(fFrames, fRate) + " s)";
    if (error == ECANCELED)
        return Error{kOutputStopped,
                     std::string("stopped by ") + stop::SignalName(stop::Signal()) +
                         " while the reader of " + Where() + " took no more, after " + frames +
                         " were written to it"};
    if (error == EPIPE)
        return Error{kOutputClosed,
                     "the reader of " + Where() + " closed it after " + frames +
                         " were written to it; the stream ends there"};
    Error failure{B_IO_ERROR,
                  "cannot write " + Where() + ": " +
                      (fFile != nullptr ? fSndfile->errorText(fFile) : std::strerror(error))};
    if (fStream || IsStandardOutput()) {
        failure.message += "; " + Where() + " got the " + frames + " written before the failure";
        return failure;
    }
    // A short write may have left part of a frame, and the header may not
    // have followed the last write: the file is cut back to the whole frames
    // it holds and its header made to cover exactly those, so that it reads
    // back as what was written, and the line says it is incomplete.
    bool exact = false;
    if (fFile == nullptr) {
        off_t whole = static_cast<off_t>(fHeaderBytes + fFrames * fFrameBytes);
        exact = ftruncate(fFD, whole) == 0 && UpdateHeader();
    } else if (fFormat.type != FileType::Flac) {
        sf_count_t whole = static_cast<sf_count_t>(fFrames);
        exact = fSndfile->command(fFile, SFC_FILE_TRUNCATE, &whole, sizeof(whole)) == 0;
        fSndfile->command(fFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        fSndfile->command(fFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
    failure.message +=
        "; " + fPath + " is incomplete: it holds the " + frames + " written before the failure";
    if (!exact)
        failure.message += fFormat.type == FileType::Flac ? ", and may not be readable"
                                                          : ", and may end in part of a frame";
    return failure;
}

bool FileSink::UpdateHeader()
{
    if (!fSeekable || fFormat.type == FileType::Raw)
        return true;
    WavLayout layout{.channels = fChannels,
                     .rate = static_cast<uint32>(fRate),
                     .sample = fFormat.sample,
                     .rf64 = fFormat.type == FileType::Rf64};
    uint8 header[kMaxWavHeaderBytes];
    size_t size = BuildWavHeader(layout, fFrames * fFrameBytes, header);
    return pwrite(fFD, header, size, 0) == static_cast<ssize_t>(size);
}

ErrorOr<void> FileSink::Write(const float* interleaved, size_t frames)
{
    if (fFD < 0 && fFile == nullptr)
        return Error{B_NO_INIT, "cannot write " + Where() + ": not open"};
    if (fBatchFrames == 0)
        return WriteOut(interleaved, frames);
    while (frames > 0) {
        size_t take = std::min(frames, fBatchFrames - fGathered);
        std::memcpy(fBatch.get() + fGathered * fChannels, interleaved,
                    take * fChannels * sizeof(float));
        fGathered += take;
        interleaved += take * fChannels;
        frames -= take;
        if (fGathered == fBatchFrames) {
            TRY(WriteBatch());
        }
    }
    return {};
}

ErrorOr<void> FileSink::WriteBatch()
{
    size_t gathered = fGathered;
    fGathered = 0;
    if (gathered == 0)
        return {};
    return WriteOut(fBatch.get(), gathered);
}

ErrorOr<void> FileSink::WriteOut(const float* interleaved, size_t frames)
{
    return fFile != nullptr ? WriteLibrary(interleaved, frames) : WriteRaw(interleaved, frames);
}

size_t FileSink::Pack(const float* interleaved, size_t frames)
{
    const size_t samples = frames * fChannels;
    uint8* out = fPacked.get();
    if (fFormat.sample == SampleFormat::F32) {
        for (size_t i = 0; i < samples; i++) {
            uint32 word = std::bit_cast<uint32>(interleaved[i]);
            for (int byte = 0; byte < 4; byte++)
                *out++ = static_cast<uint8>(word >> (8 * byte));
        }
        return samples * 4;
    }
    const int bits = SampleBits(fFormat.sample);
    PackIntegerSamples(interleaved, samples, bits, out);
    return samples * static_cast<size_t>(bits / 8);
}

ErrorOr<void> FileSink::WriteRaw(const float* interleaved, size_t frames)
{
    while (frames > 0) {
        // A WAV file holds little-endian floats, as this machine does: the
        // bytes go as they are, without a pass through a conversion buffer.
        const void* bytes = interleaved;
        size_t chunk = frames;
        if (fConvertedFrames > 0) {
            chunk = std::min(frames, fConvertedFrames);
            Pack(interleaved, chunk);
            bytes = fPacked.get();
        }
        size_t written = 0;
        int error = WriteAll(fFD, bytes, chunk * fFrameBytes, &written, fPaced ? fWaits : nullptr);
        fFrames += written / fFrameBytes;
        if (error != 0)
            return WriteFailure(error);
        interleaved += chunk * fChannels;
        frames -= chunk;
    }
    if (!UpdateHeader())
        return WriteFailure(errno);
    return {};
}

// A FLAC file's STREAMINFO block comes first, after the "fLaC" marker and
// its own 4-byte block header; its total sample count is the low 36 bits of
// bytes 13 to 17.
void FileSink::UpdateFlacLength()
{
    constexpr off_t kStreamInfo = 8;
    uint8 start[kStreamInfo + 18];
    if (pread(fLengthFD, start, sizeof(start), 0) != static_cast<ssize_t>(sizeof(start)) ||
        std::memcmp(start, "fLaC", 4) != 0 || (start[4] & 0x7f) != 0)
        return;
    // The encoder holds back at most a block or two of what it was given.
    uint64 frames = std::min<uint64>(fFrames, (uint64{1} << 36) - 1);
    uint8* length = start + kStreamInfo + 13;
    length[0] = static_cast<uint8>((length[0] & 0xf0) | (frames >> 32));
    for (int i = 1; i <= 4; i++)
        length[i] = static_cast<uint8>(frames >> (8 * (4 - i)));
    if (pwrite(fLengthFD, length, 5, kStreamInfo + 13) == 5)
        fLengthFrames = fFrames;
}

ErrorOr<void> FileSink::WriteLibrary(const float* interleaved, size_t frames)
{
    ErrorOr<void> written = WriteLibraryFrames(interleaved, frames);
    // At least once a second of audio, so that a file left by a killed
    // process says how long it is within that.
    if (!written.IsError() && fLengthFD >= 0 &&
        fFrames - fLengthFrames >= static_cast<uint64>(fRate))
        UpdateFlacLength();
    return written;
}

ErrorOr<void> FileSink::WriteLibraryFrames(const float* interleaved, size_t frames)
{
    if (fFormat.sample == SampleFormat::F32) {
        sf_count_t written =
            fSndfile->writeFloats(fFile, interleaved, static_cast<sf_count_t>(frames));
        if (written > 0)
            fFrames += static_cast<uint64>(written);
        if (written != static_cast<sf_count_t>(frames))
            return WriteFailure(errno);
        return {};
    }
    const int bits = SampleBits(fFormat.sample);
    while (frames > 0) {
        size_t chunk = std::min(frames, fConvertedFrames);
        ToIntegerSamples(interleaved, chunk * fChannels, bits, fConverted.get());
        sf_count_t written =
            fSndfile->writeInts(fFile, fConverted.get(), static_cast<sf_count_t>(chunk));
        if (written > 0)
            fFrames += static_cast<uint64>(written);
        if (written != static_cast<sf_count_t>(chunk))
            return WriteFailure(errno);
        interleaved += chunk * fChannels;
        frames -= chunk;
    }
    return {};
}

ErrorOr<void> FileSink::Flush()
{
    // libsndfile keeps no buffer of its own and the header follows each
    // write: once the batch is out, nothing waits.
    if (fFD < 0 && fFile == nullptr)
        return {};
    return WriteBatch();
}

ErrorOr<void> FileSink::Close()
{
    if (fFD < 0 && fFile == nullptr)
        return {};
    ErrorOr<void> unwritten = WriteBatch();
    int status = 0;
    if (fFile != nullptr)
        status = fSndfile->close(fFile);
    else if (close(fFD) != 0 && errno != EINTR)
        status = errno;
    bool library = fFile != nullptr;
    fFile = nullptr;
    fFD = -1;
    CloseLengthFD();
    if (unwritten.IsError())
        return unwritten;
    if (status != 0)
        return Error{B_IO_ERROR,
                     "cannot finish " + Where() + ": " +
                         (library ? fSndfile->errorNumberText(status) : std::strerror(status))};
    return {};
}

void FileSink::CloseLengthFD()
{
    if (fLengthFD >= 0)
        close(fLengthFD);
    fLengthFD = -1;
}

void FileSink::CloseFile()
{
    CloseLengthFD();
    if (fFile != nullptr)
        fSndfile->close(fFile);
    else if (fFD >= 0)
        close(fFD);
    fFile = nullptr;
    fFD = -1;
}

void FileSink::Discard()
{
    CloseFile();
    if (fTouched && fFrames == 0)
        unlink(fPath.c_str());
    fTouched = false;
}

}  // namespace platform
