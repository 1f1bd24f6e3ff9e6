// Stable reordering of a store's rows by a key of each: the sorts of the
// pending-directory table and the found-entry store share it.
#pragma once

#include "base/large_buffers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvane {

namespace stable_order {

// The stable ascending order of the rows of a table by a key of each:
// `order` gets, position by position, the row that goes there. Keys below
// 2^32 (every folder id of a real volume) are packed with their row's
// position in one word and sorted by radix over the key's bytes, passing over
// the bytes every key shares: linear in the rows. False (nothing done) when a
// key is wider or the table too long; the caller sorts otherwise.
// `scratch` is the sort's second table; the caller may keep it for a table
// of the same size (its pages are mapped already).
template <class KeyOf>
bool StableOrderByKey(std::size_t n, KeyOf keyOf, std::vector<std::uint64_t>& order,
                      std::vector<std::uint64_t>& scratch)
{
    if (n > 0xFFFFFFFFu)
        return false;
    order.clear();
    ReserveLarge(order, n, true);   // filled at once: its pages mapped in one call
    std::array<std::array<std::size_t, 256>, 4> counts{};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = keyOf(i);
        if (key > 0xFFFFFFFFu)
            return false;
        order.push_back(key << 32 | i);
        for (unsigned b = 0; b < 4; ++b)
            ++counts[b][(key >> (8 * b)) & 0xFF];
    }
    std::vector<std::uint64_t>& tmp = scratch;
    tmp.clear();
    for (unsigned b = 0; b < 4; ++b) {
        std::array<std::size_t, 256>& count = counts[b];
        if (std::find(count.begin(), count.end(), n) != count.end())
            continue;   // every key has the same byte here
        std::size_t sum = 0;
        for (std::size_t& c : count) {
            const std::size_t here = c;
            c = sum;
            sum += here;
        }
        if (tmp.size() != n) {
            ReserveLarge(tmp, n, true);
            tmp.resize(n);
        }
        const unsigned shift = 32 + 8 * b;
        for (const std::uint64_t k : order)
            tmp[count[(k >> shift) & 0xFF]++] = k;
        order.swap(tmp);
    }
    return true;
}

// Moves the rows of `rows` into `order` (StableOrderByKey) in place: every
// row moved once along the cycles of the permutation, no second table (whose
// fresh pages would each cost a fault). `order` is used up (its keys are
// dropped and its entries marked as their rows are placed).
template <class Row>
void ReorderInPlace(std::vector<Row>& rows, std::vector<std::uint64_t>& order)
{
    constexpr std::uint64_t kPlaced = std::uint64_t{1} << 63;
    const std::size_t n = order.size();
    for (std::uint64_t& k : order)
        k &= 0xFFFFFFFFu;
    for (std::size_t start = 0; start < n; ++start) {
        if ((order[start] & kPlaced) != 0)
            continue;
        std::size_t from = static_cast<std::size_t>(order[start] & 0xFFFFFFFFu);
        if (from == start) {
            order[start] = kPlaced;
            continue;
        }
        Row held = std::move(rows[start]);
        std::size_t at = start;
        // A second cursor runs kAhead rows ahead along the cycle and asks for
        // its rows early: each step then waits for one read, not three.
        constexpr unsigned kAhead = 8;
        std::size_t ahead = from;
        auto fetchAhead = [&] {
            __builtin_prefetch(&rows[ahead]);
            __builtin_prefetch(reinterpret_cast<const char*>(&rows[ahead]) + sizeof(Row) - 1);
            ahead = static_cast<std::size_t>(order[ahead] & 0xFFFFFFFFu);
        };
        for (unsigned k = 0; k < kAhead && ahead != start; ++k)
            fetchAhead();
        while (true) {
            order[at] = kPlaced;
            if (from == start) {
                rows[at] = std::move(held);
                break;
            }
            if (ahead != start)
                fetchAhead();
            rows[at] = std::move(rows[from]);
            at = from;
            from = static_cast<std::size_t>(order[at] & 0xFFFFFFFFu);
        }
    }
}

}  // namespace stable_order

}  // namespace torvane
