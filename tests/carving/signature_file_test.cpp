/*
 * Checks how signature files are parsed and searched: the line grammar, the six-line records that
 * `SignatureDataFile::Parse` builds, key lookup in a `SignatureList`, loading a folder of six
 * files at start-up, and the contents of the six shipped data files. The helpers build 512-byte
 * sectors and replay the carving engines' probe order. `FirstMatch` walks each key offset, chains
 * `FindSignatureRecord` calls over records that share an (offset, byte) key, and takes the first
 * record whose `MatchesSector` succeeds. The shipped-file tests read from `TORVANE_RES_DIR` and
 * `TORVANE_SAMPLE_DIR`, and call `AppendSignatureFile` before any probing.
 */
#include "carving/signature_file.h"

#include "base/text_encoding.h"

#include "support/fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

// The files come in pairs, each General file followed by its Adv (Thorough) file. `SetUp` relies
// on exactly six names in this order, and so do the pair loops below, which use indices 2p and
// 2p+1.
const std::array<std::string, 6> kShippedNames = {"QOVExt2.dll",  "QOVExt2Adv.dll", "QOVVideo.dll",
                                                  "QOVVideoAdv.dll", "QOVSig.dll",  "QOVSigAdv.dll"};

std::string Record(const std::string& ext, const std::string& max, const std::string& header,
                   const std::string& keyPos, const std::string& description = "Description:something")
{
    return "Extension:" + ext + "\nMaxSize:" + max + "\nHeader:" + header + "\nKeyOffset:" + keyPos +
           "\nReserved:0\n" + description + "\n";
}

// Copies only the first `headerLen` entries, so header slots past the parsed length never enter a
// comparison.
std::vector<int> HeaderBytes(const FileType1& r)
{
    return std::vector<int>(r.header.begin(), r.header.begin() + r.headerLen);
}

// The probe order the carving engines use: key offsets in list order, then
// the records of that (offset, byte) in list order; the first match wins.
const FileType1* FirstMatch(const SignatureList& list, const std::vector<std::uint8_t>& sector)
{
    // Key offsets are 1-based. An offset below 1 or past the sector's end has no byte to read and
    // is skipped.
    for (std::int32_t pos : list.keyPositions) {
        if (pos < 1 || pos > static_cast<std::int32_t>(sector.size())) continue;
        FileType1 key;
        key.keyPos = pos;
        // Offset 5, for example, reads `sector[4]`. That one byte plus the offset is the whole
        // lookup key.
        key.keyByte = sector[static_cast<std::size_t>(pos - 1)];
        // Passing the previous hit resumes the search after it, and an empty result ends the
        // chain. Records sharing the key are therefore tried in list order, and the first full
        // header match returns at once without probing later offsets.
        for (auto at = FindSignatureRecord(list, key); at; at = FindSignatureRecord(list, key, at)) {
            if (list.records[*at].MatchesSector(sector.data(), sector.size())) return &list.records[*at];
        }
    }
    return nullptr;
}

// Fills the sector with 0x5A so unset bytes are not zero, then writes the given bytes from
// `offset` onward. Callers keep offset plus count within 512.
std::vector<std::uint8_t> Sector(std::size_t offset, std::initializer_list<std::uint8_t> bytes)
{
    std::vector<std::uint8_t> sector(512, 0x5A);
    std::size_t i = offset;
    for (std::uint8_t b : bytes) sector[i++] = b;
    return sector;
}

// Copies `text.size()` characters, so an embedded NUL, as in the SQLite case, is written like any
// other byte.
std::vector<std::uint8_t> SectorText(std::size_t offset, const std::string& text)
{
    std::vector<std::uint8_t> sector(512, 0x5A);
    for (std::size_t i = 0; i < text.size(); ++i) sector[offset + i] = static_cast<std::uint8_t>(text[i]);
    return sector;
}

// --- grammar -----------------------------------------------------------

TEST(SignatureGrammar, LineValueIsTextAfterLastColonTrimmed)
{
    // Each pair is a line and the value expected from it.
    struct Case { std::string line, value; };
    const std::vector<Case> cases = {
        {"Extension:.jpg", ".jpg"},
        {"Description: MPEG-4: video", "video"},
        {"Header:  FFD8  ", "FFD8"},
        {"no colon at all ", "no colon at all"},
        {"Trailing:", ""},
        {"", ""},
    };
    // The value is the text after the last colon, trimmed at both ends. So "Description: MPEG-4:
    // video" gives "video", not "MPEG-4: video", and a line with no colon gives itself, trimmed.
    for (const Case& c : cases) EXPECT_EQ(SignatureLineValue(c.line), c.value) << c.line;
}

TEST(SignatureGrammar, LinesEndAtLfAndDropOneCr)
{
    // Only one CR directly before the LF is dropped, so "x\r\r\n" keeps one CR. A final LF does
    // not start an empty last line, and empty input gives no lines at all.
    EXPECT_THAT(SplitSignatureLines("a\r\nb\nc"), ::testing::ElementsAre("a", "b", "c"));
    EXPECT_THAT(SplitSignatureLines("a\n\nb\n"), ::testing::ElementsAre("a", "", "b"));
    EXPECT_THAT(SplitSignatureLines("x\r\r\n"), ::testing::ElementsAre("x\r"));
    EXPECT_TRUE(SplitSignatureLines("").empty());
}

TEST(SignatureGrammar, HeaderPairsCountNonHexAsZeroAndKeepOddDigit)
{
    // `hex` is the header text as stored after upper-casing, blanks and odd digits included.
    struct Case { std::string value; std::vector<int> bytes; std::string hex; };
    const std::vector<Case> cases = {
        {"FFD8FFE0", {0xFF, 0xD8, 0xFF, 0xE0}, "FFD8FFE0"},
        {"ffd8", {0xFF, 0xD8}, "FFD8"},                     // upper-cased first
        {"FF D8", {0xFF, 0x0D, 0x08}, "FF D8"},             // the blank counts as 0: FF, " D", "8"
        {"FFD8F", {0xFF, 0xD8, 0x0F}, "FFD8F"},             // odd last digit is a byte of its own
        {"0x1A", {0x00, 0x1A}, "0X1A"},                     // 'X' counts 0
        {"GG", {0x00}, "GG"},
    };
    for (const Case& c : cases) {
        FileType1 r;
        // The text is read two characters at a time, and a character that is not a hex digit
        // counts as the digit 0.
        ParseSignatureHeader(c.value, r);
        EXPECT_EQ(HeaderBytes(r), c.bytes) << c.value;
        EXPECT_EQ(r.headerHex, c.hex) << c.value;
        // The parser also sets `keyByte` to the first header byte, which is what the lookup
        // compares with the sector byte at the key offset.
        EXPECT_EQ(r.keyByte, c.bytes.front()) << c.value;
    }
}

TEST(SignatureGrammar, EmptyHeaderHasLengthZeroAndNeverMatches)
{
    // With no header bytes, `FitsInSector` fails even at a valid key offset of 1. `MatchesSector`
    // therefore rejects every sector, and an empty record can never claim a file.
    FileType1 r;
    ParseSignatureHeader("", r);
    r.keyPos = 1;
    EXPECT_EQ(r.headerLen, 0);
    EXPECT_FALSE(r.FitsInSector());
    std::vector<std::uint8_t> sector(512, 0);
    EXPECT_FALSE(r.MatchesSector(sector.data(), sector.size()));
}

TEST(SignatureGrammar, HeaderLongerThanFiftyBytesIsCut)
{
    FileType1 r;
    // 120 hex characters make 60 pairs, and parsing keeps only `kMaxSignatureHeaderBytes` of them.
    // Since every byte is 0xAA, `back()` only shows that the last kept slot was written.
    ParseSignatureHeader(std::string(120, 'A'), r);  // 60 bytes of 0xAA
    EXPECT_EQ(r.headerLen, kMaxSignatureHeaderBytes);
    EXPECT_EQ(r.header.back(), 0xAA);
}

TEST(SignatureGrammar, KeyOffsetAndMaxSizeParseLikeTheCRuntime)
{
    // These follow the C runtime: leading blanks are skipped, one sign is allowed, and reading
    // stops at the first non-digit. No digits at all gives 0.
    EXPECT_EQ(ParseSignatureKeyOffset("12"), 12);
    EXPECT_EQ(ParseSignatureKeyOffset("  7abc"), 7);
    EXPECT_EQ(ParseSignatureKeyOffset("-3"), -3);
    EXPECT_EQ(ParseSignatureKeyOffset("+9"), 9);
    EXPECT_EQ(ParseSignatureKeyOffset("x1"), 0);
    EXPECT_EQ(ParseSignatureKeyOffset(""), 0);
    // Key offsets saturate at the 32-bit limits instead of wrapping.
    EXPECT_EQ(ParseSignatureKeyOffset("99999999999999"), 2147483647);
    EXPECT_EQ(ParseSignatureKeyOffset("-99999999999999"), -2147483647 - 1);

    EXPECT_EQ(ParseSignatureMaxSize("42205184"), 42205184u);
    // The size reads the leading digits only, so "10MB" is 10 bytes. Too many digits clamp to
    // `UINT64_MAX`.
    EXPECT_EQ(ParseSignatureMaxSize(" 10MB"), 10u);
    EXPECT_EQ(ParseSignatureMaxSize("none"), 0u);
    EXPECT_EQ(ParseSignatureMaxSize("99999999999999999999999"), UINT64_MAX);
}

TEST(SignatureGrammar, FitsInSectorGuardsBothEnds)
{
    // `fits` holds when `keyPos` is at least 1 and the last header byte, at `keyPos + len - 1`, is
    // no later than byte 512.
    struct Case { int keyPos; int len; bool fits; };
    const std::vector<Case> cases = {
        {1, 4, true}, {0, 4, false}, {-5, 4, false}, {512, 1, true}, {512, 2, false}, {509, 4, true}, {510, 4, false},
    };
    for (const Case& c : cases) {
        FileType1 r;
        r.keyPos = c.keyPos;
        r.headerLen = c.len;
        EXPECT_EQ(r.FitsInSector(), c.fits) << c.keyPos << "/" << c.len;
    }
    // A record that fits the sector but not a shorter buffer never matches.
    FileType1 r;
    ParseSignatureHeader("5A5A", r);
    // Two bytes at offset 10 occupy indices 9 and 10. A 10-byte buffer ends at index 9 and fails,
    // while an 11-byte buffer holds both 0x5A bytes and matches.
    r.keyPos = 10;
    std::vector<std::uint8_t> small(10, 0x5A);
    EXPECT_FALSE(r.MatchesSector(small.data(), small.size()));
    std::vector<std::uint8_t> enough(11, 0x5A);
    EXPECT_TRUE(r.MatchesSector(enough.data(), enough.size()));
}

TEST(SignatureFile, ParsesSixLineRecordsInOrder)
{
    const std::string text = Record(".jpg", "1000", "FFD8FF", "1", "Description:JPEG image") +
                             Record(".mp4", "2000", "66747970", "5", "Description: MPEG-4: video");
    // Lines are grouped six at a time from the top. `lineCount` counts every line of the text, and
    // each entry's `firstLine` is 1-based.
    const SignatureDataFile file = SignatureDataFile::Parse(text);
    ASSERT_EQ(file.entries.size(), 2u);
    EXPECT_EQ(file.lineCount, 12u);
    const FileType1& jpg = file.entries[0].record;
    EXPECT_EQ(jpg.extension, ".jpg");
    // `maxSize` stays as the original text, and `MaxSizeBytes` converts it with the C-runtime
    // rules checked above.
    EXPECT_EQ(jpg.maxSize, "1000");
    EXPECT_EQ(jpg.MaxSizeBytes(), 1000u);
    EXPECT_EQ(jpg.keyPos, 1);
    EXPECT_EQ(jpg.keyByte, 0xFF);
    EXPECT_EQ(file.entries[0].description, "JPEG image");
    EXPECT_EQ(file.entries[1].record.keyPos, 5);
    EXPECT_EQ(file.entries[1].description, "video");
    EXPECT_EQ(file.entries[1].firstLine, 7);
}

TEST(SignatureFile, ShortLastRecordIsStillTaken)
{
    // Four lines of a last record: the missing lines read as empty.
    const std::string text = Record(".png", "5", "89504E47", "1") + "Extension:.gif\nMaxSize:77\nHeader:47494638\nKeyOffset:3\n";
    // A trailing group shorter than six lines still becomes an entry. Its `lineCount` records how
    // many lines it really had.
    const SignatureDataFile file = SignatureDataFile::Parse(text);
    ASSERT_EQ(file.entries.size(), 2u);
    EXPECT_EQ(file.entries[1].lineCount, 4);
    EXPECT_EQ(file.entries[1].record.keyPos, 3);
    EXPECT_EQ(file.entries[1].record.headerLen, 4);
    EXPECT_EQ(file.entries[1].description, "");

    // Only one line: header length 0, key offset 0, empty size.
    const SignatureDataFile oneLine = SignatureDataFile::Parse("Extension:.bin");
    ASSERT_EQ(oneLine.entries.size(), 1u);
    EXPECT_EQ(oneLine.entries[0].record.headerLen, 0);
    EXPECT_EQ(oneLine.entries[0].record.keyPos, 0);
    EXPECT_EQ(oneLine.entries[0].record.maxSize, "");
}

TEST(SignatureFile, MalformedLinesAreNotRejected)
{
    // No colons at all: each line is its own value.
    const SignatureDataFile file = SignatureDataFile::Parse(".raw\nabc\nZZ\nseven\n\nplain text\n");
    ASSERT_EQ(file.entries.size(), 1u);
    const FileType1& r = file.entries[0].record;
    EXPECT_EQ(r.extension, ".raw");
    EXPECT_EQ(r.MaxSizeBytes(), 0u);
    // "ZZ" is one pair of non-hex characters, so the header becomes the single byte 0x00.
    EXPECT_EQ(HeaderBytes(r), std::vector<int>{0x00});
    EXPECT_EQ(r.keyPos, 0);
    // The key offset "seven" reads as 0, which is below 1, so the record can never fit a sector.
    EXPECT_FALSE(r.FitsInSector());
    EXPECT_EQ(file.entries[0].description, "plain text");
}

TEST(SignatureList, DuplicateKeysAreKeptAndFoundInOrder)
{
    // Three records share key offset 1 and first header byte 0x49, and one uses offset 5. Parsing
    // and appending must keep all four.
    const SignatureDataFile file = SignatureDataFile::Parse(
        Record(".tif", "1", "49492A00", "1") + Record(".orf", "1", "4949524F", "1") + Record(".heic", "1", "66747970", "5") +
        Record(".cr2", "1", "49492A0010", "1"));
    SignatureList list;
    AppendSignatureFile(file, list);
    ASSERT_EQ(list.records.size(), 4u);
    // `keyPositions` holds each distinct offset once, in the order the records first use it.
    EXPECT_THAT(list.keyPositions, ::testing::ElementsAre(1, 5));

    FileType1 key;
    key.keyPos = 1;
    key.keyByte = 0x49;
    // Each chained call starts after the index it is given and returns the next record with the
    // same key. The result follows file order, and .heic between them is skipped.
    auto first = FindSignatureRecord(list, key);
    ASSERT_TRUE(first);
    EXPECT_EQ(list.records[*first].extension, ".tif");
    auto second = FindSignatureRecord(list, key, first);
    ASSERT_TRUE(second);
    EXPECT_EQ(list.records[*second].extension, ".orf");
    auto third = FindSignatureRecord(list, key, second);
    ASSERT_TRUE(third);
    EXPECT_EQ(list.records[*third].extension, ".cr2");
    EXPECT_FALSE(FindSignatureRecord(list, key, third));

    key.keyPos = 5;  // same byte, other offset: no match
    EXPECT_FALSE(FindSignatureRecord(list, key));
    // `Clear` empties the key offsets as well as the records.
    list.Clear();
    EXPECT_TRUE(list.Empty());
    EXPECT_TRUE(list.keyPositions.empty());
}

TEST(SignatureList, CheckListItemTextDropsTheDotAfterTrimming)
{
    // The item text is the line value with its leading dot removed, upper-cased. An empty value
    // gives empty text.
    EXPECT_EQ(SignatureListItemText("Extension:.jpg"), "JPG");
    // With a blank after the colon the blank is trimmed first, so the item
    // is still MP4 (and the user's tick on it is honoured).
    EXPECT_EQ(SignatureListItemText("Extension: .mp4"), "MP4");
    EXPECT_EQ(SignatureListItemText("Extension:"), "");
}

TEST(SignatureStartUp, ProgramBaseNameDropsOnlyARealExeSuffix)
{
    // Directories are dropped for both '/' and '\\' separators, surrounding blanks are trimmed,
    // and an ".exe" suffix is removed.
    EXPECT_EQ(ProgramBaseNameFromPath("/usr/bin/torvane"), "torvane");
    EXPECT_EQ(ProgramBaseNameFromPath("C:\\Tools\\Torvane.exe"), "Torvane");
    EXPECT_EQ(ProgramBaseNameFromPath("/opt/x/ torvane "), "torvane");
    EXPECT_EQ(ProgramBaseNameFromPath("abc"), "abc");
}

class SignatureFolder : public ::testing::Test {
protected:
    // Copies the six shipped files into a fresh temporary folder, so each test can move or delete
    // them freely.
    void SetUp() override
    {
        for (const std::string& name : kShippedNames) {
            fs::copy_file(fs::path(TORVANE_RES_DIR) / name, dir.path() / name);
        }
        files.folder = dir.path().string();
        // Each name carries a leading backslash, yet `failedPath` is later compared with the plain
        // `std::filesystem` join of folder and name.
        for (std::size_t i = 0; i < 6; ++i) files.names[i] = "\\" + kShippedNames[i];
    }
    test::TempDir dir;
    SignatureFileSet files;
};

TEST_F(SignatureFolder, AllFilesPresentLoadsThePhotoLists)
{
    PhotoSignatureLists photo;
    // With every file present, loading succeeds and fills both the General and the Thorough photo
    // lists.
    const SignatureLoadResult result = LoadSignatureFiles(files, photo);
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_FALSE(photo.general.Empty());
    EXPECT_FALSE(photo.advance.Empty());
    EXPECT_EQ(photo.general.keyPositions.front(), 1);

    // `ProgramBaseName` takes no argument, so `LoadSignatureFiles` must store the base name of
    // `executablePath` in shared state while loading.
    files.executablePath = "/opt/tools/Torvane.exe";
    EXPECT_TRUE(LoadSignatureFiles(files, photo).ok);
    EXPECT_EQ(ProgramBaseName(), "Torvane");
}

TEST_F(SignatureFolder, MissingFileStopsOnlyWhenItsSearchIsEnabled)
{
    struct Case { std::string missing; bool ok; };
    const std::vector<Case> cases = {
        {"QOVVideo.dll", true},      // the video search is off in this edition
        {"QOVVideoAdv.dll", true},
        {"QOVSig.dll", false},
        {"QOVSigAdv.dll", false},
        {"QOVExt2.dll", false},
        {"QOVExt2Adv.dll", false},
    };
    // Each case moves one file aside, loads, and checks the outcome. Only the files of enabled
    // searches are required, and the video search is off by default.
    for (const Case& c : cases) {
        const fs::path path = dir.path() / c.missing;
        const fs::path aside = dir.path() / "aside.tmp";
        fs::rename(path, aside);
        PhotoSignatureLists photo;
        const SignatureLoadResult result = LoadSignatureFiles(files, photo);
        EXPECT_EQ(result.ok, c.ok) << c.missing;
        if (!c.ok) {
            // On failure the result names the exact path it could not open, and the message starts
            // with a fixed prefix followed by that path.
            EXPECT_EQ(result.failedPath, path.string());
            EXPECT_THAT(result.message, ::testing::StartsWith("Couldn't open source file: "));
            EXPECT_THAT(result.message, ::testing::HasSubstr(c.missing));
        }
        // Restoring the file lets the next case start from all six files again.
        fs::rename(aside, path);
    }
    // With the video search on, its files are checked too.
    files.video = true;
    fs::remove(dir.path() / "QOVVideoAdv.dll");
    PhotoSignatureLists photo;
    EXPECT_FALSE(LoadSignatureFiles(files, photo).ok);
}

// --- the six shipped files -------------------------------------------------

struct ShippedFile {
    // Keeps the raw text next to the parse so the byte-level checks can see CRs and the final
    // newline.
    std::string name;
    std::string text;
    SignatureDataFile parsed;
};

// Binary mode keeps any CR bytes for the check below. `EXPECT_TRUE` lets a missing file continue
// as empty text, which the caller's `ASSERT_FALSE(entries.empty())` then stops.
ShippedFile ReadShipped(const std::string& name)
{
    const std::string path = std::string(TORVANE_RES_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {name, text, SignatureDataFile::Parse(text)};
}

// Accepts only the digits and upper-case A to F, and returns true for an empty string.
bool IsUpperHex(const std::string& s)
{
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

TEST(ShippedSignatureFiles, EveryRecordIsWellFormed)
{
    for (const std::string& name : kShippedNames) {
        SCOPED_TRACE(name);
        const ShippedFile file = ReadShipped(name);
        ASSERT_FALSE(file.parsed.entries.empty());
        // A count that is not a multiple of six would leave a short last record, which the parser
        // accepts without complaint.
        EXPECT_EQ(file.parsed.lineCount % 6, 0u) << "line count must be a multiple of six";
        EXPECT_EQ(file.text.find('\r'), std::string::npos);
        EXPECT_EQ(file.text.back(), '\n');

        const std::vector<std::string> lines = SplitSignatureLines(file.text);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + line);
            // Exactly one colon, no blank after it: the value reads the same
            // to every reader (last colon, trimmed, first character dropped).
            EXPECT_EQ(std::count(line.begin(), line.end(), ':'), 1);
            const auto colon = line.find(':');
            ASSERT_NE(colon, std::string::npos);
            // The fifth line of each record is the Reserved slot and is exempt from the value
            // checks. Every other line needs a non-empty value with no blank at either end.
            if (i % 6 != 4) {
                ASSERT_LT(colon + 1, line.size()) << "empty value";
                EXPECT_NE(line[colon + 1], ' ');
                EXPECT_NE(line.back(), ' ');
            }
        }

        for (const SignatureFileEntry& entry : file.parsed.entries) {
            const FileType1& r = entry.record;
            SCOPED_TRACE("record at line " + std::to_string(entry.firstLine) + " " + r.extension);
            EXPECT_EQ(entry.lineCount, 6);
            ASSERT_GE(r.extension.size(), 2u);
            EXPECT_EQ(r.extension[0], '.');
            EXPECT_EQ(r.extension.find('_'), std::string::npos);
            // The lambda lower-cases a copy, so the extension must already be all lower case.
            EXPECT_EQ(r.extension, [&] { std::string s = r.extension; for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c))); return s; }());
            // Ties each extension to its list item text: the dot is dropped and the rest is
            // upper-cased, with no trimming involved.
            EXPECT_EQ(SignatureListItemText("Extension:" + r.extension), AsciiUpper(r.extension.substr(1)));
            EXPECT_TRUE(IsUpperHex(r.headerHex)) << r.headerHex;
            // An even digit count means no odd last digit turns into a byte of its own.
            EXPECT_EQ(r.headerHex.size() % 2, 0u);
            EXPECT_GE(r.headerLen, 4);
            EXPECT_LE(r.headerLen, kMaxSignatureHeaderBytes);
            // Each header must fit the 512-byte sector at its key offset, or `MatchesSector` could
            // never accept it.
            EXPECT_TRUE(r.FitsInSector());
            // `IsUpperHex` plus the digit-only test leaves exactly the decimal digits.
            EXPECT_TRUE(IsUpperHex(r.maxSize) && r.maxSize.find_first_not_of("0123456789") == std::string::npos);
            EXPECT_GT(r.MaxSizeBytes(), 0u);
            // The limit is 2^32 bytes, or 4294967296.
            EXPECT_LT(r.MaxSizeBytes(), 4294967296u) << "a carved file must fit a FAT32 destination";
            EXPECT_FALSE(entry.description.empty());
        }
    }
}

TEST(ShippedSignatureFiles, PairsAreConsistent)
{
    // Pairs 0, 1 and 2 are Ext2, Video and Sig, each a General file with its Adv file.
    for (std::size_t pair = 0; pair < 3; ++pair) {
        const ShippedFile general = ReadShipped(kShippedNames[pair * 2]);
        const ShippedFile thorough = ReadShipped(kShippedNames[pair * 2 + 1]);
        SCOPED_TRACE(general.name + " / " + thorough.name);

        std::set<std::string> extensions;
        std::vector<const FileType1*> all;
        for (const auto* file : {&general, &thorough}) {
            for (const SignatureFileEntry& e : file->parsed.entries) {
                extensions.insert(e.record.extension);
                all.push_back(&e.record);
            }
        }
        // No extension is a prefix of another one of the same pair (".tif"
        // and ".tiff" would be taken for one row of the per-type table).
        for (const std::string& a : extensions) {
            for (const std::string& b : extensions) {
                if (a != b) {
                    // `rfind(a, 0) == 0` is true exactly when b starts with a.
                    EXPECT_NE(b.rfind(a, 0), 0u) << a << " is a prefix of " << b;
                }
            }
        }
        // No header at one offset is a prefix of another at the same offset,
        // across both files: otherwise one file would be carved twice, or a
        // Thorough pass would repeat the General pass's files.
        for (const FileType1* a : all) {
            for (const FileType1* b : all) {
                // Only records at the same key offset can shadow one another, because they probe
                // the same byte.
                if (a == b || a->keyPos != b->keyPos) continue;
                const bool prefix = b->headerHex.rfind(a->headerHex, 0) == 0;
                // The .tif and .cr2 pair is the one allowed prefix overlap, the same pair that
                // shares a key in the duplicate-key test.
                EXPECT_FALSE(prefix && !(a->extension == ".tif" && b->extension == ".cr2"))
                    << a->extension << " " << a->headerHex << " / " << b->extension << " " << b->headerHex;
            }
        }
        // Offset 1 probes come first.
        SignatureList list;
        AppendSignatureFile(general.parsed, list);
        // `keyPositions` keeps first-use order, so this checks that the General file's first
        // record is keyed at offset 1.
        EXPECT_EQ(list.keyPositions.front(), 1);
    }
}

TEST(ShippedSignatureFiles, CommonFormatsAreRecognised)
{
    // Only each pair's General file is loaded here. Every case must be recognised without the
    // Thorough pass.
    PhotoSignatureLists photo;
    SignatureList video, sig;
    AppendSignatureFile(ReadShipped("QOVExt2.dll").parsed, photo.general);
    AppendSignatureFile(ReadShipped("QOVVideo.dll").parsed, video);
    AppendSignatureFile(ReadShipped("QOVSig.dll").parsed, sig);

    struct Case { const SignatureList* list; std::vector<std::uint8_t> sector; const char* ext; };
    const std::vector<Case> cases = {
        {&photo.general, Sector(0, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'}), ".jpg"},
        {&photo.general, Sector(0, {0xFF, 0xD8, 0xFF, 0xE1, 0x2F, 0xFE, 'E', 'x', 'i', 'f'}), ".jpg"},
        {&photo.general, Sector(0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), ".png"},
        {&photo.general, SectorText(0, "GIF89a"), ".gif"},
        {&photo.general, Sector(0, {'B', 'M', 0x36, 0x10, 0x0E, 0x00, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0}), ".bmp"},
        {&photo.general, Sector(0, {'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00}), ".tif"},
        {&photo.general, Sector(0, {'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08}), ".tif"},
        {&photo.general, Sector(0, {'I', 'I', 0x2A, 0x00, 0x10, 0x00, 0x00, 0x00, 'C', 'R', 0x02, 0x00}), ".cr2"},
        {&photo.general, Sector(0, {0x00, 0x00, 0x00, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'}), ".heic"},
        {&photo.general, Sector(0, {'R', 'I', 'F', 'F', 0x10, 0x20, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '}), ".webp"},
        {&video, Sector(0, {0x00, 0x00, 0x00, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}), ".mp4"},
        {&video, Sector(0, {0x00, 0x00, 0x00, 0x14, 'f', 't', 'y', 'p', 'q', 't', ' ', ' '}), ".mov"},
        {&video, Sector(0, {'R', 'I', 'F', 'F', 0x00, 0x10, 0, 0, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T'}), ".avi"},
        {&video, Sector(0, {0x1A, 0x45, 0xDF, 0xA3, 0x9F}), ".mkv"},
        {&sig, SectorText(0, "%PDF-1.7"), ".pdf"},
        {&sig, Sector(0, {'P', 'K', 0x03, 0x04, 0x14, 0x00, 0x06, 0x00}), ".zip"},
        {&sig, Sector(0, {'I', 'D', '3', 0x04, 0x00, 0x00}), ".mp3"},
        {&sig, Sector(0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), ".doc"},
        {&sig, Sector(0, {'R', 'I', 'F', 'F', 0x24, 0x08, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}), ".wav"},
        {&sig, SectorText(0, std::string("SQLite format 3\0", 16)), ".sqlite"},
        // The signature search finds video too.
        {&sig, Sector(0, {0x00, 0x00, 0x00, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}), ".mp4"},
        {&sig, Sector(0, {0x00, 0x00, 0x00, 0x14, 'f', 't', 'y', 'p', 'q', 't', ' ', ' '}), ".mov"},
        {&sig, Sector(0, {'R', 'I', 'F', 'F', 0x00, 0x10, 0, 0, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T'}), ".avi"},
    };
    // `FirstMatch` applies the engines' probe order, so a case also fails when a different record
    // wins before the expected one.
    for (const Case& c : cases) {
        const FileType1* hit = FirstMatch(*c.list, c.sector);
        ASSERT_NE(hit, nullptr) << c.ext;
        EXPECT_EQ(hit->extension, c.ext);
    }
    // Plain data and an empty sector are no file start.
    EXPECT_EQ(FirstMatch(photo.general, std::vector<std::uint8_t>(512, 0)), nullptr);
    // Ordinary text on the 0x5A filler must match no signature record.
    EXPECT_EQ(FirstMatch(sig, SectorText(0, "Hello, world")), nullptr);
}


// Every shipped header against the first sector of a real file: the samples
// in tests/carving/samples were written by real tools (make-samples.sh), and
// each must be recognised, by the probe order of the engines, as its own
// extension in the General list of its search or else in the Thorough list.
TEST(ShippedSignatureFiles, ToolMadeSamplesAreRecognisedAndCoverEveryHeader)
{
    // The signature search also finds video (the Video Search is hidden in
    // this edition), so the video samples are held against its pair too.
    struct Pair { std::vector<std::string> prefixes; std::string general; std::string thorough; };
    // Sample names start with a prefix and a hyphen. The Sig pair takes video samples as well, so
    // those samples are counted twice.
    const Pair pairs[] = {
        {{"photo"}, "QOVExt2.dll", "QOVExt2Adv.dll"},
        {{"video"}, "QOVVideo.dll", "QOVVideoAdv.dll"},
        {{"sig", "video"}, "QOVSig.dll", "QOVSigAdv.dll"},
    };
    // Headers of formats that no tool on a stock Debian system writes (camera
    // raw formats, old Office and Outlook files, RAR, RTF, rare JPEG
    // segments, QuickTime files without a file-type box). They are still
    // checked for well-formedness and by the hand-made sectors above.
    const std::set<std::string> withoutSample = {
        "QOVExt2.dll .cr2 49492A00100000004352",
        "QOVExt2.dll .orf 4949524F",
        "QOVExt2.dll .rw2 49495500",
        "QOVExt2.dll .raf 46554A4946494C4D",
        "QOVExt2.dll .heic 667479706D696631",
        "QOVExt2.dll .cr3 66747970637278",
        "QOVExt2Adv.dll .jpg FFD8FFE3",
        "QOVExt2Adv.dll .jpg FFD8FFE8",
        "QOVExt2Adv.dll .crw 49491A00000048454150434344",
        "QOVExt2Adv.dll .x3f 464F5662",
        "QOVExt2Adv.dll .mrw 004D524D",
        "QOVVideoAdv.dll .mov 6D6F6F76",
        "QOVVideoAdv.dll .mov 6D646174",
        "QOVVideoAdv.dll .mov 77696465",
        "QOVSigAdv.dll .mov 6D6F6F76",
        "QOVSigAdv.dll .mov 6D646174",
        "QOVSigAdv.dll .mov 77696465",
        "QOVSig.dll .doc D0CF11E0A1B11AE1",
        "QOVSig.dll .rar 526172211A0700",
        "QOVSig.dll .rar 526172211A070100",
        "QOVSig.dll .rtf 7B5C72746631",
        "QOVSig.dll .pst 2142444E",
    };

    // The sample folder must exist. Without it no headers are covered and every unlisted record
    // would fail below.
    const fs::path samples(TORVANE_SAMPLE_DIR);
    ASSERT_TRUE(fs::is_directory(samples)) << samples;
    std::set<std::string> covered;
    int sampleCount = 0;
    for (const Pair& pair : pairs) {
        const ShippedFile general = ReadShipped(pair.general);
        const ShippedFile thorough = ReadShipped(pair.thorough);
        SignatureList generalList, thoroughList;
        AppendSignatureFile(general.parsed, generalList);
        AppendSignatureFile(thorough.parsed, thoroughList);
        for (const fs::directory_entry& entry : fs::directory_iterator(samples)) {
            const std::string name = entry.path().filename().string();
            // A file is taken when its name starts with any of the pair's prefixes followed by
            // "-".
            const bool ours = std::any_of(pair.prefixes.begin(), pair.prefixes.end(),
                                          [&](const std::string& p) { return name.rfind(p + "-", 0) == 0; });
            if (!ours) continue;
            SCOPED_TRACE(name);
            ++sampleCount;
            std::ifstream in(entry.path(), std::ios::binary);
            // The whole sample file is the sector. It must be 1 to 512 bytes, and it is then
            // padded with zeros so that every in-sector key offset can be read.
            std::vector<std::uint8_t> sector((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_FALSE(sector.empty());
            ASSERT_LE(sector.size(), 512u);
            sector.resize(512, 0);
            // The General list is tried first and the Thorough list only when General finds
            // nothing. `from` records which file produced the hit.
            const FileType1* hit = FirstMatch(generalList, sector);
            const ShippedFile* from = &general;
            if (hit == nullptr) {
                hit = FirstMatch(thoroughList, sector);
                from = &thorough;
            }
            ASSERT_NE(hit, nullptr) << "no shipped header recognises this file";
            // The winning record's extension must equal the sample's file extension exactly, dot
            // and letter case included.
            EXPECT_EQ(hit->extension, entry.path().extension().string());
            // The key has the same form as the `withoutSample` entries: file name, extension and
            // header text. Only the header that won the probe counts as covered.
            covered.insert(from->name + " " + hit->extension + " " + hit->headerHex);
        }
    }
    // At least 60 samples in total, with video samples counted once for each pair that takes them.
    EXPECT_GE(sampleCount, 60);

    // Every shipped record has a sample, or is listed above with its reason.
    for (const std::string& name : kShippedNames) {
        for (const SignatureFileEntry& e : ReadShipped(name).parsed.entries) {
            const std::string key = name + " " + e.record.extension + " " + e.record.headerHex;
            // Exactly one of the two sets must hold each record's key. A covered record that is
            // still listed fails, and so does a record that is neither covered nor listed.
            EXPECT_TRUE(covered.count(key) + withoutSample.count(key) == 1)
                << key << (covered.count(key) ? ": has a sample now, drop it from the list" : ": no sample file");
        }
    }
}

}  // namespace
}  // namespace torvane
