#include "base/sort_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace torvane {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(SortRules, NumericCases) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"9", "10", -1},
        {"-3", "x", -1},           // no leading digits reads as 0
        {"x", "9", -1},
        {"", "0", 0},
        {"A", "0", 0},             // the "used" mark
        {"  12", "12abc", 0},      // blanks before, text after the digits
        {"+5", "5", 0},
        {"-0", "0", 0},
        {"-5", "-3", -1},
        {"4294967295", "4294967294", 1},
        {"4294967296", "4294967295", 1},   // above 32 bits still ordered
        {"5000000000", "10", 1},
        {"18446744073709551615", "9223372036854775808", 1},  // full unsigned 64-bit range
        {"99999999999999999999999", "18446744073709551615", 0},  // saturates
        {"-18446744073709551615", "-9223372036854775808", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(CompareNumericText(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(Sign(CompareNumericText(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(SortRules, NumericSortOfSizesAbove4GiB) {
    std::vector<std::string> cells{"8589934592", "512", "4294967296", "4294967295", "1", "0"};
    std::stable_sort(cells.begin(), cells.end(),
                     [](const std::string& a, const std::string& b) { return CompareNumericText(a, b) < 0; });
    EXPECT_EQ(cells, (std::vector<std::string>{"0", "1", "512", "4294967295", "4294967296", "8589934592"}));
}

TEST(SortRules, TextIgnoresCase) {
    EXPECT_LT(CompareTextNoCase("A", "b"), 0);
    EXPECT_LT(CompareTextNoCase("b", "D"), 0);
    EXPECT_EQ(CompareTextNoCase("Hello", "hELLO"), 0);
    EXPECT_LT(CompareTextNoCase("abc", "abcd"), 0);
    EXPECT_GT(CompareTextNoCase("abcd", "ABC"), 0);
    // Folding goes to lower case: '_' (0x5F) sorts before letters.
    EXPECT_LT(CompareTextNoCase("_x", "Ax"), 0);
    // Non-ASCII letters fold too.
    EXPECT_EQ(CompareTextNoCase("\xC3\x84pfel", "\xC3\xA4PFEL"), 0);              // Ä / ä
    EXPECT_EQ(CompareTextNoCase("\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80"), 0);  // МИР / мир
    EXPECT_LT(CompareTextNoCase("z", "\xC3\xA4"), 0);  // by code point after folding
    // Malformed UTF-8 does not break the order.
    EXPECT_NE(CompareTextNoCase("\xC3", "a"), 0);
    EXPECT_EQ(CompareByRule(SortRule::TextNoCase, "X", "x"), 0);
    EXPECT_LT(CompareByRule(SortRule::Numeric, "2", "10"), 0);
}

TEST(SortRules, TextSortOfSample) {
    std::vector<std::string> cells{"b", "A", "D"};
    std::stable_sort(cells.begin(), cells.end(),
                     [](const std::string& a, const std::string& b) { return CompareTextNoCase(a, b) < 0; });
    EXPECT_EQ(cells, (std::vector<std::string>{"A", "b", "D"}));
}

// Drive and partition names, numbered rows and sizes: numbers by value.
TEST(SortRules, NaturalCases)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"sdb2", "sdb10", -1},
        {"Partition 2", "Partition 10", -1},
        {"Partition - 9 ( NTFS )", "Partition - 10 ( FAT32 )", -1},
        {"Removable Media (Disk2 - 1.00 GB)", "Removable Media (Disk10 - 1.00 GB)", -1},
        {"nvme0n2", "nvme0n10", -1},
        {"nvme0n10", "nvme1n1", -1},
        {"2. Size : ", "10. Note : ", -1},
        {"Disk007", "Disk7", -1},  // equal values: a fixed order all the same
        {"Disk7", "disk7", 0},     // case ignored
        {"sdb", "sdb1", -1},
        {"sda9", "sdb1", -1},  // text before the number decides first
        {"Recognised1", "Recognised12", -1},
        {"99999999999999999999998", "99999999999999999999999", -1},  // beyond 64 bits
        // Sizes by their values, whatever the unit.
        {" 16.00 MB", "  2.00 GB", -1},
        {"512 Byte", "  1.00 KB", -1},
        {"1023 Byte", "  1.00 KB", -1},
        {"  1.50 GB", "  1.05 GB", 1},
        {"  1.00 TB", "999.99 GB", 1},
        {"  2.00 GB - Removable Media", " 16.00 MB - Fixed Disk", 1},
        {"  1.00 GB - Fixed Disk", "  1.00 GB - Removable Media", -1},
        {"1. Start Sector :", "10. Partition Type : ", -1},  // a number, not a size
        {"12 Bytes", "2 MBytes", 1},                         // not a unit: text with numbers
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(CompareNaturalText(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(Sign(CompareNaturalText(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
        EXPECT_EQ(Sign(CompareByRule(SortRule::Natural, c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(SortRules, NaturalSortOfDriveNames)
{
    std::vector<std::string> cells{"sdb10", "sdb2", "sda", "sdb1", "sdb", "sdb11", "sdb9"};
    std::stable_sort(cells.begin(), cells.end(),
                     [](const std::string& a, const std::string& b) { return CompareNaturalText(a, b) < 0; });
    EXPECT_EQ(cells, (std::vector<std::string>{"sda", "sdb", "sdb1", "sdb2", "sdb9", "sdb10", "sdb11"}));
}

}  // namespace
}  // namespace torvane
