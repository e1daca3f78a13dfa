#pragma once
// Reads the resource table (ResourceFormat.h) out of an ELF image. Every
// offset, size and length read from the file is checked against the bytes
// that are there before it is used; bad input gives an error, never a crash.

#include <span>
#include <string>
#include <vector>

#include "linux/ErrorOr.h"

namespace resources {

struct Resource {
    uint32 type = 0;
    int32 id = 0;
    std::string name;
    std::vector<uint8> data;
};

// The resources of the image at `path`. Errors: B_ENTRY_NOT_FOUND when the
// file cannot be opened, B_NOT_AN_EXECUTABLE when it is no ELF file,
// B_NAME_NOT_FOUND when it has no resource section, B_BAD_DATA when the
// section headers or the table are damaged.
platform::ErrorOr<std::vector<Resource>> ReadImageResources(const std::string& path);

// The contents of the section called `name` in the ELF file `image`: a view
// into `image`. Errors as above.
platform::ErrorOr<std::span<const uint8>> FindElfSection(std::span<const uint8> image,
                                                         const std::string& name);

// The entries of one resource table; B_BAD_DATA when it is damaged.
platform::ErrorOr<std::vector<Resource>> ParseResourceTable(std::span<const uint8> table);

// How much of a value that is shown as bytes a line holds: all of it, or
// the first kAbridgedBytes of longer data and its size.
enum class BytesShown { Abridged, Full };
constexpr size_t kAbridgedBytes = 16;

// One line of listres, without the newline: type code, ID, name, size in
// bytes and value ('MIMS' 1 "BEOS:APP_SIG" 32 "application/..."). Strings
// and integers are shown whole; other data as hex digits, abridged past
// kAbridgedBytes unless `shown` is Full.
std::string FormatResource(const Resource& resource, BytesShown shown = BytesShown::Abridged);

}  // namespace resources
