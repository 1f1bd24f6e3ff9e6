// Large tables (a scan's stores hold tens of megabytes per million entries)
// are filled once, front to back, soon after they are allocated. With 4 KiB
// pages every page costs a fault on first touch, and on a virtual machine a
// fault costs microseconds: filling 80 MB of fresh pages took longer than the
// scan's own work. Transparent huge pages cut the faults 512-fold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace torvane {

// Below this a table lives in pages malloc reuses; advice is not worth a call.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{4} << 20;
// A table about to be filled gets its pages mapped in one call from this size.
inline constexpr std::size_t kPopulateBufferBytes = std::size_t{256} << 10;

// Asks the system to back [p, p + bytes) with huge pages where whole aligned
// huge pages fit and, with `populate` (a range about to be filled), to map
// its pages at once (Linux; elsewhere, and for small ranges, nothing). Only
// the range's own pages are touched by the advice; the memory's contents stay.
void AdviseHugePages(const void* p, std::size_t bytes, bool populate = false);

// While the system maps the pages of a range it holds the process's memory
// map, and every other thread that maps or unmaps memory meanwhile (a malloc
// of a large block, a heap that grows or shrinks) waits: the GUI thread too.
// A range is therefore mapped a piece at a time, each piece at most this
// long, so such a wait lasts one piece, never a whole table.
inline constexpr std::size_t kPopulatePieceBytes = std::size_t{2} << 20;

// The pieces [first, last) of whole 4 KiB pages inside [start, start + bytes)
// that a populate maps one call each, in order: after the first, each begins
// on a multiple of kPopulatePieceBytes (a huge page is mapped whole) and
// none is longer. `piece` returns false to stop.
template <class F>
void ForEachPopulatePiece(std::uintptr_t start, std::size_t bytes, F&& piece)
{
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (start + bytes) & ~(kPage - 1);
    for (std::uintptr_t at = first; at < last;) {
        const std::uintptr_t end =
            std::min<std::uintptr_t>(last, (at + kPopulatePieceBytes) & ~(kPopulatePieceBytes - 1));
        if (!piece(at, end))
            return;
        at = end;
    }
}

// Room for `n` elements in `v`, the new block advised for huge pages when it
// is large (and mapped at once with `populate`: a table that grows by
// doubling fills half its new block at once and the rest soon after).
// Elements are moved once, as by reserve.
template <class T, class A>
void ReserveLarge(std::vector<T, A>& v, std::size_t n, bool populate = false)
{
    if (n <= v.capacity())
        return;
    if (n * sizeof(T) < (populate ? kPopulateBufferBytes : kLargeBufferBytes)) {
        v.reserve(n);
        return;
    }
    std::vector<T, A> bigger;
    bigger.reserve(n);
    AdviseHugePages(bigger.data(), n * sizeof(T), populate);
    for (T& x : v)
        bigger.push_back(std::move(x));
    v.swap(bigger);
}

// Room for one more element: the growth push_back would make (double), with
// the advice.
template <class T, class A>
void ReserveOneMore(std::vector<T, A>& v)
{
    if (v.size() < v.capacity())
        return;
    ReserveLarge(v, v.capacity() < 8 ? 16 : v.capacity() * 2, /*populate=*/true);
}

// How much of a table reserved large is mapped: the first `count` elements
// of the block at `base` (MapAhead).
struct MappedMark {
    const void* base = nullptr;
    std::size_t count = 0;
};

// A table reserved generously (room for what it may hold) and filled one
// element at a time: before the fill reaches the end of what is mapped, the
// pages of the next stretch (2 MiB) are mapped in one call, so the table
// costs the pages it fills, each without a fault of its own. `mark` is set
// where the room is reserved ({v.data(), v.size()}); a table since moved to
// another block (grown by ReserveLarge with populate, mapped whole) is left
// alone.
template <class T, class A>
void MapAhead(std::vector<T, A>& v, MappedMark& mark)
{
    if (v.data() != mark.base || v.size() < mark.count || mark.count >= v.capacity())
        return;
    constexpr std::size_t kStep = (std::size_t{2} << 20) / sizeof(T) + 1;
    const std::size_t n = std::min(kStep, v.capacity() - mark.count);
    AdviseHugePages(v.data() + mark.count, n * sizeof(T), /*populate=*/true);
    mark.count += n;
}

}  // namespace torvane
