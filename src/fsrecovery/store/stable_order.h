// Stable reordering of a store's rows by a key of each: the sorts of the
// pending-directory table and the found-entry store share it.
#pragma once

#include "base/large_buffers.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace torvane {

namespace stable_order {

// The stable ascending order of the rows of a table by a key of each:
// `order` gets, position by position, the row that goes there. Keys below
// 2^32 (every folder id of a real volume) are packed with their row's
// position in one word and sorted by radix over the key's digits of 11 bits
// (two passes for keys below 2^22), passing over the digits every key
// shares: linear in the rows. False (nothing done) when a key is wider or
// the table too long; the caller sorts otherwise.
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
    constexpr unsigned kDigitBits = 11;
    constexpr std::size_t kDigits = (32 + kDigitBits - 1) / kDigitBits;
    constexpr std::size_t kRadix = std::size_t{1} << kDigitBits;
    std::vector<std::size_t> counts(kDigits * kRadix, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = keyOf(i);
        if (key > 0xFFFFFFFFu)
            return false;
        order.push_back(key << 32 | i);
        for (unsigned d = 0; d < kDigits; ++d)
            ++counts[d * kRadix + ((key >> (kDigitBits * d)) & (kRadix - 1))];
    }
    std::vector<std::uint64_t>& tmp = scratch;
    tmp.clear();
    for (unsigned d = 0; d < kDigits; ++d) {
        std::size_t* const count = counts.data() + d * kRadix;
        if (std::find(count, count + kRadix, n) != count + kRadix)
            continue;  // every key has the same digit here
        std::size_t sum = 0;
        for (std::size_t b = 0; b < kRadix; ++b) {
            const std::size_t here = count[b];
            count[b] = sum;
            sum += here;
        }
        if (tmp.size() != n) {
            ReserveLarge(tmp, n, true);
            tmp.resize(n);
        }
        const unsigned shift = 32 + kDigitBits * d;
        for (const std::uint64_t k : order)
            tmp[count[(k >> shift) & (kRadix - 1)]++] = k;
        order.swap(tmp);
    }
    return true;
}

// Asks for every cache line of a row: a row of more than 64 bytes may
// stretch over three lines, so its first and last bytes are not enough.
template <class Row>
inline void PrefetchRow(const Row* row)
{
    const char* const first = reinterpret_cast<const char*>(row);
    for (std::size_t at = 0; at < sizeof(Row); at += 64)
        __builtin_prefetch(first + at);
    __builtin_prefetch(first + sizeof(Row) - 1);
}

// Moves the rows of `rows` into `order` (StableOrderByKey) in place: every
// row moved once along the cycles of the permutation, no second table of
// rows (whose fresh pages would each cost a fault). `order` is used up.
//
// A walk along a cycle reads where each place takes its row from only once
// the step before has read it: one read at a time, each at random. So up to
// kWalks walks go at once, each from a place of its own, taking turns: a
// cycle is cut at the places the walks start from, each walk moves the rows
// of its own stretch and, at the start of the next stretch, puts in the row
// that walk took from there first. When all walks of a round are done, the
// cycles they were on are done; the next round starts from the next places
// not done.
template <class Row>
void ReorderInPlace(std::vector<Row>& rows, std::vector<std::uint64_t>& order)
{
    static_assert(std::is_nothrow_move_constructible_v<Row> && std::is_nothrow_move_assignable_v<Row>,
                  "a row moved half way must not throw");
    const std::size_t n = order.size();
    // Where each place takes its row from, 4 bytes a place. A place done
    // (or one that keeps its row, or where a walk started) points at itself.
    std::vector<std::uint32_t> from;
    ReserveLarge(from, n, /*populate=*/true);
    for (const std::uint64_t k : order)
        from.push_back(static_cast<std::uint32_t>(k));
    std::vector<std::uint64_t>().swap(order);

    constexpr std::size_t kWalks = 32;
    struct Walk {
        std::size_t start = 0;  // where it began (its row is in `held`)
        std::size_t at = 0;     // the place to fill next
        std::size_t next = 0;   // where that place takes its row from
    };
    std::array<Walk, kWalks> walks{};
    std::vector<Row> held;
    held.reserve(kWalks);  // before any row moves: nothing below allocates
    std::size_t scan = 0;
    while (true) {
        // A round: the next places not done, up to kWalks of them.
        held.clear();
        std::size_t active = 0;
        for (; scan < n && active < kWalks; ++scan) {
            if (from[scan] == scan)
                continue;
            Walk& w = walks[active++];
            w.start = w.at = scan;
            w.next = from[scan];
            held.push_back(std::move(rows[scan]));
        }
        if (active == 0)
            break;
        // Marked only now: a walk's first step may lead to another's start.
        std::array<std::size_t, kWalks> live{};  // the walks not done, by index
        for (std::size_t k = 0; k < active; ++k) {
            from[walks[k].start] = static_cast<std::uint32_t>(walks[k].start);
            PrefetchRow(&rows[walks[k].next]);
            __builtin_prefetch(&from[walks[k].next]);
            live[k] = k;
        }
        std::size_t liveCount = active;
        while (liveCount != 0) {
            for (std::size_t l = 0; l < liveCount;) {
                Walk& w = walks[live[l]];
                const std::size_t after = from[w.next];
                if (after == w.next) {
                    // The next place is where a walk of this round started
                    // (the only places done that a walk can reach): its row
                    // is the one that walk took.
                    std::size_t j = 0;
                    while (walks[j].start != w.next)
                        ++j;
                    rows[w.at] = std::move(held[j]);
                    live[l] = live[--liveCount];
                    continue;
                }
                rows[w.at] = std::move(rows[w.next]);
                from[w.next] = static_cast<std::uint32_t>(w.next);
                w.at = w.next;
                w.next = after;
                PrefetchRow(&rows[after]);
                __builtin_prefetch(&from[after]);
                ++l;
            }
        }
    }
}

}  // namespace stable_order

}  // namespace torvane
