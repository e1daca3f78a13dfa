/*
 * Turns command-line text into a file type, path and sample format, and the enums back into names
 * and bit widths. Two constant tables drive the lookups in both directions, so a name is spelled
 * in one place. ParseFileOutput tries standard output first, then a type prefix, then the path's
 * extension. Whether a type can hold a sample format is a separate question, left to
 * CheckFileFormat.
 */
#include "outputs/FileFormat.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

struct TypeEntry {
    FileType type;
    const char* name;
    // Extensions that name the type, lowercase, without the dot.
    const char* extensions[3];
};

// Unused extension slots are null, and TypeOfPath skips them before it compares. A type missing
// here can be neither parsed nor named.
constexpr TypeEntry kTypes[] = {
    {FileType::Wav, "wav", {"wav", "wave", nullptr}},
    {FileType::Rf64, "rf64", {"rf64", nullptr, nullptr}},
    {FileType::Flac, "flac", {"flac", nullptr, nullptr}},
    {FileType::Aiff, "aiff", {"aiff", "aif", "aifc"}},
    {FileType::Caf, "caf", {"caf", nullptr, nullptr}},
    {FileType::Raw, "raw", {"raw", "pcm", nullptr}},
};

struct SampleEntry {
    SampleFormat sample;
    const char* name;
    int bits;
};

constexpr SampleEntry kSamples[] = {
    {SampleFormat::F32, "f32", 32},
    {SampleFormat::S16, "s16", 16},
    {SampleFormat::S24, "s24", 24},
    {SampleFormat::S32, "s32", 32},
};

std::string Lowercase(std::string_view text)
{
    std::string lower(text);
    // tolower takes only unsigned char values or EOF, so a non-ASCII byte of a path must not reach
    // it as a negative char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Matches case exactly, unlike the extension lookup: "WAV:take" names no type, while "take.WAV"
// does.
const TypeEntry* TypeNamed(std::string_view name)
{
    for (const TypeEntry& entry : kTypes) {
        if (name == entry.name)
            return &entry;
    }
    return nullptr;
}

const TypeEntry* TypeOfPath(std::string_view path)
{
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: in "mix.2/take" the dot is at 3 and the
    // slash at 5, so there is no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return nullptr;
    std::string extension = Lowercase(path.substr(dot + 1));
    for (const TypeEntry& entry : kTypes) {
        for (const char* known : entry.extensions) {
            if (known != nullptr && extension == known)
                return &entry;
        }
    }
    return nullptr;
}

bool IsStandardOutput(std::string_view path)
{
    return path == kStandardOutput || path == "/dev/stdout";
}

}  // namespace

const char* FileTypeName(FileType type)
{
    for (const TypeEntry& entry : kTypes) {
        if (entry.type == type)
            return entry.name;
    }
    return "unknown";
}

const char* SampleFormatName(SampleFormat sample)
{
    for (const SampleEntry& entry : kSamples) {
        if (entry.sample == sample)
            return entry.name;
    }
    return "unknown";
}

std::optional<SampleFormat> SampleFormatNamed(std::string_view name)
{
    for (const SampleEntry& entry : kSamples) {
        if (name == entry.name)
            return entry.sample;
    }
    return std::nullopt;
}

int SampleBits(SampleFormat sample)
{
    for (const SampleEntry& entry : kSamples) {
        if (entry.sample == sample)
            return entry.bits;
    }
    return 32;
}

SampleFormat DefaultSampleFormat(FileType type)
{
    return type == FileType::Flac ? SampleFormat::S24 : SampleFormat::F32;
}

ErrorOr<void> CheckFileFormat(const FileFormat& format)
{
    // FLAC is the one type with a limit here; every other pairing passes.
    if (format.type == FileType::Flac &&
        (format.sample == SampleFormat::F32 || format.sample == SampleFormat::S32))
        return Error{B_MEDIA_BAD_FORMAT,
                     std::string("a FLAC file holds 16- or 24-bit integer samples, not ") +
                         SampleFormatName(format.sample) +
                         ": give --sample-format s16 or s24 (its default)"};
    return {};
}

bool ParseFileOutput(std::string_view text, FileType* outType, std::string* outPath)
{
    if (IsStandardOutput(text)) {
        *outType = FileType::Wav;
        // Built and moved in: assigning the one-character view in place
        // makes GCC 12 at -O3 warn of an overlap that cannot happen
        // (-Wrestrict, GCC bug 105329).
        *outPath = std::string(kStandardOutput);
        return true;
    }
    size_t colon = text.find(':');
    // An empty path after the colon is not accepted: "flac:" has its colon at 4 and size 5, so it
    // falls through to the extension test and fails there.
    if (colon != std::string_view::npos && colon + 1 < text.size()) {
        // The prefix wins over the extension, so "raw:take.wav" is Raw at "take.wav". An unknown
        // prefix stays part of the path: "a:b.wav" goes on to the extension test and becomes a Wav
        // at "a:b.wav".
        if (const TypeEntry* entry = TypeNamed(text.substr(0, colon))) {
            std::string_view path = text.substr(colon + 1);
            *outType = entry->type;
            *outPath = IsStandardOutput(path) ? std::string(kStandardOutput) : std::string(path);
            return true;
        }
    }
    if (const TypeEntry* entry = TypeOfPath(text)) {
        *outType = entry->type;
        *outPath = text;
        return true;
    }
    return false;
}

}  // namespace platform
