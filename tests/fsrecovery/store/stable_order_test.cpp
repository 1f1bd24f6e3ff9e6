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
    // Empty, single, few keys (long runs of one key), keys of every width.
    const Case cases[] = {{0, 1},
                          {1, 1},
                          {7, 3},
                          {1000, 10},
                          {16383, 5000},
                          {16384, 5000},
                          {70001, 1u << 20},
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

TEST(StableOrder, KeysWiderThanThirtyTwoBitsAreLeftToTheCaller)
{
    std::vector<std::uint64_t> keys = {5, std::uint64_t{1} << 32, 3};
    std::vector<std::uint64_t> order, scratch;
    EXPECT_FALSE(stable_order::StableOrderByKey(
        keys.size(), [&](std::size_t i) { return keys[i]; }, order, scratch));
}

}  // namespace
}  // namespace torvane
