/*
 * Checks PendingDirectoryTable against a plain vector of ModelRow that mirrors every call. Random
 * rounds add rows with names of many shapes, then do one of three things: sort by parent, mark
 * some rows placed and purge them, or remove rows by a predicate. After each step every row's
 * self, parent, placed flag and name must match the model. NameBytes must equal the live names'
 * total after a purge or removal, and drop to zero after a full purge or Clear.
 */
#include "fsrecovery/store/pending_directory_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace torvane {
namespace {

// What the table must hold, kept the plain way: rows with their names.
struct ModelRow {
    std::uint64_t self = 0, parent = 0;
    bool placed = false;
    std::string name;
};

// Draws one of six name shapes: empty, short, 300 to 799 repeated letters, an embedded NUL,
// multibyte UTF-8, or a single letter.
std::string RandomName(std::mt19937_64& rng, std::uint64_t self)
{
    switch (rng() % 6) {
    case 0: return "";
    case 1: return "DIR" + std::to_string(self);
    case 2: return std::string(300 + rng() % 500, static_cast<char>('a' + self % 26));  // longer than any inline text
    // The explicit length of 10 keeps the NUL and the "inside" that follows it; built from the
    // literal alone, the string would stop at the NUL.
    case 3: return std::string("nul\0inside", 10);
    case 4:
        return "Gr\xC3\xBC\xC3\x9F"
               "e " +
               std::to_string(self);
    default: return std::string(1, static_cast<char>('A' + rng() % 26));
    }
}

void ExpectSame(const PendingDirectoryTable& table, const std::vector<ModelRow>& model)
{
    ASSERT_EQ(table.Count(), model.size());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < model.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table.Row(i).self, model[i].self);
        EXPECT_EQ(table.Row(i).parent, model[i].parent);
        EXPECT_EQ(table.Row(i).placed, model[i].placed);
        EXPECT_EQ(table.Name(i), model[i].name);
        // The name is read both by index and by row reference, so the two lookups must agree.
        EXPECT_EQ(table.Name(table.Row(i)), model[i].name);
        bytes += model[i].name.size();
    }
    // No more than the live names are held after a purge (checked by the caller).
    EXPECT_GE(table.NameBytes(), bytes);
}

std::size_t LiveBytes(const std::vector<ModelRow>& model)
{
    std::size_t bytes = 0;
    for (const ModelRow& m : model)
        bytes += m.name.size();
    return bytes;
}

// Rows added, sorted, placed, purged and removed in random rounds: every
// row keeps its own name and its place, and a purge or a removal keeps
// only the names of the rows left.
TEST(PendingDirectoryTable, NamesFollowTheirRowsThroughSortPurgeAndRemoval)
{
    for (std::uint64_t seed : {1u, 7u, 42u, 1234u}) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        PendingDirectoryTable table;
        std::vector<ModelRow> model;
        std::uint64_t nextSelf = 10;
        for (int round = 0; round < 12; ++round) {
            const std::size_t adds = rng() % 200;
            for (std::size_t k = 0; k < adds; ++k) {
                ModelRow m;
                m.self = nextSelf++;
                m.parent = rng() % 40;
                m.name = RandomName(rng, m.self);
                PendingDirectory row;
                row.self = m.self;
                row.parent = m.parent;
                const std::size_t at = table.Add(row, m.name);
                // Mirrors Add's placement: each new row goes just before the current last row, and
                // the first row goes at 0. For example, with 3 rows the new one lands at 2 and the
                // old last row moves to 3.
                const std::size_t modelAt = model.empty() ? 0 : model.size() - 1;
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(modelAt), m);
                ASSERT_EQ(at, modelAt);
            }
            ExpectSame(table, model);
            switch (rng() % 3) {
            case 0:
                table.SortByParent();
                // The model uses stable_sort, so SortByParent must keep rows that share a parent
                // in their old order. With parents drawn from 0 to 39 and up to 200 adds per
                // round, such ties are frequent.
                std::stable_sort(model.begin(), model.end(),
                                 [](const ModelRow& a, const ModelRow& b) { return a.parent < b.parent; });
                break;
            case 1: {
                for (std::size_t i = 0; i < model.size(); ++i)
                    if (rng() % 3 == 0) {
                        table.MarkPlaced(i);
                        model[i].placed = true;
                    }
                table.PurgePlaced();
                std::erase_if(model, [](const ModelRow& m) { return m.placed; });
                // Equality here is stricter than ExpectSame's lower bound: a purge must release
                // every dropped row's name bytes.
                EXPECT_EQ(table.NameBytes(), LiveBytes(model));
                break;
            }
            default: {
                // Picks which parity of self to remove; only rows whose parent is below 10 are
                // affected, so some rows always stay.
                const std::uint64_t odd = rng() % 2;
                const std::size_t removed =
                    table.RemoveIf([odd](const PendingDirectory& r) { return r.self % 2 == odd && r.parent < 10; });
                const std::size_t expected =
                    std::erase_if(model, [odd](const ModelRow& m) { return m.self % 2 == odd && m.parent < 10; });
                EXPECT_EQ(removed, expected);
                EXPECT_EQ(table.NameBytes(), LiveBytes(model));
                break;
            }
            }
            ExpectSame(table, model);
        }
    }
}

TEST(PendingDirectoryTable, PurgeOfEveryRowAndClearLetTheNamesGo)
{
    PendingDirectoryTable table;
    for (std::uint64_t self = 1; self <= 50; ++self) {
        PendingDirectory row;
        row.self = self;
        table.Add(row, std::string(100, 'x'));
    }
    // 50 rows with 100-byte names give 5000 bytes.
    EXPECT_EQ(table.NameBytes(), 5000u);
    for (std::size_t i = 0; i < table.Count(); ++i)
        table.MarkPlaced(i);
    table.PurgePlaced();
    EXPECT_TRUE(table.Empty());
    EXPECT_EQ(table.NameBytes(), 0u);

    PendingDirectory row;
    row.self = 7;
    // The table must accept new rows and names after a purge has emptied it, and again after
    // Clear.
    table.Add(row, "again");
    EXPECT_EQ(table.Name(0), "again");
    table.Clear();
    EXPECT_EQ(table.NameBytes(), 0u);
    table.Add(row, "after clear");
    EXPECT_EQ(table.Name(0), "after clear");
}

// A purge that drops nothing leaves the rows and names as they were.
TEST(PendingDirectoryTable, PurgeWithNothingPlacedKeepsEverything)
{
    PendingDirectoryTable table;
    std::vector<std::string> names = {"b", "", "a long enough name to live outside any inline text", "c"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        PendingDirectory row;
        row.self = i + 1;
        table.Add(row, names[i]);
    }
    const std::size_t bytes = table.NameBytes();
    table.PurgePlaced();
    EXPECT_EQ(table.NameBytes(), bytes);
    // Rows go in before the last one: the first added stays last.
    EXPECT_EQ(table.Name(0), "");
    // Traced insertion order: b gives [b]; "" gives ["", b]; the long name gives ["", long, b]; c
    // gives ["", long, c, b].
    EXPECT_EQ(table.Name(1), names[2]);
    EXPECT_EQ(table.Name(2), "c");
    EXPECT_EQ(table.Name(3), "b");
}

}  // namespace
}  // namespace torvane
