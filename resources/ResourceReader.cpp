/*
 * Finds a named section in an ELF image, decodes the resource table it holds and writes a resource
 * as one line of text. ReadImageResources runs the reading side in order: it loads the whole file,
 * FindElfSection returns a view into those bytes, and ParseResourceTable copies names and data out
 * of the view, so the resources outlive the image. Offsets, sizes and counts from the file are
 * checked before they are used to slice or allocate. On the printing side, FormatResource relies
 * on KindOf to pick a format that suits both the type code and the actual data, with hex as the
 * fallback.
 */
#include "ResourceReader.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ResourceFormat.h"
#include "linux/ByteReader.h"

namespace resources {
namespace {

using platform::ByteReader;
using platform::Error;

// One code for content that contradicts itself or the file's size, distinct from a file that is
// not ELF and from a section that is not there.
Error Damaged(const std::string& what)
{
    return Error{B_BAD_DATA, what};
}

// The fields of the ELF file and section headers that matter here, for
// both classes.
struct ElfLayout {
    bool is64;
    uint64 sectionHeaderOffset;
    uint64 sectionHeaderSize;
    uint64 sectionCount;
    // Once ReadLayout has succeeded this is below sectionCount, and both hold the real values, not
    // the escapes.
    uint64 stringSectionIndex;
};

struct Section {
    uint32 nameOffset;
    uint32 type;
    uint64 offset;
    uint64 size;
    uint32 link;
};

constexpr uint32 kSectionNoBits = 8;  // SHT_NOBITS: no bytes in the file
constexpr uint64 kSectionIndexEscape = 0xffff;  // SHN_XINDEX

// The section header at `index`; a header outside the file fails `reader`.
Section ReadSection(ByteReader& reader, const ElfLayout& layout, uint64 index)
{
    // The layout's count was checked against the file, so this cannot wrap.
    reader.Seek(layout.sectionHeaderOffset + index * layout.sectionHeaderSize);
    Section section{};
    section.nameOffset = reader.U32();
    section.type = reader.U32();
    // Both classes keep these fields in the same order; flags, address, offset and size are 8
    // bytes wide in one and 4 in the other.
    if (layout.is64) {
        reader.Skip(8 + 8);  // flags, address
        section.offset = reader.U64();
        section.size = reader.U64();
    } else {
        reader.Skip(4 + 4);
        section.offset = reader.U32();
        section.size = reader.U32();
    }
    section.link = reader.U32();
    return section;
}

platform::ErrorOr<ElfLayout> ReadLayout(ByteReader& reader, std::span<const uint8> image)
{
    static const uint8 kElfMagic[4] = {0x7f, 'E', 'L', 'F'};
    // The size test covers the 16 identification bytes, so that reading the class from image[4]
    // below stays inside the image.
    if (image.size() < 16 || std::memcmp(image.data(), kElfMagic, 4) != 0)
        return Error{B_NOT_AN_EXECUTABLE, "not an ELF file"};
    uint8 elfClass = image[4];
    if (elfClass != 1 && elfClass != 2)
        return Error{B_NOT_AN_EXECUTABLE, "unknown ELF class"};
    ElfLayout layout{};
    layout.is64 = elfClass == 2;
    uint64 headerSize = layout.is64 ? 64 : 52;
    uint64 minimumSectionHeader = layout.is64 ? 64 : 40;
    if (image.size() < headerSize)
        return Damaged("truncated ELF header");
    // The section header fields of the file header: e_shoff, then past
    // e_flags, e_ehsize, e_phentsize and e_phnum, e_shentsize, e_shnum and
    // e_shstrndx.
    reader.Seek(layout.is64 ? 40 : 32);
    layout.sectionHeaderOffset = layout.is64 ? reader.U64() : reader.U32();
    reader.Skip(4 + 2 + 2 + 2);
    layout.sectionHeaderSize = reader.U16();
    layout.sectionCount = reader.U16();
    layout.stringSectionIndex = reader.U16();
    if (layout.sectionHeaderOffset == 0)
        return Error{B_NAME_NOT_FOUND, "the image has no section headers"};
    // A larger entry is accepted, since ReadSection steps by the file's own size. The minimum also
    // keeps the division below from dividing by zero.
    if (layout.sectionHeaderSize < minimumSectionHeader)
        return Damaged("section header entries are too small");
    // Large counts and indices live in the first section header.
    if (layout.sectionCount == 0 || layout.stringSectionIndex == kSectionIndexEscape) {
        // Index 0 adds nothing to the table's offset, so this header can be read before the count
        // has been checked.
        Section first = ReadSection(reader, layout, 0);
        if (reader.Failed())
            return Damaged("section headers lie outside the file");
        if (layout.sectionCount == 0)
            layout.sectionCount = first.size;
        if (layout.stringSectionIndex == kSectionIndexEscape)
            layout.stringSectionIndex = first.link;
    }
    // The min keeps the subtraction from wrapping when the offset lies past the end. Dividing the
    // space, not multiplying the count, avoids overflow: 256 bytes left with 64-byte headers allow
    // 4 sections.
    uint64 available = image.size() - std::min<uint64>(image.size(), layout.sectionHeaderOffset);
    if (layout.sectionCount > available / layout.sectionHeaderSize)
        return Damaged("section headers lie outside the file");
    // This also refuses an image whose count is still 0 after the lookup above.
    if (layout.stringSectionIndex >= layout.sectionCount)
        return Damaged("section name table index out of range");
    return layout;
}

// The bytes of `section`, checked against the file.
platform::ErrorOr<std::span<const uint8>> SectionBytes(std::span<const uint8> image,
                                                       const Section& section)
{
    if (section.type == kSectionNoBits)
        return Damaged("section has no contents in the file");
    // The size is compared with what is left after the offset, because offset + size could wrap
    // around.
    if (section.offset > image.size() || section.size > image.size() - section.offset)
        return Damaged("section contents lie outside the file");
    return image.subspan(section.offset, section.size);
}

bool NameMatches(std::span<const uint8> names, uint32 offset, const std::string& name)
{
    // The name and its terminating NUL must both lie inside the table.
    if (offset >= names.size() || name.size() >= names.size() - offset)
        return false;
    // The NUL test keeps a longer section name that merely begins with `name` from matching.
    return std::memcmp(names.data() + offset, name.data(), name.size()) == 0 &&
        names[offset + name.size()] == 0;
}

}  // namespace

// The result is a view into `image`, which the caller must keep alive while using it. If several
// sections carry the name, the first one is taken.
platform::ErrorOr<std::span<const uint8>> FindElfSection(std::span<const uint8> image,
                                                         const std::string& name)
{
    // Byte 5 of the identification is the data encoding, where 2 means big-endian; other values
    // are read as little-endian.
    bool bigEndian = image.size() > 5 && image[5] == 2;
    ByteReader reader(image, bigEndian ? platform::ByteOrder::kBig : platform::ByteOrder::kLittle);
    ElfLayout layout = TRY(ReadLayout(reader, image));
    Section stringSection = ReadSection(reader, layout, layout.stringSectionIndex);
    std::span<const uint8> names = TRY(SectionBytes(image, stringSection));
    // ReadLayout has checked that this many headers fit in the file, so these reads need no check
    // of their own. A name offset outside the name table is no error here, just no match.
    for (uint64 index = 0; index < layout.sectionCount; index++) {
        Section section = ReadSection(reader, layout, index);
        if (NameMatches(names, section.nameOffset, name))
            return SectionBytes(image, section);
    }
    return Error{B_NAME_NOT_FOUND, "the image has no resources"};
}

platform::ErrorOr<std::vector<Resource>> ParseResourceTable(std::span<const uint8> table)
{
    // With this many bytes present the header reads below cannot run out, so `header` is not asked
    // whether it failed.
    if (table.size() < kHeaderSize)
        return Damaged("resource table shorter than its header");
    ByteReader header(table);
    if (std::memcmp(header.Bytes(sizeof(kMagic)).data(), kMagic, sizeof(kMagic)) != 0)
        return Damaged("resource table has a bad magic");
    if (header.U32() != kVersion)
        return Damaged("resource table has an unknown version");
    uint64 count = header.U32();
    uint64 tableSize = header.U32();
    // The table may be shorter than its section, which can end in padding, but not longer.
    if (tableSize < kHeaderSize || tableSize > table.size())
        return Damaged("resource table size does not fit its section");
    // Checked before the vector is sized from it. A tableSize of 80 leaves 64 bytes after the
    // header, room for at most 4 entries even with empty names and data.
    if (count > kMaxEntries || count > (tableSize - kHeaderSize) / kEntryHeaderSize)
        return Damaged("resource count does not fit the table");
    // The reader is cut to tableSize, so no entry can reach into the padding and AtEnd means the
    // end of the table.
    ByteReader entries(table.first(tableSize));
    entries.Seek(kHeaderSize);
    std::vector<Resource> resources(count);
    for (Resource& resource : resources) {
        resource.type = entries.U32();
        resource.id = entries.I32();
        uint32 nameLength = entries.U32();
        uint32 dataSize = entries.U32();
        // The two lengths must have been read in full before they are used to take bytes.
        if (entries.Failed())
            return Damaged("resource entry runs past the table");
        std::span<const uint8> name = entries.Bytes(nameLength);
        std::span<const uint8> data = entries.Bytes(dataSize);
        if (entries.Failed())
            return Damaged("resource name or data runs past the table");
        resource.name.assign(name.begin(), name.end());
        resource.data.assign(data.begin(), data.end());
    }
    if (!entries.AtEnd())
        return Damaged("resource table has bytes after its last entry");
    return resources;
}

platform::ErrorOr<std::vector<Resource>> ReadImageResources(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Error{B_ENTRY_NOT_FOUND, std::string("cannot open: ") + std::strerror(errno)};
    std::vector<uint8> image((std::istreambuf_iterator<char>(in)), {});
    if (in.bad())
        return Error{B_IO_ERROR, "read error"};
    // `image` is local, and the view into it is used up within this statement; what is returned
    // are copies.
    return ParseResourceTable(TRY(FindElfSection(image, kSectionName)));
}

namespace {

enum class ValueKind { kString, kSigned, kUnsigned, kBytes };

struct TypeInfo {
    uint32 type;
    ValueKind kind;
    size_t size;  // of an integer; 0 for strings
};

// The type codes whose data listres shows as a string or a number.
constexpr TypeInfo kKnownTypes[] = {
    {TypeCode("MIMS"), ValueKind::kString, 0},   {TypeCode("CSTR"), ValueKind::kString, 0},
    {TypeCode("APPF"), ValueKind::kUnsigned, 4}, {TypeCode("BOOL"), ValueKind::kUnsigned, 1},
    {TypeCode("BYTE"), ValueKind::kSigned, 1},   {TypeCode("UBYT"), ValueKind::kUnsigned, 1},
    {TypeCode("SHRT"), ValueKind::kSigned, 2},   {TypeCode("USHT"), ValueKind::kUnsigned, 2},
    {TypeCode("LONG"), ValueKind::kSigned, 4},   {TypeCode("ULNG"), ValueKind::kUnsigned, 4},
    {TypeCode("LLNG"), ValueKind::kSigned, 8},   {TypeCode("ULLG"), ValueKind::kUnsigned, 8},
};

// The type code alone does not decide: a "LONG" with 3 bytes of data is shown as bytes.
// FormatString and FormatInteger depend on this, the first for the closing NUL, the second for a
// size of 1, 2, 4 or 8.
ValueKind KindOf(const Resource& resource)
{
    for (const TypeInfo& info : kKnownTypes) {
        if (info.type != resource.type)
            continue;
        const std::vector<uint8>& data = resource.data;
        if (info.kind == ValueKind::kString) {
            // One terminating NUL and none before it, else the bytes are shown.
            bool terminated = !data.empty() && data.back() == 0;
            // `terminated` is tested first, so size() - 1 cannot wrap on empty data. The last byte
            // is left out of the search because it is the NUL that belongs there.
            bool inner = terminated && std::memchr(data.data(), 0, data.size() - 1) != nullptr;
            return terminated && !inner ? ValueKind::kString : ValueKind::kBytes;
        }
        return data.size() == info.size ? info.kind : ValueKind::kBytes;
    }
    return ValueKind::kBytes;
}

std::string FormatTypeCode(uint32 type)
{
    char code[4];
    for (int i = 0; i < 4; i++) {
        // The highest byte comes first, so 0x4d494d53 gives 'MIMS'.
        code[i] = static_cast<char>(type >> (24 - 8 * i));
        // One unprintable byte turns the whole code into hex, so 1 is shown as 0x00000001. A byte
        // of 0x80 or more fails one of the two tests whether char is signed or not.
        if (code[i] < 0x20 || code[i] > 0x7e) {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "0x%08" PRIx32, type);
            return hex;
        }
    }
    // One constructor, not "'" + std::string(code, 4) + "'": GCC 12 at -O3
    // warns that prepending the one-character literal may overlap
    // (-Wrestrict, GCC bug 105651).
    return std::string{'\'', code[0], code[1], code[2], code[3], '\''};
}

// Expects data that ends in a NUL and leaves that last byte out. Quotes and backslashes are
// escaped so that the closing quote is unambiguous, and bytes outside printable ASCII are written
// one by one: a UTF-8 "é" becomes \xc3\xa9.
std::string FormatString(const std::vector<uint8>& data)
{
    std::string text = "\"";
    for (size_t i = 0; i + 1 < data.size(); i++) {
        uint8 c = data[i];
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7e) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\x%02x", c);
            text += escape;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"";
}

std::string FormatInteger(const std::vector<uint8>& data, bool isSigned)
{
    // The bytes are put together lowest first by shifting, which gives the same number on a host
    // of either byte order.
    uint64 value = 0;
    for (size_t i = 0; i < data.size(); i++)
        value |= uint64(data[i]) << (8 * i);
    char text[32];
    if (isSigned) {
        // Moves the value's sign bit to the top, and the signed shift back down copies it: the
        // single byte 0xff is shifted by 56 both ways and gives -1. Empty data would mean a shift
        // by 64, which is undefined; KindOf does not let it get here.
        int shift = 64 - 8 * static_cast<int>(data.size());
        int64 signedValue = static_cast<int64>(value << shift) >> shift;
        std::snprintf(text, sizeof(text), "%" PRId64, signedValue);
    } else {
        std::snprintf(text, sizeof(text), "%" PRIu64, value);
    }
    return text;
}

// Two hex digits a byte, all of them, or the first kAbridgedBytes of longer
// data followed by its size: the abridged form begins as the whole one does.
std::string FormatBytes(const std::vector<uint8>& data, BytesShown shown)
{
    static const char kDigits[] = "0123456789abcdef";
    // Data of exactly kAbridgedBytes is still shown whole, without the note about its size.
    bool abridged = shown == BytesShown::Abridged && data.size() > kAbridgedBytes;
    size_t count = abridged ? kAbridgedBytes : data.size();
    std::string text;
    text.reserve(2 * count);
    for (size_t i = 0; i < count; i++) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xf];
    }
    if (abridged)
        text += " ... (" + std::to_string(data.size()) + " bytes; --full for all)";
    return text;
}

std::string FormatValue(const Resource& resource, BytesShown shown)
{
    switch (KindOf(resource)) {
    case ValueKind::kString:
        return FormatString(resource.data);
    case ValueKind::kSigned:
        return FormatInteger(resource.data, true);
    case ValueKind::kUnsigned:
        return FormatInteger(resource.data, false);
    case ValueKind::kBytes:
        return FormatBytes(resource.data, shown);
    }
    // The cases above cover each ValueKind; this return serves a value outside the enumeration.
    return {};
}

}  // namespace

std::string FormatResource(const Resource& resource, BytesShown shown)
{
    // A resource's name carries no NUL, but FormatString drops the last byte it is given, so one
    // is added to a copy. Without it the name would lose its final character.
    std::vector<uint8> name(resource.name.begin(), resource.name.end());
    name.push_back(0);
    // Type, ID, name, data size and value, as in 'MIMS' 1 "x" 2 "a", where the size 2 counts the
    // NUL that the quoted value leaves out. Line breaks in a name or string are escaped, so the
    // result stays on one line.
    return FormatTypeCode(resource.type) + " " + std::to_string(resource.id) + " " +
        FormatString(name) + " " + std::to_string(resource.data.size()) + " " +
        FormatValue(resource, shown);
}

}  // namespace resources
