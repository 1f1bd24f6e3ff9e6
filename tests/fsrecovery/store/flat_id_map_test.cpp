/*
 * Checks that FlatIdMap's two batch forms of EmplaceMany fill a map exactly as a run of single
 * Emplace calls does: one form takes a vector of pairs, the other takes separate id and value
 * columns plus two scratch tables. Each case seeds three maps with the same earlier entries,
 * applies its batch in all three ways, and compares each map with a std::map built by emplace,
 * where the first value of a repeated id stays.
 */
#include "fsrecovery/store/flat_id_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace torvane {
namespace {

using Entries = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

// A batch of ids with repeats (the first of an id wins) and a map holding
// some of them already (its values stay).
struct BatchCase {
    const char* what;
    std::size_t before;  // ids in the map before the batch
    std::size_t batch;   // entries of the batch
    // Ids are drawn as rng() % idRange, so a small range such as 700 against 5000 entries forces
    // many repeats.
    std::uint64_t idRange;
};

const BatchCase kBatchCases[] = {
    {"empty map, ids without repeats", 0, 1000, 1u << 30},
    {"empty map, many repeats", 0, 5000, 700},
    {"map holding some ids already", 300, 2000, 1500},
    {"batch that makes the map grow", 40, 100000, 1u << 20},
    {"empty batch", 10, 0, 100},
};

class FlatIdMapBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(FlatIdMapBatch, EveryFormGivesWhatOneByOneGives)
{
    const BatchCase& c = GetParam();
    // A fixed seed gives every run the same ids, so a failure repeats.
    std::mt19937_64 rng(7);
    Entries before, batch;
    for (std::size_t i = 0; i < c.before; ++i)
        before.push_back({rng() % c.idRange, static_cast<std::uint32_t>(i + 1)});
    for (std::size_t i = 0; i < c.batch; ++i)
        batch.push_back({rng() % c.idRange, static_cast<std::uint32_t>(100000 + i)});

    FlatIdMap<std::uint32_t> oneByOne, pairs, columns;
    std::map<std::uint64_t, std::uint32_t> expected;
    for (FlatIdMap<std::uint32_t>* m : {&oneByOne, &pairs, &columns})
        for (const auto& [id, value] : before)
            m->Emplace(id, value);
    for (const auto& [id, value] : before)
        expected.emplace(id, value);
    for (const auto& [id, value] : batch) {
        oneByOne.Emplace(id, value);
        expected.emplace(id, value);
    }
    Entries used = batch;
    pairs.EmplaceMany(used);
    // The pair form consumes the vector it is given.
    EXPECT_TRUE(used.empty());
    std::vector<std::uint64_t> ids;
    std::vector<std::uint32_t> values;
    for (const auto& [id, value] : batch) {
        ids.push_back(id);
        values.push_back(value);
    }
    // Working tables holding other data, as the arrangement hands them over.
    std::vector<std::uint32_t> scratchA(3, 9), scratchB(c.batch + 5, 9);
    columns.EmplaceMany(ids.data(), values.data(), ids.size(), scratchA, scratchB);

    for (const FlatIdMap<std::uint32_t>* m : {&oneByOne, &pairs, &columns}) {
        EXPECT_EQ(m->Size(), expected.size()) << c.what;
        for (const auto& [id, value] : expected) {
            const std::uint32_t* found = m->Find(id);
            ASSERT_NE(found, nullptr) << c.what << " id " << id;
            EXPECT_EQ(*found, value) << c.what << " id " << id;
        }
        // Every drawn id is below idRange, so idRange + 1 is never in any map.
        EXPECT_EQ(m->Find(c.idRange + 1), nullptr) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlatIdMapBatch, ::testing::ValuesIn(kBatchCases));

}  // namespace
}  // namespace torvane
