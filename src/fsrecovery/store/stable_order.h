// Stable reordering of a store's rows by a key of each: the sorts of the
// pending-directory table and the found-entry store share it.
#pragma once

#include "base/large_buffers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace torvane {

namespace stable_order {

namespace detail {

constexpr unsigned kDigitBits = 11;
constexpr std::size_t kRadix = std::size_t{1} << kDigitBits;

// The top digit first: sorts src[0, n) stably by high halves below 2^bits
// (kDigitBits < bits <= 2 * kDigitBits) into dst through scratch. The top
// digit scatters src into scratch; each of its buckets, a few kilobytes in
// cache, is then sorted by the rest from scratch into dst (which may be src).
inline void SortTopDigitFirst(const std::uint64_t* src, std::uint64_t* scratch, std::uint64_t* dst, std::size_t n,
                              unsigned bits)
{
    const unsigned lowBits = bits - kDigitBits;
    const unsigned topShift = 32 + lowBits;
    std::vector<std::size_t> start(kRadix + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        ++start[((src[i] >> topShift) & (kRadix - 1)) + 1];
    for (std::size_t b = 1; b <= kRadix; ++b)
        start[b] += start[b - 1];
    std::vector<std::size_t> at(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
        scratch[at[(src[i] >> topShift) & (kRadix - 1)]++] = src[i];
    // Each bucket by the low bits (2^bits counters cleared in all: about
    // four a word at most).
    const std::uint64_t lowMask = (std::uint64_t{1} << lowBits) - 1;
    std::vector<std::size_t> count(std::size_t{1} << lowBits);
    for (std::size_t b = 0; b < kRadix; ++b) {
        const std::size_t lo = start[b], hi = start[b + 1];
        if (hi - lo < 2) {
            if (hi > lo)
                dst[lo] = scratch[lo];
            continue;
        }
        std::fill(count.begin(), count.end(), 0);
        for (std::size_t i = lo; i < hi; ++i)
            ++count[(scratch[i] >> 32) & lowMask];
        std::size_t sum = lo;
        for (std::size_t& c : count) {
            const std::size_t here = c;
            c = sum;
            sum += here;
        }
        for (std::size_t i = lo; i < hi; ++i)
            dst[count[(scratch[i] >> 32) & lowMask]++] = scratch[i];
    }
}

// The widest keys (in bits) that n words sort top digit first: 2^bits at
// most four words a key, and two digits at most.
inline unsigned TopDigitFirstBits(std::size_t n)
{
    unsigned bits = 2 * kDigitBits;
    while (bits > kDigitBits && (std::size_t{1} << bits) > 4 * n)
        --bits;
    return bits;
}

}  // namespace detail

// Sorts `words` stably by their high 32 bits (the low 32 ride along);
// `highBits` is the OR of the high halves (the bits in use). `tmp` is the
// sort's second table (sized here; a caller may keep it for a table of the
// same size, its pages mapped already, and `words` and `tmp` may trade
// blocks). Linear in the words: radix over digits of 11 bits. When the keys
// are dense (2^bits at most four words a key) the top digit goes first and
// each of its buckets, a few kilobytes in cache, is then sorted by the rest:
// of two passes over the table only the first scatters its words over the
// whole of it. A few keys far above the rest (a folder id such as the
// miscellaneous folder's among cluster numbers) do not make the keys sparse:
// they are set apart behind the others, which are sorted as dense keys.
inline void SortByHighHalf(std::vector<std::uint64_t>& words, std::vector<std::uint64_t>& tmp, std::uint32_t highBits)
{
    using detail::kDigitBits;
    using detail::kRadix;
    const std::size_t n = words.size();
    const unsigned bits = static_cast<unsigned>(std::bit_width(highBits));
    if (n < 2 || bits == 0)
        return;
    auto makeRoom = [&] {
        if (tmp.size() != n) {
            ReserveLarge(tmp, n, /*populate=*/true);
            tmp.resize(n);
        }
    };
    const unsigned denseBits = detail::TopDigitFirstBits(n);
    if (bits > kDigitBits && bits <= denseBits) {
        makeRoom();
        detail::SortTopDigitFirst(words.data(), tmp.data(), words.data(), n, bits);
        return;
    }
    if (bits > denseBits && denseBits > kDigitBits) {
        // Keys of 2^denseBits and more: when they are few (a sixteenth of
        // the words at most), the rest go first, top digit first, and these
        // follow, sorted on their own.
        const std::uint64_t highStart = std::uint64_t{1} << (32 + denseBits);
        std::size_t high = 0;
        for (const std::uint64_t w : words)
            high += w >= highStart ? 1 : 0;
        if (high > 0 && high <= n / 16) {
            makeRoom();
            const std::size_t low = n - high;
            for (std::size_t i = 0, l = 0, h = low; i < n; ++i)
                tmp[words[i] >= highStart ? h++ : l++] = words[i];
            detail::SortTopDigitFirst(tmp.data(), words.data(), tmp.data(), low, denseBits);
            std::stable_sort(tmp.begin() + static_cast<std::ptrdiff_t>(low), tmp.end(),
                             [](std::uint64_t a, std::uint64_t b) { return a >> 32 < b >> 32; });
            words.swap(tmp);
            return;
        }
    }
    // Lowest digit first, passing over the digits every key shares.
    constexpr std::size_t kDigits = (32 + kDigitBits - 1) / kDigitBits;
    std::vector<std::size_t> counts(kDigits * kRadix, 0);
    for (const std::uint64_t w : words)
        for (unsigned d = 0; d < kDigits; ++d)
            ++counts[d * kRadix + ((w >> (32 + kDigitBits * d)) & (kRadix - 1))];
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
        makeRoom();
        const unsigned shift = 32 + kDigitBits * d;
        for (const std::uint64_t w : words)
            tmp[count[(w >> shift) & (kRadix - 1)]++] = w;
        words.swap(tmp);
    }
}

// The stable ascending order of the rows of a table by a key of each:
// `order` gets, position by position, the row that goes there. Keys below
// 2^32 (every folder id of a real volume) are packed with their row's
// position in one word and sorted by radix (SortByHighHalf): linear in the
// rows. False (nothing done) when a key is wider or the table too long; the
// caller sorts otherwise. `scratch` is the sort's second table; the caller
// may keep it for a table of the same size (its pages are mapped already).
template <class KeyOf>
bool StableOrderByKey(std::size_t n, KeyOf keyOf, std::vector<std::uint64_t>& order,
                      std::vector<std::uint64_t>& scratch)
{
    if (n > 0xFFFFFFFFu)
        return false;
    order.clear();
    ReserveLarge(order, n, true);  // filled at once: its pages mapped in one call
    std::uint64_t keyBits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = keyOf(i);
        if (key > 0xFFFFFFFFu)
            return false;
        order.push_back(key << 32 | i);
        keyBits |= key;
    }
    scratch.clear();
    SortByHighHalf(order, scratch, static_cast<std::uint32_t>(keyBits));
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
