/*
 * Checks the status-line helpers: ProgressMapper, which maps a position in a 64-bit range onto a
 * progress-bar value, and the text builders for found counts, the file system combo index and the
 * end-of-search message. Each ProgressMapper gets its range from SetRange before any Update, and
 * each Update result also depends on the value that earlier calls left behind.
 */
#include "base/status_routines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvane {
namespace {

TEST(ProgressMapper, PercentModeStartsAtTheThreshold)
{
    ProgressMapper below;
    // A span of 0x7FFFFFFE is one below the threshold, so the bar keeps the raw span as its
    // maximum.
    below.SetRange(0, 0x7FFFFFFE, 1);
    EXPECT_FALSE(below.PercentMode());
    EXPECT_EQ(below.Maximum(), 0x7FFFFFFE);

    ProgressMapper at;
    // From a span of 0x7FFFFFFF on, the bar counts from 0 to 100, and the given step of 5 becomes
    // 1.
    at.SetRange(0, 0x7FFFFFFF, 5);
    EXPECT_TRUE(at.PercentMode());
    EXPECT_EQ(at.Maximum(), 100);
    EXPECT_EQ(at.Step(), 1);
}

TEST(ProgressMapper, PercentModeNeverMovesBackAndClamps)
{
    ProgressMapper m;
    const std::uint64_t low = 1000, high = low + 4'000'000'000ull;
    m.SetRange(low, high, 1);
    // Two billion into a four-billion span gives 2e9 * 100 / 4e9 = 50.
    EXPECT_EQ(m.Update(low + 2'000'000'000ull, 1, true), 50);
    EXPECT_EQ(m.Update(low + 1'000'000'000ull, 1, true), 50);  // out of order: stays
    EXPECT_EQ(m.Update(low - 10, 1, true), 50);                   // below low: no wrap to a huge value
    EXPECT_EQ(m.Update(high + 4'000'000'000ull, 1, true), 100);  // past high: 100, not more
    EXPECT_EQ(m.Update(UINT64_MAX, 1, true), 100);                // no overflow in the product
    // A new range starts again at 0 (each bar keeps its own state).
    m.SetRange(0, 10'000'000'000ull, 1);
    EXPECT_EQ(m.Value(), 0);
    // 1e9 * 100 / 1e10 = 10 percent of the new range.
    EXPECT_EQ(m.Update(1'000'000'000ull, 1, true), 10);
    EXPECT_EQ(m.Update(1'999'999'999ull, 1, true), 19);  // truncated, like the integer division
}

TEST(ProgressMapper, PlainModeByValueAndForwardOnly)
{
    ProgressMapper m;
    m.SetRange(0, 1000, 1);
    // With the third argument true, the value follows the position directly, and without
    // forwardOnly it may go back, as the drop from 400 to 300 shows.
    EXPECT_EQ(m.Update(400, 0, true), 400);
    EXPECT_EQ(m.Update(300, 0, true), 300);
    // forwardOnly ignores the lower position 200 and keeps 300.
    EXPECT_EQ(m.Update(200, 0, true, /*forwardOnly=*/true), 300);
    EXPECT_EQ(m.Update(700, 0, true, true), 700);
    // A position past the maximum of 1000 is clamped to it.
    EXPECT_EQ(m.Update(5000, 0, true), 1000);
}

TEST(ProgressMapper, StepModeFillsAndNeverWraps)
{
    ProgressMapper m;
    m.SetRange(0, 100, 2);
    // Forty-nine step-mode calls, with positions 1 to 49 and a step of 2, leave the bar at 98.
    for (int tick = 1; tick <= 49; ++tick) m.Update(tick, 1, false);
    EXPECT_EQ(m.Value(), 98);
    EXPECT_EQ(m.Update(50, 1, false), 100);
    // Further calls stay at the maximum instead of wrapping past it.
    EXPECT_EQ(m.Update(51, 1, false), 100);
    EXPECT_EQ(m.Update(100, 1, false), 100);  // position + increment passes high
}

TEST(ProgressMapper, StepLargerThanTheRangeFillsAtOnce)
{
    ProgressMapper m;
    // SetRange returns 10, the span, although the step of 20 is larger.
    EXPECT_EQ(m.SetRange(0, 10, 20), 10);
    ProgressMapper n;
    EXPECT_EQ(n.SetRange(100, 105, 8), 5);  // the step exceeds the span
    ProgressMapper empty;
    // An empty range, with low equal to high, gives 0.
    EXPECT_EQ(empty.SetRange(50, 50, 1), 0);
}

TEST(FoundCountStatus, PlainAndWithSelectedFolder)
{
    // Without a folder name, the text is just the two counts, and 0 unreadable sectors adds
    // nothing.
    EXPECT_EQ(FormatFoundCountStatus(12, 3), "12 Files, 3 Folders");
    EXPECT_EQ(FormatFoundCountStatus(12, 3, std::nullopt, 0), "12 Files, 3 Folders");
    // One unreadable sector is written in the singular, eight in the plural.
    EXPECT_EQ(FormatFoundCountStatus(2, 0, std::nullopt, 1),
              "2 Files, 0 Folders  (1 sector of this folder could not be read)");
    // A selected folder name goes in parentheses before the counts, followed by four spaces.
    EXPECT_EQ(FormatFoundCountStatus(0, 0, std::string_view("DCIM"), 8),
              "( DCIM )    0 Files, 0 Folders  (8 sectors of this folder could not be read)");
    EXPECT_EQ(FormatFoundCountStatus(0, 0, std::string_view("DCIM")), "( DCIM )    0 Files, 0 Folders");
    const std::string sixty(60, 'a');
    // A 60-character name keeps its first 50 characters, followed by three dots.
    EXPECT_EQ(FormatFoundCountStatus(1, 2, std::string_view(sixty)), "( " + std::string(50, 'a') + "... )    1 Files, 2 Folders");
    const std::string fifty(50, 'b');  // 50 or more characters are cut
    EXPECT_EQ(FormatFoundCountStatus(1, 2, std::string_view(fifty)), "( " + fifty + "... )    1 Files, 2 Folders");
    // Characters, not bytes: 55 two-byte letters keep 50 whole letters.
    std::string accented;
    for (int i = 0; i < 55; ++i) accented += "\xC3\xA9";
    const std::string cut = FormatFoundCountStatus(0, 0, std::string_view(accented));
    // Past the two-character "( " prefix, the next 100 bytes are the first 50 two-byte characters.
    EXPECT_EQ(cut.substr(2, 100), accented.substr(0, 100));
    // The dots follow right after those 100 bytes, so no character was split.
    EXPECT_EQ(cut.substr(102, 3), "...");
}

TEST(FileSystemCombo, IndexByName)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"FAT16", 0}, {"FAT", 0}, {"FAT32", 1}, {"NTFS", 2}, {"exFAT", 3}, {"FAT12", 4}, {"", 4}, {"Recognised FAT32", 1},
    };
    // FAT and FAT16 share index 0, while FAT12 and an empty name both give 4; "Recognised FAT32"
    // giving 1 shows that the name need not match exactly.
    for (const auto& [name, index] : cases) EXPECT_EQ(FileSystemComboIndex(name), index) << name;
}

TEST(EndOfSearchText, EightCells)
{
    // With 0 found, Basic and Deep say recovery is not possible, while Photo reports the sector
    // search as completed.
    EXPECT_EQ(EndOfSearchText(0, RecoveryMode::Basic, false),
              "Recovery is not possible in Basic Search Mode, use other search modes to recover your data.");
    EXPECT_EQ(EndOfSearchText(0, RecoveryMode::Deep, false),
              "Recovery is not possible in Deep Search Mode, use other search modes to recover your data.");
    EXPECT_EQ(EndOfSearchText(0, RecoveryMode::Photo, false),
              "Searching of files in specified disk sectors is completed.");
    // With 1 found, the text names the mode and says completed, or stopped when the third argument
    // is true.
    EXPECT_EQ(EndOfSearchText(1, RecoveryMode::Basic, false),
              "Recovery is completed in Basic Search Mode, If your data is not recovered, use other search modes to "
              "recover your data.");
    EXPECT_EQ(EndOfSearchText(1, RecoveryMode::Basic, true),
              "Recovery is stopped in Basic Search Mode, If your data is not recovered, use other search modes to "
              "recover your data.");
    EXPECT_EQ(EndOfSearchText(1, RecoveryMode::Deep, false),
              "Recovery is completed in Deep Search Mode, If your data is not recovered, use other search modes to "
              "recover your data.");
    EXPECT_EQ(EndOfSearchText(1, RecoveryMode::Deep, true),
              "Recovery is stopped in Deep Search Mode, If your data is not recovered, use other search modes to "
              "recover your data.");
    // Signature mode with 1 found and the third argument false gives the sector-search text ending
    // in stopped.
    EXPECT_EQ(EndOfSearchText(1, RecoveryMode::Signature, false),
              "Searching of files in specified disk sectors is stopped.");
}

}  // namespace
}  // namespace torvane
