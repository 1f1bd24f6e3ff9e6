#include "base/large_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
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

// A populate maps its range in pieces: together they are exactly the whole
// pages of the range, in order, none longer than kPopulatePieceBytes, and
// every piece after the first begins on a huge-page boundary.
TEST(LargeBuffers, APopulateMapsItsRangeInShortPiecesThatCoverItExactly)
{
    constexpr std::uintptr_t kMiB = std::uintptr_t{1} << 20;
    constexpr std::uintptr_t kBase = std::uintptr_t{64} << 30;  // a huge-page boundary
    struct Case {
        const char* what;
        std::uintptr_t start;
        std::size_t bytes;
        std::uintptr_t first, last;  // the whole pages inside
        std::size_t pieces;
    };
    const Case cases[] = {
        {"a table of 148 MB on huge-page boundaries", kBase, 148 * kMiB, kBase, kBase + 148 * kMiB, 74},
        {"begins and ends inside pages", kBase + 100, 5 * kMiB, kBase + 4096, kBase + 5 * kMiB, 3},
        {"begins half-way through a huge page", kBase + kMiB, 4 * kMiB, kBase + kMiB, kBase + 5 * kMiB, 3},
        {"shorter than a huge page", kBase + 8192, 300 * 1024, kBase + 8192, kBase + 77 * 4096, 1},
        {"shorter than a page", kBase + 10, 100, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> pieces;
        ForEachPopulatePiece(c.start, c.bytes, [&](std::uintptr_t from, std::uintptr_t to) {
            pieces.emplace_back(from, to);
            return true;
        });
        ASSERT_EQ(pieces.size(), c.pieces);
        if (pieces.empty())
            continue;
        EXPECT_EQ(pieces.front().first, c.first);
        EXPECT_EQ(pieces.back().second, c.last);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const auto [from, to] = pieces[i];
            EXPECT_LT(from, to) << i;
            EXPECT_LE(to - from, kPopulatePieceBytes) << i;
            EXPECT_EQ(from % 4096, 0u) << i;
            EXPECT_EQ(to % 4096, 0u) << i;
            if (i > 0) {
                EXPECT_EQ(from, pieces[i - 1].second) << i;
                EXPECT_EQ(from % kPopulatePieceBytes, 0u) << i;
            }
        }
    }
    // A piece refused (an older kernel): no more are asked for.
    int calls = 0;
    ForEachPopulatePiece(kBase, 64 * kMiB, [&](std::uintptr_t, std::uintptr_t) {
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, 1);
}

// A large table reserved with populate keeps what it held and takes what is
// written after (the pieces leave no page of it out).
TEST(LargeBuffers, APopulatedTableHoldsWhatIsWrittenThroughout)
{
    std::vector<std::uint32_t> v(1000);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::uint32_t>(i * 3);
    const std::size_t n = (std::size_t{9} << 20) / sizeof(std::uint32_t) + 777;
    ReserveLarge(v, n, /*populate=*/true);
    ASSERT_GE(v.capacity(), n);
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(v[i], i * 3) << i;
    for (std::size_t i = 1000; i < n; ++i)
        v.push_back(static_cast<std::uint32_t>(i * 3));
    for (std::size_t i = 0; i < n; i += 4093)
        ASSERT_EQ(v[i], i * 3) << i;
    EXPECT_EQ(v.back(), (n - 1) * 3);
}

}  // namespace
}  // namespace torvane
