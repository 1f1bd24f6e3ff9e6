// exFAT creation times over the whole range an entry set can hold (1980 to
// 2107): the list shows the date and time the volume recorded, whatever the
// year, never the moment of the scan.
#include "exfat_test_support.h"

#include "base/text_routines.h"
#include "fsrecovery/exfat/exfat_folder_listing.h"
#include "fsrecovery/exfat/exfat_format.h"
#include "fsrecovery/exfat/exfat_scan.h"
#include "support/device_doubles.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace torvane {
namespace {

struct YearCase {
    unsigned year;
    const char* dateText;  // as the list shows it
};

void PrintTo(const YearCase& c, std::ostream* os) { *os << c.year; }

class ExfatTimestampYears : public ::testing::TestWithParam<YearCase> {};

// 14 July, 10:31:22, in the given year.
std::uint32_t TimestampOf(unsigned year)
{
    const std::uint32_t date = ((year - 1980u) << 9) | (7u << 5) | 14u;
    const std::uint32_t time = (10u << 11) | (31u << 5) | (22u / 2);
    return (date << 16) | time;
}

// The date and time words of the timestamp, shown as the list shows them.
TEST_P(ExfatTimestampYears, SplitsIntoTheRecordedDateAndTime)
{
    const YearCase c = GetParam();
    std::uint32_t date = 0, time = 0;
    SplitExfatTimestamp(TimestampOf(c.year), date, time);
    // Any moment other than the one recorded: a date word of 0 would show it.
    const std::time_t scan = 1700000000;
    EXPECT_EQ(FormatFatDate(date, scan), c.dateText);
    EXPECT_EQ(FormatFatTime(time, scan), "10:31:22");
}

// On the fixture volume: /Documents/Notes.txt's entry set given the year (its
// checksum set anew), scanned, and listed with its folder.
TEST_P(ExfatTimestampYears, TheListShowsTheYearTheVolumeRecorded)
{
    const YearCase c = GetParam();
    std::string image = test::ReadWholeFile(test::FixtureImage("exfat.img"));
    ASSERT_FALSE(image.empty()) << "exfat.img is not unpacked";
    const std::size_t notes = test::FindFileEntry(image, "Notes.txt");
    ASSERT_NE(notes, std::string::npos);
    const std::uint32_t before = test::GetU32(image, notes + 8);
    test::PutU32(image, notes + 8, TimestampOf(c.year));
    test::FixSetChecksum(image, notes);

    DevicePtr device = MakeMemoryDevice("exfat", std::move(image));
    CurrentPartition p = test::WholeVolume(device);
    ScanResults results;
    const ExfatScanReport report = ReadExfatVolume(results, p, *device);
    EXPECT_EQ(report.checksumMismatches, 0u);
    const FoundEntry* found = nullptr;
    for (const FoundEntry& e : std::as_const(results).FoundEntries())
        if (std::string(e.Name()) == "Notes.txt")
            found = &e;
    ASSERT_TRUE(found);
    bool neighbourShown = false;
    bool notesShown = false;
    for (const ExfatFileRow& row : ListExfatFolderFiles(results, found->parentId)) {
        if (row.name == "Notes.txt") {
            notesShown = true;
            EXPECT_EQ(row.dateText, c.dateText);
            EXPECT_EQ(row.timeText, "10:31:22");
        } else {
            // The files beside it keep the times the fixture wrote.
            neighbourShown = true;
            EXPECT_NE(row.dateText.find("-2024"), std::string::npos) << row.name << " " << row.dateText;
        }
    }
    EXPECT_TRUE(notesShown);
    EXPECT_TRUE(neighbourShown);
    EXPECT_NE(before, TimestampOf(c.year));
}

INSTANTIATE_TEST_SUITE_P(Years, ExfatTimestampYears,
                         ::testing::Values(YearCase{1980, "14-JUL-1980"}, YearCase{2043, "14-JUL-2043"},
                                           YearCase{2044, "14-JUL-2044"}, YearCase{2050, "14-JUL-2050"},
                                           YearCase{2107, "14-JUL-2107"}),
                         [](const ::testing::TestParamInfo<YearCase>& info) {
                             return std::to_string(info.param.year);
                         });

}  // namespace
}  // namespace torvane
