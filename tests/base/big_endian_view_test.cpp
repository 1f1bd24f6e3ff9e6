// The bounds-checked big-endian view the carving end finders read through:
// loads inside the view take the most significant byte first, anything that
// reaches outside reads as 0, and offsets near the top of the 64-bit range
// never wrap into the view.
#include "base/big_endian_view.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace torvane {
namespace {

constexpr std::array<std::uint8_t, 10> kBigEndianBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xFF};

TEST(BigEndianView, BigEndianLoadsInside)
{
    const BigEndianView v(kBigEndianBytes.data(), kBigEndianBytes.size());
    EXPECT_EQ(v.U8(0), 0x01);
    EXPECT_EQ(v.U8(9), 0xFF);
    EXPECT_EQ(v.U16(0), 0x0102);
    EXPECT_EQ(v.U16(8), 0x09FF);
    EXPECT_EQ(v.U24(7), 0x0809FFu);
    EXPECT_EQ(v.U32(1), 0x02030405u);
    EXPECT_EQ(v.U32(6), 0x070809FFu);
    EXPECT_EQ(v.U64(0), 0x0102030405060708ull);
    EXPECT_EQ(v.U64(2), 0x030405060708'09FFull);
}

TEST(BigEndianView, LoadsThatReachOutsideReadZero)
{
    const BigEndianView v(kBigEndianBytes.data(), kBigEndianBytes.size());
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t offset;
        unsigned width;
    };
    const Case cases[] = {{10, 1}, {9, 2}, {8, 3}, {7, 4}, {3, 8},         {kTop, 1},
                          {kTop - 1, 2}, {kTop - 2, 3}, {kTop - 3, 4}, {kTop - 7, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_FALSE(v.Has(c.offset, c.width));
        const std::uint64_t got = c.width == 1   ? v.U8(c.offset)
                                  : c.width == 2 ? v.U16(c.offset)
                                  : c.width == 3 ? v.U24(c.offset)
                                  : c.width == 4 ? v.U32(c.offset)
                                                 : v.U64(c.offset);
        EXPECT_EQ(got, 0u);
    }
    EXPECT_TRUE(v.Has(10, 0));
    EXPECT_FALSE(v.Has(11, 0));
    EXPECT_FALSE(v.Has(0, kTop));
}

TEST(BigEndianView, MatchesSubAndFrom)
{
    const std::uint8_t box[] = {0x00, 0x00, 0x00, 0x18, 'f', 't', 'y', 'p'};
    const BigEndianView v(box, sizeof box);
    EXPECT_TRUE(v.Matches(4, "ftyp"));
    EXPECT_FALSE(v.Matches(5, "ftyp"));  // one byte past the end
    EXPECT_FALSE(v.Matches(4, "FTYP"));  // case-sensitive
    EXPECT_TRUE(v.Matches(8, ""));
    EXPECT_FALSE(v.Matches(9, ""));

    const BigEndianView sub = v.Sub(2, 4);
    EXPECT_EQ(sub.size(), 4u);
    EXPECT_EQ(sub.U16(0), 0x0018);
    EXPECT_EQ(sub.U32(0), 0x00186674u);
    EXPECT_EQ(sub.U8(4), 0);             // the sub-view ends where it was cut
    EXPECT_TRUE(v.Sub(6, 3).empty());    // does not fit
    EXPECT_TRUE(v.Sub(std::numeric_limits<std::uint64_t>::max(), 2).empty());
    EXPECT_EQ(v.From(4).U32(0), 0x66747970u);
    EXPECT_TRUE(v.From(8).empty());
    EXPECT_TRUE(v.From(100).empty());
}

TEST(BigEndianView, EmptyAndNullViews)
{
    const BigEndianView none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.U32(0), 0u);
    EXPECT_FALSE(none.Matches(0, "A"));
    const BigEndianView null(nullptr, 512);  // a null pointer never claims bytes
    EXPECT_EQ(null.size(), 0u);
    EXPECT_EQ(null.U8(0), 0);
    static_assert(BigEndianView(kBigEndianBytes.data(), kBigEndianBytes.size()).U16(0) == 0x0102);
    static_assert(BigEndianView(kBigEndianBytes.data(), kBigEndianBytes.size()).U32(6) == 0x070809FFu);
}

}  // namespace
}  // namespace torvane
