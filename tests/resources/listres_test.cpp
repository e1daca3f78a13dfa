// listres on the built image, and the reader against damaged images and
// tables.

#include <elf.h>
#include <sstream>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ResourceFormat.h"
#include "ResourceReader.h"
#include "TempDir.h"

namespace {

// The reader is checked from two sides here: RunListres starts the built program and compares its
// whole output and exit code, while the table, image and format tests call the resources functions
// on bytes in memory. Those bytes come from TableBuilder, which writes a table by hand, or from
// the built orvalin image, which ImageFile loads anew for each test. The damage tests keep a good
// copy and restore it before each change, so one case never carries over into the next.
const std::string kBinDir = ORVALIN_BIN_DIR;

// Runs listres with `arguments`, split at spaces.
Finished RunListres(const std::string& arguments)
{
    std::vector<std::string> argv{kBinDir + "/listres"};
    // Extraction skips runs of blanks, so an empty string adds no argument at all, which the bare
    // usage case needs. No single argument may contain a blank.
    std::istringstream words(arguments);
    for (std::string word; words >> word;)
        argv.push_back(word);
    return RunChild(argv);
}

// A file that cannot be opened gives an empty vector and no error, so the caller has to check the
// size.
std::vector<uint8> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The streambuf iterator takes every byte as it is; a formatted istream_iterator would skip
    // bytes that look like white space.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string WriteTemp(const std::string& name, const std::vector<uint8>& bytes)
{
    // Static, so that all calls share one folder and it is still there when the caller uses the
    // returned path. A name used twice overwrites the earlier file.
    static TempDir folder("orvalin-listres-files");
    std::string path = folder / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before a
    // child process can open the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

// The 680 bytes of the version resource show as their first 16 and their
// size, or whole with --full; the other lines are the same either way.
TEST(Listres, PrintsTheImagesFourResourcesLongDataAbridgedUnlessFull)
{
    // The sizes count the closing null of each string: the signature has 31 characters and shows
    // as 32.
    const std::string before = "'MIMS' 1 \"BEOS:APP_SIG\" 32 \"application/x-vnd.orvalin_addon\"\n"
                               "'MIMS' 2 \"BEOS:TYPE\" 35 \"application/x-vnd.Be-elfexecutable\"\n"
                               "'APPV' 1 \"BEOS:APP_VERSION\" 680 ";
    const std::string after = "\n'APPF' 1 \"BEOS:APP_FLAGS\" 4 1\n";
    struct Case {
        std::string arguments;
        std::string version;
    } cases[] = {
        {kBinDir + "/orvalin", std::string(32, '0') + " ... (680 bytes; --full for all)"},
        {"--full " + kBinDir + "/orvalin", std::string(1360, '0')},
        {kBinDir + "/orvalin --full", std::string(1360, '0')},
    };
    // Sixteen bytes make the 32 digits of the abridged form, and all 680 make 1360. The option
    // must work on either side of the image's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Finished result = RunListres(c.arguments);
        EXPECT_EQ(result.out, before + c.version + after);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitCode, 0);
    }
}

// A wrong command line exits with 2 and an image that cannot be used with 1; either way standard
// output stays empty.
TEST(Listres, RefusesWhatIsNoImageWithResources)
{
    std::string text = WriteTemp("not_elf.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {"", 2, "usage: listres [--full] IMAGE\n"},
        {"a b", 2, "usage: listres [--full] IMAGE\n"},
        {"--fast " + kBinDir + "/orvalin", 2,
         "listres: unknown option --fast (see listres --help)\n"},
        // After "--", a name that begins with a hyphen is an image.
        {"-- --help", 1, "listres: --help: cannot open: No such file or directory\n"},
        {"/nonexistent/image", 1,
         "listres: /nonexistent/image: cannot open: No such file or directory\n"},
        {text, 1, "listres: " + text + ": not an ELF file\n"},
        // listres itself is an ELF file without a resource section.
        {kBinDir + "/listres", 1, "listres: " + kBinDir + "/listres: the image has no resources\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Finished result = RunListres(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
    }
}

// A resource table with one entry, written field by field as the format
// describes, so the reader is checked against the layout and not against
// itself.
class TableBuilder {
public:
    // An entry is a 16-byte header of type, id, name length and data size, then the name and the
    // data with no null or padding added. "name" and "data" thus take 16 + 4 + 4 = 24 bytes.
    TableBuilder& Entry(uint32 type, int32 id, const std::string& name, const std::string& data)
    {
        Put32(type);
        // A negative id keeps its bits: -3 is written as 0xfffffffd and must be read back as
        // signed.
        Put32(static_cast<uint32>(id));
        Put32(name.size());
        Put32(data.size());
        fEntries.insert(fEntries.end(), name.begin(), name.end());
        fEntries.insert(fEntries.end(), data.begin(), data.end());
        fCount++;
        return *this;
    }

    // The header is put together last because the count and the size are known only once all
    // entries are in. Nothing is changed, so more entries may follow a call.
    std::vector<uint8> Build() const
    {
        std::vector<uint8> table = {'O', 'R', 'S', 'C'};
        Append(table, resources::kVersion);
        Append(table, fCount);
        // The size field counts the header too: one entry of 24 bytes gives 40.
        Append(table, resources::kHeaderSize + fEntries.size());
        table.insert(table.end(), fEntries.begin(), fEntries.end());
        return table;
    }

private:
    // Lowest byte first by shifting, whatever the byte order of the machine that runs the test.
    static void Append(std::vector<uint8>& out, uint32 value)
    {
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8>(value >> (8 * i)));
    }
    void Put32(uint32 value) { Append(fEntries, value); }

    std::vector<uint8> fEntries;
    uint32 fCount = 0;
};

// Overwrites four bytes in place, lowest first, without a range check: `at` + 4 must not exceed
// the size.
void Poke32(std::vector<uint8>& bytes, size_t at, uint32 value)
{
    for (int i = 0; i < 4; i++)
        bytes[at + i] = static_cast<uint8>(value >> (8 * i));
}

TEST(ResourceTable, ParsesEntriesAndIgnoresPaddingAfterTheTable)
{
    // The first entry takes 16 + 1 + 2 = 19 bytes, so the second starts at the odd offset 35 and
    // the reader cannot count on alignment. The length given with "x\0" keeps its null in the
    // data.
    std::vector<uint8> table =
        TableBuilder()
            .Entry(resources::TypeCode("CSTR"), -3, "a", std::string("x\0", 2))
            .Entry(resources::TypeCode("RAWT"), 7, "", "")
            .Build();
    // The size field still says 51 while the section grows to 59 bytes; the reader must go by the
    // field.
    table.resize(table.size() + 8, 0);  // alignment padding of the section
    auto parsed = resources::ParseResourceTable(table);
    ASSERT_FALSE(parsed.IsError()) << parsed.GetError().message;
    ASSERT_EQ(parsed.Value().size(), 2u);
    EXPECT_EQ(parsed.Value()[0].id, -3);
    EXPECT_EQ(parsed.Value()[0].name, "a");
    EXPECT_EQ(parsed.Value()[0].data, (std::vector<uint8>{'x', 0}));
    EXPECT_EQ(parsed.Value()[1].type, resources::TypeCode("RAWT"));
    EXPECT_TRUE(parsed.Value()[1].data.empty());
}

TEST(ResourceTable, RejectsDamagedTables)
{
    const std::vector<uint8> good =
        TableBuilder().Entry(resources::TypeCode("MIMS"), 1, "name", "data").Build();
    // Offsets in `good`: header 0..15, entry header 16..31, name 32..35, data 36..39.
    struct Case {
        const char* what;
        size_t at;
        // Most values miss by the least that matters: `good` has 40 bytes, so a size of 41 is too
        // long, and data of 5 bytes from offset 36 would end at 41. The huge lengths catch sums in
        // 32 bits: 36 + 0xffffffff wraps to 35, which would seem to fit.
        uint32 value;
    } cases[] = {
        {"bad magic", 0, 0x12345678},
        {"unknown version", 4, 2},
        {"count past the table", 8, 2},
        {"huge count", 8, 0xffffffff},
        {"table size past the section", 12, 41},
        {"table size below the header", 12, 15},
        {"table size leaves trailing bytes", 12, 39},
        {"name length past the table", 24, 0xfffffff0},
        {"data size past the table", 28, 5},
        {"data size wrapping around", 28, 0xffffffff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8> bad = good;
        Poke32(bad, c.at, c.value);
        auto parsed = resources::ParseResourceTable(bad);
        ASSERT_TRUE(parsed.IsError());
        EXPECT_EQ(parsed.GetError().code, B_BAD_DATA);
    }
    // Every shorter prefix, from nothing to 39 bytes, must be refused; the full 40 are left out
    // because they are valid.
    for (size_t size = 0; size < good.size(); size++) {
        std::vector<uint8> truncated(good.begin(), good.begin() + size);
        EXPECT_TRUE(resources::ParseResourceTable(truncated).IsError()) << "size " << size;
    }
}

// The built image's bytes, with access to its headers for damaging them.
class ImageFile : public testing::Test {
public:
    // A failed ASSERT here keeps the test body from running, so the accessors below never cast a
    // missing file or a 32-bit image to the Elf64 types.
    void SetUp() override
    {
        fImage = ReadFile(kBinDir + "/orvalin");
        ASSERT_GT(fImage.size(), sizeof(Elf64_Ehdr));
        ASSERT_EQ(fImage[EI_CLASS], ELFCLASS64);
    }

    Elf64_Ehdr& Header() { return *reinterpret_cast<Elf64_Ehdr*>(fImage.data()); }
    // Follows e_shoff unchecked, so it may be used only while the ELF header is intact. The
    // reference points into fImage and writes through it damage the image itself.
    Elf64_Shdr& SectionHeader(size_t index)
    {
        return reinterpret_cast<Elf64_Shdr*>(fImage.data() + Header().e_shoff)[index];
    }
    size_t ResourceSectionIndex()
    {
        const char* names = reinterpret_cast<const char*>(
            fImage.data() + SectionHeader(Header().e_shstrndx).sh_offset);
        for (size_t i = 0; i < Header().e_shnum; i++) {
            if (std::strcmp(names + SectionHeader(i).sh_name, resources::kSectionName) == 0)
                return i;
        }
        // Index 0 is the reserved null section in ELF, so it can stand for "not found".
        return 0;
    }
    status_t FindStatus()
    {
        auto section = resources::FindElfSection(fImage, resources::kSectionName);
        return section.IsError() ? section.GetError().code : B_OK;
    }

    // Public because the damage functions reach it through an ImageFile reference, which a derived
    // test class could not do with a protected member.
    std::vector<uint8> fImage;
};

TEST_F(ImageFile, FindsTheResourceSectionOfTheBuiltImage)
{
    auto section = resources::FindElfSection(fImage, resources::kSectionName);
    ASSERT_FALSE(section.IsError()) << section.GetError().message;
    auto parsed = resources::ParseResourceTable(section.Value());
    ASSERT_FALSE(parsed.IsError()) << parsed.GetError().message;
    EXPECT_EQ(parsed.Value().size(), 4u);
}

TEST_F(ImageFile, RejectsDamagedSectionHeaders)
{
    // Looked up before any damage, since the search itself walks the headers that the cases break.
    size_t resource = ResourceSectionIndex();
    ASSERT_NE(resource, 0u);
    const std::vector<uint8> good = fImage;
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and get the fixture and the
        // index as arguments.
        void (*damage)(ImageFile&, size_t resource);
        // A bad name offset only makes the section impossible to find, hence B_NAME_NOT_FOUND;
        // bounds that fail give B_BAD_DATA. In the wrapping cases an unchecked sum would look
        // small: an offset plus a size of 2^64 - 1 comes to the offset less one.
        status_t expected;
    } cases[] = {
        {"no ELF magic", [](ImageFile& f, size_t) { f.fImage[1] = 'X'; }, B_NOT_AN_EXECUTABLE},
        {"section headers past the end",
         [](ImageFile& f, size_t) { f.Header().e_shoff = f.fImage.size() - 8; }, B_BAD_DATA},
        {"section header offset wrapping around",
         [](ImageFile& f, size_t) { f.Header().e_shoff = ~uint64_t(0) - 16; }, B_BAD_DATA},
        {"section headers too small", [](ImageFile& f, size_t) { f.Header().e_shentsize = 8; },
         B_BAD_DATA},
        {"name table index out of range",
         [](ImageFile& f, size_t) { f.Header().e_shstrndx = f.Header().e_shnum; }, B_BAD_DATA},
        {"name table past the end",
         [](ImageFile& f, size_t) { f.SectionHeader(f.Header().e_shstrndx).sh_size = 1u << 30; },
         B_BAD_DATA},
        {"section name offset past the name table",
         [](ImageFile& f, size_t r) { f.SectionHeader(r).sh_name = 0x7fffffff; }, B_NAME_NOT_FOUND},
        {"resource section past the end",
         [](ImageFile& f, size_t r) { f.SectionHeader(r).sh_offset = f.fImage.size(); },
         B_BAD_DATA},
        {"resource section size wrapping around",
         [](ImageFile& f, size_t r) { f.SectionHeader(r).sh_size = ~uint64_t(0); }, B_BAD_DATA},
        {"resource section without file contents",
         [](ImageFile& f, size_t r) { f.SectionHeader(r).sh_type = SHT_NOBITS; }, B_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The restore must come first: the damage functions find their target through the headers.
        fImage = good;
        c.damage(*this, resource);
        EXPECT_EQ(FindStatus(), c.expected);
    }
}

TEST_F(ImageFile, RejectsTruncatedImages)
{
    // The section headers sit at the end of the file, so every cut loses
    // them or the ELF header.
    const std::vector<uint8> good = fImage;
    // The ELF header is 64 bytes long, so 63 cuts it by one byte and 64 leaves it whole with no
    // section headers behind it.
    for (size_t size :
         {size_t(0), size_t(4), size_t(63), size_t(64), good.size() / 2, good.size() - 1}) {
        fImage.assign(good.begin(), good.begin() + size);
        EXPECT_NE(FindStatus(), B_OK) << "size " << size;
    }
}

// `count` bytes of 0xa5 as listres writes them.
std::string Hex(size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; i++)
        text += "a5";
    return text;
}

TEST(FormatResource, ShowsStringsIntegersAndBytes)
{
    // With its null this makes 41 bytes, well past the 16 at which raw data is cut.
    std::vector<uint8> longString(40, 'x');
    longString.push_back(0);
    using resources::TypeCode;
    // A string type shows as text only when its one null is the last byte; without a null, or with
    // one inside, it falls back to hex. An integer type needs exactly four bytes: fe ff ff ff is
    // -2 as LONG and 4294967294 as APPF, while two bytes show as hex.
    struct Case {
        uint32 type;
        std::vector<uint8> data;
        std::string line;
    } cases[] = {
        {TypeCode("MIMS"), {'a', '"', '\\', '\n', 0}, "'MIMS' 5 \"n\" 5 \"a\\\"\\\\\\x0a\""},
        {TypeCode("MIMS"), {'a', 'b'}, "'MIMS' 5 \"n\" 2 6162"},
        {TypeCode("CSTR"), {'a', 0, 'b', 0}, "'CSTR' 5 \"n\" 4 61006200"},
        {TypeCode("LONG"), {0xfe, 0xff, 0xff, 0xff}, "'LONG' 5 \"n\" 4 -2"},
        {TypeCode("APPF"), {0xfe, 0xff, 0xff, 0xff}, "'APPF' 5 \"n\" 4 4294967294"},
        {TypeCode("APPF"), {1, 0}, "'APPF' 5 \"n\" 2 0100"},
        {TypeCode("RAWT"), {}, "'RAWT' 5 \"n\" 0 "},
        {0x01020304, {0xab}, "0x01020304 5 \"n\" 1 ab"},
        // Sixteen bytes are shown whole; past them, the first sixteen and
        // the size. Strings stay whole however long.
        {TypeCode("RAWT"), std::vector<uint8>(16, 0xa5), "'RAWT' 5 \"n\" 16 " + Hex(16)},
        {TypeCode("RAWT"), std::vector<uint8>(17, 0xa5),
         "'RAWT' 5 \"n\" 17 " + Hex(16) + " ... (17 bytes; --full for all)"},
        {TypeCode("MIMS"), longString, "'MIMS' 5 \"n\" 41 \"" + std::string(40, 'x') + "\""},
    };
    for (const Case& c : cases) {
        // The id and the name are the same in every case, so the lines differ only by type and
        // data.
        resources::Resource resource{c.type, 5, "n", c.data};
        EXPECT_EQ(resources::FormatResource(resource), c.line);
    }
}

}  // namespace
