#pragma once
// The header of a WAV file, built by hand for the file sink's raw path:
// libsndfile's own float header leaves out the fmt chunk's extension size,
// which sox warns about, and libsndfile cannot write a WAV to a pipe at all.
//
// Float mono and stereo take the plain IEEE float fmt chunk, as sox and
// most tools write it, and 16-bit mono and stereo the plain PCM one; more
// channels or wider integers take WAVE_FORMAT_EXTENSIBLE with the speakers'
// mask. A file keeps a 28-byte JUNK chunk after the RIFF header,
// which becomes the ds64 chunk once the file passes 4 GiB and turns RF64;
// the header's size never changes, so rewriting it moves no samples. A
// stream (a pipe) gets neither, no fact chunk (whose frame count readers
// take for a length), and the largest sizes a 32-bit field holds, as
// ffmpeg writes them on a pipe and readers take for "until the end".

#include <cstddef>

#include "kit/SupportDefs.h"
#include "outputs/FileFormat.h"

namespace platform {

struct WavLayout {
    uint32 channels = 0;
    uint32 rate = 0;  // frames per second
    SampleFormat sample = SampleFormat::F32;
    // Written once and never rewritten: no JUNK or ds64, unknown sizes.
    bool stream = false;
    // RF64 from the start, not only past 4 GiB.
    bool rf64 = false;
};

// Enough for every layout's header.
constexpr size_t kMaxWavHeaderBytes = 128;

// Writes the header of a file that holds `dataBytes` bytes of samples into
// `out` (kMaxWavHeaderBytes long); answers its size, which is the same for
// every `dataBytes` of one layout, or 0 for a layout no WAV file can hold.
size_t BuildWavHeader(const WavLayout& layout, uint64 dataBytes, uint8* out);

// The speakers of the usual layouts of 1, 2, 4, 6 and 8 channels, as
// WAVE_FORMAT_EXTENSIBLE's channel mask; 0 (no assignment) for others.
uint32 WavChannelMask(uint32 channels);

}  // namespace platform
