// The stable reordering both stores' sorts share: the order by key keeps
// rows of one key in their first order, and the move in place carries every
// row (and what it owns) to its place.
#include "fsrecovery/store/stable_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace torvane {
namespace {

// A row that owns memory, as the stores' rows do: a lost or doubled move shows.
struct OwningRow {
    std::uint64_t key = 0;
    std::uint32_t first = 0;  // position before the sort
    std::string text;
    std::unique_ptr<std::uint32_t> owned;
};

std::vector<OwningRow> MakeRows(std::size_t n, std::uint64_t keyRange, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<OwningRow> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows[i].key = rng() % keyRange;
        rows[i].first = static_cast<std::uint32_t>(i);
        rows[i].text = "a name long enough to live outside the string " + std::to_string(i);
        rows[i].owned = std::make_unique<std::uint32_t>(static_cast<std::uint32_t>(i));
    }
    return rows;
}

TEST(StableOrder, MovesEveryRowToItsStablePlace)
{
    struct Case {
        std::size_t rows;
        std::uint64_t keyRange;
    };
    // Empty, single, few keys (long runs of one key), keys of every width;
    // keys dense enough for the top digit to go first, and too sparse.
    const Case cases[] = {{0, 1},
                          {1, 1},
                          {7, 3},
                          {1000, 10},
                          {16383, 5000},
                          {16384, 5000},
                          {4000, 2048},
                          {4000, 2049},
                          {70001, 1u << 20},
                          {70001, (1u << 22) + 1},
                          {5000, 4096},
                          {100000, 1u << 17},
                          {300000, (1u << 20) + 3},
                          {100000, 3},
                          {250000, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        std::vector<OwningRow> rows = MakeRows(c.rows, c.keyRange, c.rows + 1);
        std::vector<std::uint64_t> order, scratch;
        ASSERT_TRUE(stable_order::StableOrderByKey(
            rows.size(), [&](std::size_t i) { return rows[i].key; }, order, scratch));
        stable_order::ReorderInPlace(rows, order);
        ASSERT_EQ(rows.size(), c.rows);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const OwningRow& r = rows[i];
            ASSERT_TRUE(r.owned) << i;
            ASSERT_EQ(*r.owned, r.first) << i;
            ASSERT_EQ(r.text, "a name long enough to live outside the string " + std::to_string(r.first)) << i;
            if (i > 0) {
                const OwningRow& p = rows[i - 1];
                ASSERT_TRUE(p.key < r.key || (p.key == r.key && p.first < r.first)) << i;
            }
        }
    }
}

// The permutation `order` in the form StableOrderByKey gives it: place i
// takes the row that was at from[i] (the key word above is not read).
std::vector<std::uint64_t> OrderOf(const std::vector<std::uint32_t>& from)
{
    std::vector<std::uint64_t> order;
    for (std::uint32_t f : from)
        order.push_back(std::uint64_t{0xABCD} << 32 | f);
    return order;
}

TEST(StableOrder, MovesRowsAlongEveryShapeOfPermutation)
{
    // Several walks go along the cycles at once, each from a place of its
    // own: cycles longer and shorter than a walk's stretch, places that keep
    // their row among them, and more cycles than walks.
    auto identity = [](std::size_t n) {
        std::vector<std::uint32_t> from(n);
        for (std::size_t i = 0; i < n; ++i)
            from[i] = static_cast<std::uint32_t>(i);
        return from;
    };
    auto oneCycle = [&](std::size_t n) {
        std::vector<std::uint32_t> from = identity(n);
        std::rotate(from.begin(), from.begin() + 1, from.end());
        return from;
    };
    auto reversed = [&](std::size_t n) {
        std::vector<std::uint32_t> from = identity(n);
        std::reverse(from.begin(), from.end());
        return from;
    };
    auto cyclesOf = [&](std::size_t n, std::size_t length) {
        std::vector<std::uint32_t> from = identity(n);
        for (std::size_t i = 0; i + length <= n; i += length)
            std::rotate(from.begin() + i, from.begin() + i + 1, from.begin() + i + length);
        return from;
    };
    auto shuffled = [&](std::size_t n, std::uint64_t seed) {
        std::vector<std::uint32_t> from = identity(n);
        std::mt19937_64 rng(seed);
        std::shuffle(from.begin(), from.end(), rng);
        return from;
    };
    auto someKept = [&](std::size_t n) {
        // Every third place keeps its row; the others form one random cycle.
        std::vector<std::uint32_t> from = identity(n);
        std::vector<std::uint32_t> moving;
        for (std::size_t i = 0; i < n; ++i)
            if (i % 3 != 0)
                moving.push_back(static_cast<std::uint32_t>(i));
        std::vector<std::uint32_t> cycle = moving;
        std::mt19937_64 rng(7);
        std::shuffle(cycle.begin(), cycle.end(), rng);
        for (std::size_t k = 0; k < cycle.size(); ++k)
            from[cycle[k]] = cycle[(k + 1) % cycle.size()];
        return from;
    };
    const std::vector<std::vector<std::uint32_t>> cases = {
        identity(0),      identity(1),     identity(50),        oneCycle(2),       oneCycle(3),      oneCycle(17),
        oneCycle(100000), reversed(15),    reversed(1000),      cyclesOf(1000, 2), cyclesOf(999, 3), cyclesOf(4096, 64),
        shuffled(5, 1),   shuffled(33, 2), shuffled(100000, 3), someKept(10000)};
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const std::vector<std::uint32_t>& from = cases[c];
        std::vector<OwningRow> rows = MakeRows(from.size(), 1, c);
        std::vector<std::uint64_t> order = OrderOf(from);
        stable_order::ReorderInPlace(rows, order);
        ASSERT_EQ(rows.size(), from.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].first, from[i]) << i;
            ASSERT_TRUE(rows[i].owned) << i;
            ASSERT_EQ(*rows[i].owned, from[i]) << i;
            ASSERT_EQ(rows[i].text, "a name long enough to live outside the string " + std::to_string(from[i])) << i;
        }
    }
}

// Dense keys with a few far above them (the miscellaneous folder's id among
// cluster numbers): sorted and stable whether the far keys are few enough
// to be set apart or too many, whatever their values and places.
TEST(StableOrder, SortsDenseKeysWithAFewFarAboveThem)
{
    struct Case {
        std::size_t words;
        std::uint32_t denseRange;
        std::size_t far;                     // words given a far key
        std::vector<std::uint32_t> farKeys;  // taken in turn
    };
    const Case cases[] = {
        {1, 1, 1, {0x0FFFFFFF}},
        {2, 2, 1, {0xFFFFFFFF}},
        {3000, 3000, 1, {0x0FFFFFFF}},  // too few words for the top digit first
        {100000, 100003, 1, {0x0FFFFFFF}},
        {100000, 100003, 3, {0x0FFFFFFF, 0xFFFFFFFF, 0x0FFFFFFF}},
        {100000, 1u << 18, 100000 / 16, {1u << 19, 0x0FFFFFFF, (1u << 19) + 1}},  // as many as may go apart
        {100000, 1u << 18, 100000 / 16 + 1, {1u << 19, 0x0FFFFFFF}},              // one more: lowest digit first
        {100000, 17, 40, {0x0FFFFFFF}},                                           // long runs of one key below
        {300000, (1u << 20) + 3, 2, {(1u << 20) + 5, 0x0FFFFFFF}},                // just above the dense keys, and far
        {70001, 1u << 15, 5, {0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.words << " words, " << c.far << " far");
        std::mt19937_64 rng(c.words + c.far);
        std::vector<std::uint64_t> words(c.words);
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < c.words; ++i) {
            const std::uint32_t key = static_cast<std::uint32_t>(rng() % c.denseRange);
            words[i] = std::uint64_t{key} << 32 | i;
        }
        // The far keys at places spread over the table, the first and last among them.
        for (std::size_t k = 0; k < c.far; ++k) {
            const std::size_t at = c.far == 1 ? c.words / 2 : k * (c.words - 1) / (c.far - 1);
            words[at] = std::uint64_t{c.farKeys[k % c.farKeys.size()]} << 32 | at;
        }
        for (const std::uint64_t w : words)
            bits |= static_cast<std::uint32_t>(w >> 32);
        std::vector<std::uint64_t> expected = words;
        std::stable_sort(expected.begin(), expected.end(),
                         [](std::uint64_t a, std::uint64_t b) { return a >> 32 < b >> 32; });
        std::vector<std::uint64_t> tmp;
        stable_order::SortByHighHalf(words, tmp, bits);
        ASSERT_EQ(words.size(), c.words);
        for (std::size_t i = 0; i < words.size(); ++i)
            ASSERT_EQ(words[i], expected[i]) << i;
    }
}

TEST(StableOrder, KeysWiderThanThirtyTwoBitsAreLeftToTheCaller)
{
    std::vector<std::uint64_t> keys = {5, std::uint64_t{1} << 32, 3};
    std::vector<std::uint64_t> order, scratch;
    EXPECT_FALSE(stable_order::StableOrderByKey(
        keys.size(), [&](std::size_t i) { return keys[i]; }, order, scratch));
}

}  // namespace
}  // namespace torvane
