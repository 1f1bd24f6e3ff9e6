#include "base/large_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace torvane {
namespace {

// A table reserved large and filled one element at a time with MapAhead:
// what is mapped always covers the next element and never reaches past the
// block, the contents are those written, and a table moved to another block
// is left alone.
TEST(LargeBuffers, MapAheadStaysInsideTheBlockItWasSetFor)
{
    struct Case {
        const char* what;
        std::size_t reserve;   // elements reserved
        std::size_t fill;      // elements written
    };
    const Case cases[] = {
        {"several steps, the last one short", (std::size_t{5} << 20) / 8 + 123, (std::size_t{5} << 20) / 8 + 123},
        {"filled in part", (std::size_t{8} << 20) / 8, 1000},
        {"a small table (no advice, only the mark moves)", 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint64_t> v;
        ReserveLarge(v, c.reserve);
        const std::size_t capacity = v.capacity();
        MappedMark mark{v.data(), v.size()};
        for (std::size_t i = 0; i < c.fill; ++i) {
            MapAhead(v, mark);
            ASSERT_GT(mark.count, v.size()) << i;
            ASSERT_LE(mark.count, v.capacity()) << i;
            v.push_back(i * 7 + 1);
        }
        EXPECT_EQ(v.capacity(), capacity);
        for (std::size_t i = 0; i < c.fill; ++i)
            ASSERT_EQ(v[i], i * 7 + 1) << i;
    }
    // Grown into another block: the mark is for the old one and nothing moves.
    std::vector<std::uint64_t> v;
    ReserveLarge(v, 16);
    MappedMark mark{v.data(), 0};
    MapAhead(v, mark);
    const std::size_t marked = mark.count;
    v.resize(v.capacity());
    ReserveOneMore(v);
    MapAhead(v, mark);
    EXPECT_EQ(mark.count, marked);
}

}  // namespace
}  // namespace torvane
