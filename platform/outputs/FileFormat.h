#pragma once
// What an output file holds: its type (the container) and the format of its
// samples, as the command line names them.

#include <optional>
#include <string>
#include <string_view>

#include "linux/ErrorOr.h"

namespace platform {

enum class FileType { Wav, Rf64, Flac, Aiff, Caf, Raw };
enum class SampleFormat { F32, S16, S24, S32 };

struct FileFormat {
    FileType type = FileType::Wav;
    SampleFormat sample = SampleFormat::F32;
    bool operator==(const FileFormat&) const = default;
};

// "wav", "rf64", "flac", "aiff", "caf", "raw".
const char* FileTypeName(FileType type);
// "f32", "s16", "s24", "s32".
const char* SampleFormatName(SampleFormat sample);
std::optional<SampleFormat> SampleFormatNamed(std::string_view name);

// Bits of one sample.
int SampleBits(SampleFormat sample);

// The sample format a type gets when none is asked for: 32-bit float, but
// 24-bit integers for FLAC, which holds no floats.
SampleFormat DefaultSampleFormat(FileType type);

// Whether `format` can be written; the error's message is the one line
// that says why not (B_MEDIA_BAD_FORMAT).
ErrorOr<void> CheckFileFormat(const FileFormat& format);

// The path that stands for standard output.
constexpr std::string_view kStandardOutput = "-";

// A file output as the command line gives it: TYPE:PATH, or a PATH whose
// extension names the type (.wav, .rf64, .flac, .aif/.aiff/.aifc, .caf,
// .raw), or "-" (or /dev/stdout) for a WAV on standard output, which the
// path then is "-" for. False when `text` names no file type.
bool ParseFileOutput(std::string_view text, FileType* outType, std::string* outPath);

}  // namespace platform
