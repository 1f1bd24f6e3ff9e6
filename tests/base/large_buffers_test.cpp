#include "base/large_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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

// A range advised to be filled is mapped whole (in calls of a huge page at
// most, so other threads' mmap calls never wait long): from its first page
// to its last, a start and an end that are no huge-page boundary included,
// and what its pages held before stays.
TEST(LargeBuffers, AFilledRangeIsMappedWholeAndKeepsItsContents)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t mapped = std::size_t{12} << 20;
    void* block = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    auto* base = static_cast<unsigned char*>(block);
    if (::madvise(base, page, MADV_POPULATE_WRITE) != 0) {
        ::munmap(block, mapped);
        GTEST_SKIP() << "the kernel does not map pages on advice";
    }
    // From a page and a half in to 1.5 MiB short of the end: pages at both
    // ends that are not wholly inside stay out.
    unsigned char* from = base + page + page / 2;
    const std::size_t bytes = mapped - (std::size_t{3} << 19) - page - page / 2;
    std::memset(from + (std::size_t{5} << 20), 0xA5, 100);
    AdviseHugePages(from, bytes, /*populate=*/true);
    const std::size_t pages = mapped / page;
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(::mincore(block, mapped, resident.data()), 0);
    const std::size_t firstWhole = 2;
    const std::size_t endWhole = (page + page / 2 + bytes) / page;
    for (std::size_t i = firstWhole; i < endWhole; ++i)
        ASSERT_TRUE(resident[i] & 1) << "page " << i;
    for (std::size_t i = 0; i < 100; ++i)
        ASSERT_EQ(from[(std::size_t{5} << 20) + i], 0xA5) << i;
    EXPECT_EQ(from[0], 0);
    ::munmap(block, mapped);
#else
    GTEST_SKIP() << "no advice to map pages here";
#endif
}

}  // namespace
}  // namespace torvane
