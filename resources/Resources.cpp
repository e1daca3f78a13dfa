// The image's resources: its signature, its type, its version and its launch
// flags, encoded at compile time into the resource section (ResourceFormat.h).

#include <array>
#include <string_view>

#include "ResourceFormat.h"

namespace resources {
namespace {

struct Definition {
    uint32_t type;
    int32_t id;
    std::string_view name;
    std::string_view data;
};

// Two version_info records of 340 bytes each, all zero: no version is set.
constexpr std::array<char, 680> kAppVersion{};
// B_MULTIPLE_LAUNCH, as a little-endian uint32.
constexpr char kAppFlags[4] = {1, 0, 0, 0};
// The strings keep their terminating NUL.
constexpr char kAppSignature[] = "application/x-vnd.orvalin_addon";
constexpr char kAppType[] = "application/x-vnd.Be-elfexecutable";

constexpr Definition kDefinitions[] = {
    {TypeCode("MIMS"), 1, "BEOS:APP_SIG", {kAppSignature, sizeof(kAppSignature)}},
    {TypeCode("MIMS"), 2, "BEOS:TYPE", {kAppType, sizeof(kAppType)}},
    {TypeCode("APPV"), 1, "BEOS:APP_VERSION", {kAppVersion.data(), kAppVersion.size()}},
    {TypeCode("APPF"), 1, "BEOS:APP_FLAGS", {kAppFlags, sizeof(kAppFlags)}},
};

constexpr size_t TableSize()
{
    size_t size = kHeaderSize;
    for (const Definition& definition : kDefinitions)
        size += kEntryHeaderSize + definition.name.size() + definition.data.size();
    return size;
}

using Table = std::array<unsigned char, TableSize()>;

constexpr size_t Put32(Table& table, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        table[at + i] = static_cast<unsigned char>(value >> (8 * i));
    return at + 4;
}

constexpr size_t PutBytes(Table& table, size_t at, std::string_view bytes)
{
    for (char c : bytes)
        table[at++] = static_cast<unsigned char>(c);
    return at;
}

constexpr Table EncodeTable()
{
    Table table{};
    size_t at = PutBytes(table, 0, {kMagic, sizeof(kMagic)});
    at = Put32(table, at, kVersion);
    at = Put32(table, at, std::size(kDefinitions));
    at = Put32(table, at, TableSize());
    for (const Definition& definition : kDefinitions) {
        at = Put32(table, at, definition.type);
        at = Put32(table, at, static_cast<uint32_t>(definition.id));
        at = Put32(table, at, definition.name.size());
        at = Put32(table, at, definition.data.size());
        at = PutBytes(table, at, definition.name);
        at = PutBytes(table, at, definition.data);
    }
    return table;
}

// `used` keeps the compiler from dropping a table nothing references, and
// `retain` keeps the linker from collecting its section.
__attribute__((used, retain, section(ORVALIN_RESOURCE_SECTION))) constexpr Table kTable =
    EncodeTable();

}  // namespace
}  // namespace resources
