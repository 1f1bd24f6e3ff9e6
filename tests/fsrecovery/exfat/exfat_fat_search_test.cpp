// Where the FAT of an exFAT volume without its boot sector lies: found back
// from the heap and confirmed by the cells of the root, the allocation
// bitmap and the up-case table (or of live folders), never a FAT16 table
// before the volume, whose first sector begins with the same bytes; none
// when the FAT's first sector is wiped or cannot be read; the start a loaded
// scan log names taken only when it confirms.
#include "exfat_test_support.h"

#include "fsrecovery/exfat/exfat_fat_search.h"
#include "fsrecovery/exfat/exfat_volume_derivation.h"
#include "platform/device.h"
#include "support/device_doubles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace torvane {
namespace {
// Apart from the other exFAT tests' names where the build joins the files.
namespace fat_search {

using test::PutU32;
using test::PutU64;

constexpr std::uint32_t kClusterBytes = 4096;
constexpr std::uint32_t kClusters = 1000;      // a bitmap of 125 bytes in cluster 2
constexpr std::uint64_t kUpcaseLength = 5836;  // clusters 3 and 4
constexpr std::uint32_t kRootCluster = 5;
constexpr std::uint64_t kMiB = 1ull << 20;

// The first 64 bytes of the first FAT of a FAT16 volume made by mkfs.fat and
// filled by mtools (mbr.img's p5): read as 32-bit cells, cells 2 and 3 pair
// into values no exFAT FAT holds.
const std::uint8_t kFat16Head[64] = {0xf8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x07,
                                     0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0x10, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xff, 0x17, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00,
                                     0x1b, 0x00, 0xff, 0xff, 0x1d, 0x00, 0xff, 0xff, 0x1f, 0x00, 0xff, 0xff};

enum class LookAlike { None, Fat16, AllEndMarks };
enum class Damage { None, Wiped, Unreadable };

struct Layout {
    std::uint64_t volume = 0;      // the volume's first byte on the device
    std::uint64_t fatOffset = 0;   // from the volume
    std::uint64_t heapOffset = 0;  // from the volume
    LookAlike lookAlike = LookAlike::None;
    std::uint64_t lookAlikeByte = 0;
    Damage damage = Damage::None;

    std::uint64_t FatByte() const { return volume + fatOffset; }
    std::uint64_t HeapByte() const { return volume + heapOffset; }
    std::uint64_t ClusterByte(std::uint32_t c) const { return HeapByte() + (c - 2) * std::uint64_t{kClusterBytes}; }
};

// An exFAT volume without its boot sector: the FAT (bitmap at 2, up-case
// table at 3 and 4, root at 5; folders at 6 and at 7..8), the root's bitmap
// and up-case entries, and a FAT16 look-alike where the layout puts one.
std::string MakeImage(const Layout& l)
{
    std::string image(l.HeapByte() + (kClusters + 2) * std::uint64_t{kClusterBytes}, '\0');
    const std::uint64_t fat = l.FatByte();
    const std::uint32_t cells[] = {0xFFFFFFF8u, 0xFFFFFFFFu, 0xFFFFFFFFu, 4,          0xFFFFFFFFu,
                                   0xFFFFFFFFu, 0xFFFFFFFFu, 8,           0xFFFFFFFFu};
    for (std::size_t i = 0; i < std::size(cells); ++i)
        PutU32(image, fat + 4 * i, cells[i]);
    const std::uint64_t root = l.ClusterByte(kRootCluster);
    image[root] = static_cast<char>(0x81);
    PutU32(image, root + 20, 2);
    PutU64(image, root + 24, kClusters / 8);
    image[root + 32] = static_cast<char>(0x82);
    PutU32(image, root + 32 + 20, 3);
    PutU64(image, root + 32 + 24, kUpcaseLength);
    if (l.lookAlike == LookAlike::Fat16)
        image.replace(l.lookAlikeByte, sizeof kFat16Head, reinterpret_cast<const char*>(kFat16Head), sizeof kFat16Head);
    else if (l.lookAlike == LookAlike::AllEndMarks)
        image.replace(l.lookAlikeByte, 512, "\xf8" + std::string(511, '\xff'));
    if (l.damage == Damage::Wiped)
        image.replace(fat, 512, std::string(512, '\0'));
    return image;
}

std::shared_ptr<test::FaultyDevice> MakeDevice(const Layout& l)
{
    auto device = std::make_shared<test::FaultyDevice>(MakeMemoryDevice("exfat", MakeImage(l)));
    if (l.damage == Damage::Unreadable)
        device->FailRange(l.FatByte(), 512);
    return device;
}

ExfatFatSearch SearchOf(const Layout& l, Device& device, std::uint64_t rangeStart)
{
    ExfatFatSearch s;
    s.volumeByte = rangeStart;
    s.heapByte = l.HeapByte();
    s.endByte = device.SizeBytes();
    s.clusterBytes = kClusterBytes;
    s.rootCluster = kRootCluster;
    return s;
}

struct Case {
    const char* name;
    Layout layout;
    std::uint64_t rangeStart;
    bool found;  // the volume's FAT, or none
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ExfatFatSearchTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExfatFatSearchTest, FindsTheVolumesOwnFatOrNone)
{
    const Case c = GetParam();
    auto device = MakeDevice(c.layout);
    const std::optional<ExfatFatPlace> fat = FindExfatFat(*device, SearchOf(c.layout, *device, c.rangeStart));
    if (!c.found) {
        EXPECT_FALSE(fat.has_value()) << "took " << fat->fatByte;
        // However long the search, a bounded number of reads.
        EXPECT_LE(device->ReadCalls(), (kExfatFatWindowBytes + 512) / (256 * 1024) + 2 + kExfatFatCandidates * 4);
        return;
    }
    ASSERT_TRUE(fat.has_value());
    EXPECT_EQ(fat->fatByte, c.layout.FatByte());
    EXPECT_EQ(fat->fatCells, (c.layout.heapOffset - c.layout.fatOffset) / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ExfatFatSearchTest,
    ::testing::Values(
        // A FAT16 table 6 MiB before the volume, the range from the disk's start.
        Case{"fat16_before_the_volume", {8 * kMiB, kMiB, 2 * kMiB, LookAlike::Fat16, 2 * kMiB}, 0, true},
        Case{"end_marks_before_the_volume", {8 * kMiB, kMiB, 2 * kMiB, LookAlike::AllEndMarks, 2 * kMiB}, 0, true},
        // The volume at the range start, its FAT right after the boot regions.
        Case{"volume_at_the_range_start", {0, 24 * 512, kMiB}, 0, true},
        Case{"volume_at_a_later_range_start", {3 * kMiB, 24 * 512, kMiB}, 3 * kMiB, true},
        // 15 MiB of alignment between the FAT's end and the heap.
        Case{"alignment_gap", {kMiB, kMiB, 16 * kMiB}, 0, true},
        // The FAT's first sector gone: no FAT, not the table before the volume.
        Case{"wiped_fat16_before", {8 * kMiB, kMiB, 2 * kMiB, LookAlike::Fat16, 2 * kMiB, Damage::Wiped}, 0, false},
        Case{"wiped_end_marks_before",
             {8 * kMiB, kMiB, 2 * kMiB, LookAlike::AllEndMarks, 2 * kMiB, Damage::Wiped},
             0,
             false},
        Case{"unreadable_fat16_before",
             {8 * kMiB, kMiB, 2 * kMiB, LookAlike::Fat16, 2 * kMiB, Damage::Unreadable},
             0,
             false},
        Case{"wiped_at_the_range_start", {0, 24 * 512, kMiB, LookAlike::None, 0, Damage::Wiped}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

const Layout kBehindFat16{8 * kMiB, kMiB, 2 * kMiB, LookAlike::Fat16, 2 * kMiB};

// A loaded scan log names a FAT start: taken when it confirms, else the
// volume's own FAT is looked for as the scan looks for it.
TEST(ExfatFatSearchKnownStart, IsTakenOnlyWhenItConfirms)
{
    auto device = MakeDevice(kBehindFat16);
    for (const std::uint64_t known : {kBehindFat16.FatByte(), kBehindFat16.lookAlikeByte, std::uint64_t{0}}) {
        ExfatFatSearch s = SearchOf(kBehindFat16, *device, 0);
        s.knownFatByte = known;
        const auto fat = FindExfatFat(*device, s);
        ASSERT_TRUE(fat.has_value()) << known;
        EXPECT_EQ(fat->fatByte, kBehindFat16.FatByte()) << known;
    }
    // Without a root, the start is confirmed by the folders' chains as the
    // search confirms any candidate; with nothing to check it by, a start
    // whose first sector still reads as a FAT is not taken: an older search
    // may have taken a table before the volume that begins the same way (all
    // end marks here, which no cell rules out).
    const Layout endMarks{8 * kMiB, kMiB, 2 * kMiB, LookAlike::AllEndMarks, 2 * kMiB};
    auto marked = MakeDevice(endMarks);
    const std::vector<ExfatChainedRun> folders = {{6, kClusterBytes}, {7, 2 * kClusterBytes}};
    struct KnownCase {
        const char* what;
        std::uint64_t known;
        std::vector<ExfatChainedRun> folders;
        std::optional<std::uint64_t> fat;
    } cases[] = {
        {"the volume's own FAT, confirmed by the folders", endMarks.FatByte(), folders, endMarks.FatByte()},
        {"the table before the volume: the volume's own FAT is found", endMarks.lookAlikeByte, folders,
         endMarks.FatByte()},
        {"the volume's own FAT, nothing to check it by", endMarks.FatByte(), {}, std::nullopt},
        {"the table before the volume, nothing to check it by", endMarks.lookAlikeByte, {}, std::nullopt},
        {"a sector that is no FAT", endMarks.FatByte() + 512, {}, std::nullopt},
    };
    for (const KnownCase& c : cases) {
        ExfatFatSearch s = SearchOf(endMarks, *marked, 0);
        s.rootCluster = 0;
        s.folders = c.folders;
        s.knownFatByte = c.known;
        const auto fat = FindExfatFat(*marked, s);
        ASSERT_EQ(fat.has_value(), c.fat.has_value()) << c.what;
        if (fat) {
            EXPECT_EQ(fat->fatByte, *c.fat) << c.what;
        }
    }
}

// Without a root (the volume derived from its folders): the FAT that chains
// most of the live folders, none when they are not chained.
TEST(ExfatFatSearchFolders, ConfirmsByTheFoldersChains)
{
    auto device = MakeDevice(kBehindFat16);
    struct FolderCase {
        std::vector<ExfatChainedRun> folders;
        bool found;
    } cases[] = {
        {{{6, kClusterBytes}, {7, 2 * kClusterBytes}}, true},
        {{{6, kClusterBytes}, {7, 2 * kClusterBytes}, {9, kClusterBytes}}, true},  // most chained
        {{{7, kClusterBytes}, {9, kClusterBytes}}, false},                         // 7 is longer than that
        {{{9, kClusterBytes}, {10, kClusterBytes}}, false},                        // free cells
        {{}, false},
    };
    for (const FolderCase& c : cases) {
        ExfatFatSearch s = SearchOf(kBehindFat16, *device, 0);
        s.rootCluster = 0;
        s.folders = c.folders;
        const auto fat = FindExfatFat(*device, s);
        ASSERT_EQ(fat.has_value(), c.found) << c.folders.size();
        if (fat) {
            EXPECT_EQ(fat->fatByte, kBehindFat16.FatByte());
        }
    }
}

// The one judge of the allocation bitmap (the Deep Search's cluster size
// and the partition search's placement both go by it): every cluster given
// must be a heap cluster the bitmap covers and marks; bytes past its length
// or past the part judged are never taken for marks, nor is a sector that
// cannot be read.
TEST(ExfatBitmapJudge, MarksInUseOnlyWhatItCoversAndMarks)
{
    constexpr std::uint64_t kBitmap = 4096;
    constexpr std::uint64_t kLength = 125;  // 1000 clusters
    std::string image(kBitmap + kExfatBitmapBytesJudged + 8192, '\0');
    image[kBitmap] = '\x0f';                              // clusters 2 to 5
    image[kBitmap + kLength - 1] = '\x80';                // cluster 1001, the last covered
    image.replace(kBitmap + kLength, 3, "\xff\xff\xff");  // past the length
    image[kBitmap + kExfatBitmapBytesJudged] = '\x01';    // past the part judged
    auto device = std::make_shared<test::FaultyDevice>(MakeMemoryDevice("bitmap", image));
    struct Case {
        const char* what;
        std::uint64_t length;
        std::vector<std::uint64_t> clusters;
        bool marked;
    } cases[] = {
        {"all marked", kLength, {2, 3, 4, 5}, true},
        {"one free", kLength, {2, 6}, false},
        {"below the heap", kLength, {1, 2}, false},
        {"the last covered", kLength, {1001}, true},
        {"past the length", kLength, {1002}, false},
        {"past the part judged", 1 << 20, {kExfatBitmapBytesJudged * 8 + 2}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExfatBitmapMarksInUse(*device, kBitmap, c.length, c.clusters), c.marked) << c.what;
    device->FailRange(kBitmap, 512);
    EXPECT_FALSE(ExfatBitmapMarksInUse(*device, kBitmap, kLength, {2, 3})) << "cannot be read";
}

}  // namespace fat_search
}  // namespace
}  // namespace torvane
