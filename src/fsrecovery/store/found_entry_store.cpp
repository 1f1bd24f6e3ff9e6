#include "fsrecovery/store/found_entry_store.h"

#include "fsrecovery/store/stable_order.h"

#include <algorithm>

namespace torvane {

// ---- FoundEntryStore ---------------------------------------------------------

void FoundEntryStore::push_back(FoundEntry entry, std::string_view name)
{
    ReserveOneMore(entries_);
    MapAhead(entries_, mapped_);
    NoteAdded(entry.parentId);
    names_.Assign(entry, name);
    entries_.push_back(entry);
    Invalidate();
}

void FoundEntryStore::PushNamed(const FoundEntry& entry)
{
    ReserveOneMore(entries_);
    MapAhead(entries_, mapped_);
    NoteAdded(entry.parentId);
    entries_.push_back(entry);
    Invalidate();
}

void FoundEntryStore::reserve(std::size_t n)
{
    // The scans reserve what they may fill: the pages are mapped as the
    // entries fill them, a stretch at a time (MapAhead), rather than one
    // fault each, and room never filled is never mapped.
    ReserveLarge(entries_, n);
    mapped_ = MappedMark{entries_.data(), entries_.size()};
}

void FoundEntryStore::SortByParent()
{
    if (!sorted_) {
        // Found in the order of the volume's records or directories: often
        // in folder order already (known without a look when they were
        // added so).
        bool ordered = runsInOrder_ != kOrderUnknown;
        if (!ordered) {
            ordered = true;
            std::size_t runs = entries_.empty() ? 0 : 1;
            for (std::size_t i = 1; i < entries_.size() && ordered; ++i) {
                ordered = entries_[i - 1].parentId <= entries_[i].parentId;
                runs += entries_[i - 1].parentId != entries_[i].parentId ? 1 : 0;
            }
            if (ordered)
                runsInOrder_ = runs;
        }
        std::vector<std::uint64_t> order, scratch;
        if (!ordered &&
            stable_order::StableOrderByKey(entries_.size(), [this](std::size_t i) { return entries_[i].parentId; }, order,
                             scratch)) {
            std::vector<std::uint64_t>().swap(scratch);
            GatherByOrder(order);
            return;
        } else if (!ordered) {
            std::stable_sort(entries_.begin(), entries_.end(),
                             [](const FoundEntry& a, const FoundEntry& b) { return a.parentId < b.parentId; });
            runsInOrder_ = kOrderUnknown;
        }
        ShrinkToFitLoosely();
        sorted_ = true;
        indexed_ = false;
    }
    if (!indexed_)
        BuildIndex();
}

void FoundEntryStore::ShrinkToFitLoosely()
{
    // Much room the growth left is not needed any more (a scan's end). A
    // little is kept: its pages were never touched, and a copy into a table
    // of the exact size would touch as many new pages as the store holds.
    if (entries_.capacity() - entries_.size() > entries_.size() / 4) {
        std::vector<FoundEntry> exact;
        ReserveLarge(exact, entries_.size(), true);
        for (FoundEntry& e : entries_)
            exact.push_back(std::move(e));
        entries_.swap(exact);
    }
}

void FoundEntryStore::GatherByOrder(std::vector<std::uint64_t>& order)
{
    // The entries are put in their new order in place, along the cycles of
    // the permutation: a second table of the store's size would be tens of
    // megabytes of fresh pages, and on a virtual machine whose memory is
    // fragmented mapping them (finding and clearing huge pages) took longer
    // than the moves themselves.
    const std::size_t n = order.size();
    // Each entry first takes its folder where it lies: independent writes,
    // many under way at once.
    constexpr std::size_t kAheadRows = 16;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAheadRows < n)
            __builtin_prefetch(&entries_[static_cast<std::size_t>(order[i + kAheadRows] & 0xFFFFFFFFu)], 1);
        entries_[static_cast<std::size_t>(order[i] & 0xFFFFFFFFu)].parentId = order[i] >> 32;
    }
    // Where each place takes its entry from, 4 bytes a place (the walk reads
    // it at random: half the table of the keys, so more of it stays in
    // cache). A place done points at itself.
    std::vector<std::uint32_t> from;
    ReserveLarge(from, n, true);
    for (std::size_t i = 0; i < n; ++i)
        from.push_back(static_cast<std::uint32_t>(order[i] & 0xFFFFFFFFu));
    for (std::size_t start = 0; start < n; ++start) {
        if (from[start] == start)
            continue;
        FoundEntry held = std::move(entries_[start]);
        std::size_t at = start;
        std::size_t next = from[start];
        // A second cursor runs kAhead places ahead along the cycle and asks
        // for its entries early.
        constexpr unsigned kAhead = 8;
        std::size_t ahead = next;
        auto fetchAhead = [&] {
            __builtin_prefetch(&entries_[ahead]);
            __builtin_prefetch(reinterpret_cast<const char*>(&entries_[ahead]) + sizeof(FoundEntry) - 1);
            ahead = from[ahead];
        };
        for (unsigned k = 0; k < kAhead && ahead != start; ++k)
            fetchAhead();
        while (next != start) {
            if (ahead != start)
                fetchAhead();
            entries_[at] = std::move(entries_[next]);
            from[at] = static_cast<std::uint32_t>(at);
            at = next;
            next = from[at];
        }
        entries_[at] = std::move(held);
        from[at] = static_cast<std::uint32_t>(at);
    }
    std::vector<std::uint32_t>().swap(from);
    ShrinkToFitLoosely();
    // The folder index, from the keys: no second pass over the entries.
    runs_.Clear();
    std::size_t runs = 0;
    for (std::size_t i = 0; i < n; ++runs) {
        const std::uint64_t key = order[i] >> 32;
        std::size_t j = i + 1;
        while (j < n && (order[j] >> 32) == key)
            ++j;
        runs_.Emplace(key, (static_cast<std::uint64_t>(i) << 32) | (j - i));
        i = j;
    }
    runsInOrder_ = runs;
    sorted_ = true;
    indexed_ = true;
}

std::size_t FoundEntryStore::SortByParentRefiling(const std::function<bool(std::uint64_t)>& lostFolder,
                                                  std::uint64_t parentId)
{
    std::vector<std::uint64_t> order, scratch;
    if (sorted_ || parentId > 0xFFFFFFFFu ||
        !stable_order::StableOrderByKey(entries_.size(), [this](std::size_t i) { return entries_[i].parentId; }, order,
                          scratch)) {
        // Sorted already (the entries move in place), or keys too wide for
        // the order table: the two steps one after the other.
        SortByParent();
        std::size_t lost = 0;
        std::uint64_t lastFolder = 0;
        bool lastLost = false;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (i == 0 || entries_[i].parentId != lastFolder) {
                lastFolder = entries_[i].parentId;
                lastLost = lostFolder(lastFolder);
            }
            lost += lastLost ? 1 : 0;
        }
        if (lost != 0)
            Refile([&lostFolder](const FoundEntry& e) { return lostFolder(e.parentId); }, parentId);
        SortByParent();
        return lost;
    }
    // `order` holds the entries by folder; a folder's run either stays or
    // joins the run of `parentId`: the runs below it that move come first,
    // then its own, then the runs above it that move (what a stable sort
    // after the refiling gives).
    const std::size_t n = order.size();
    struct Run {
        std::size_t first, last;
        bool moves;
    };
    std::vector<Run> runs;
    std::size_t lost = 0;
    bool anyMoves = false;
    for (std::size_t i = 0; i < n;) {
        const std::uint64_t key = order[i] >> 32;
        std::size_t j = i + 1;
        while (j < n && (order[j] >> 32) == key)
            ++j;
        const bool isLost = lostFolder(key);
        lost += isLost ? j - i : 0;
        const bool moves = isLost && key != parentId;
        anyMoves = anyMoves || moves;
        runs.push_back(Run{i, j, moves});
        i = j;
    }
    if (anyMoves) {
        // Into the sort's second table when it has one (its pages are mapped).
        std::vector<std::uint64_t>& refiled = scratch;
        refiled.clear();
        ReserveLarge(refiled, n, true);
        auto append = [&](const Run& r, bool moved) {
            for (std::size_t k = r.first; k < r.last; ++k)
                refiled.push_back(moved ? (parentId << 32 | (order[k] & 0xFFFFFFFFu)) : order[k]);
        };
        for (const Run& r : runs)
            if ((order[r.first] >> 32) < parentId && !r.moves)
                append(r, false);
        for (const Run& r : runs)
            if ((order[r.first] >> 32) < parentId && r.moves)
                append(r, true);
        for (const Run& r : runs)
            if ((order[r.first] >> 32) == parentId)
                append(r, false);
        for (const Run& r : runs)
            if ((order[r.first] >> 32) > parentId && r.moves)
                append(r, true);
        for (const Run& r : runs)
            if ((order[r.first] >> 32) > parentId && !r.moves)
                append(r, false);
        order.swap(refiled);
    }
    std::vector<std::uint64_t>().swap(scratch);
    GatherByOrder(order);
    return lost;
}

void FoundEntryStore::BuildIndex()
{
    runs_.Clear();
    // Runs are kept as 32-bit first and count; a store too large for that
    // (never met: 4 billion entries) is searched by halving instead.
    if (entries_.size() > 0xFFFFFFFFu)
        return;
    // The table is sized once for the runs there are, not grown as they come.
    std::size_t runs = runsInOrder_;
    if (runs == kOrderUnknown) {
        runs = entries_.empty() ? 0 : 1;
        for (std::size_t i = 1; i < entries_.size(); ++i)
            runs += entries_[i].parentId != entries_[i - 1].parentId ? 1 : 0;
    }
    runs_.Reserve(runs);
    for (std::size_t i = 0; i < entries_.size();) {
        std::size_t j = i + 1;
        while (j < entries_.size() && entries_[j].parentId == entries_[i].parentId)
            ++j;
        runs_.Emplace(entries_[i].parentId, (static_cast<std::uint64_t>(i) << 32) | (j - i));
        i = j;
    }
    indexed_ = true;
}

namespace {

// Stable partition of rows [first, last): the rows for which `goesFirst`
// holds, then the others, each part in its former order. In place, with
// room aside for the smaller part only.
template <class Row, class Pred>
void PartitionStable(std::vector<Row>& rows, std::size_t first, std::size_t last, Pred goesFirst)
{
    std::size_t firstCount = 0;
    for (std::size_t r = first; r < last; ++r)
        firstCount += goesFirst(rows[r]) ? 1 : 0;
    const std::size_t secondCount = last - first - firstCount;
    if (firstCount == 0 || secondCount == 0)
        return;
    std::vector<Row> aside;
    if (secondCount <= firstCount) {
        aside.reserve(secondCount);
        std::size_t w = first;
        for (std::size_t r = first; r < last; ++r) {
            if (!goesFirst(rows[r]))
                aside.push_back(std::move(rows[r]));
            else if (w++ != r)
                rows[w - 1] = std::move(rows[r]);
        }
        for (Row& row : aside)
            rows[w++] = std::move(row);
    } else {
        aside.reserve(firstCount);
        std::size_t w = last;
        for (std::size_t r = last; r-- > first;) {
            if (goesFirst(rows[r]))
                aside.push_back(std::move(rows[r]));   // last first
            else if (--w != r)
                rows[w] = std::move(rows[r]);
        }
        for (std::size_t k = 0; k < aside.size(); ++k)
            rows[first + k] = std::move(aside[aside.size() - 1 - k]);
    }
}

}  // namespace

std::size_t FoundEntryStore::Refile(const std::function<bool(const FoundEntry&)>& lost, std::uint64_t parentId)
{
    // Sorted: the entries of folders below `parentId` are a prefix of the
    // store, those of folders above it a suffix.
    std::size_t below = 0, above = entries_.size();
    if (sorted_) {
        below = static_cast<std::size_t>(
            std::lower_bound(entries_.begin(), entries_.end(), parentId,
                             [](const FoundEntry& e, std::uint64_t p) { return e.parentId < p; }) -
            entries_.begin());
        above = static_cast<std::size_t>(
            std::upper_bound(entries_.begin() + static_cast<std::ptrdiff_t>(below), entries_.end(), parentId,
                             [](std::uint64_t p, const FoundEntry& e) { return p < e.parentId; }) -
            entries_.begin());
    }
    std::size_t moved = 0;
    for (FoundEntry& e : entries_) {
        if (e.parentId == parentId || !lost(e))
            continue;
        e.parentId = parentId;
        ++moved;
    }
    if (moved == 0)
        return 0;
    runsInOrder_ = kOrderUnknown;
    if (!sorted_) {
        Invalidate();
        return moved;
    }
    // The entries below `parentId` keep their order, those above it follow
    // the folder's run, and the run is the moved entries of the prefix, the
    // folder's own entries and the moved entries of the suffix, each in
    // their former order (what a stable sort would give): the prefix puts
    // its moved entries last, the suffix puts them first.
    PartitionStable(entries_, 0, below, [parentId](const FoundEntry& e) { return e.parentId != parentId; });
    PartitionStable(entries_, above, entries_.size(), [parentId](const FoundEntry& e) { return e.parentId == parentId; });
    indexed_ = false;
    return moved;
}

void FoundEntryStore::PrefetchRun(FetchAhead& ahead, Fetch step) const
{
    if (!sorted_ || !indexed_)
        return;
    if (step == Fetch::IndexSlot) {
        runs_.Prefetch(ahead.parentId);
        return;
    }
    if (step == Fetch::Entries) {
        ahead.count = 0;
        const std::uint64_t* run = runs_.Find(ahead.parentId);
        if (!run)
            return;
        ahead.first = static_cast<std::size_t>(*run >> 32);
        ahead.count = static_cast<std::size_t>(*run & 0xFFFFFFFFu);
    }
    // The store may have changed since the run was found: only what still
    // lies within it is read.
    if (ahead.first >= entries_.size())
        return;
    const std::size_t count = std::min(ahead.count, entries_.size() - ahead.first);
    const bool more = step == Fetch::MoreEntries || step == Fetch::MoreNames;
    if (step == Fetch::Entries || step == Fetch::MoreEntries) {
        const std::size_t from = more ? kFetchedEntries : 0;
        const std::size_t to = std::min(count, from + kFetchedEntries);
        if (from >= to)
            return;
        const char* begin = reinterpret_cast<const char*>(entries_.data() + ahead.first + from);
        const char* end = reinterpret_cast<const char*>(entries_.data() + ahead.first + to);
        for (const char* p = begin; p < end; p += 64)
            __builtin_prefetch(p);
        __builtin_prefetch(end - 1);
        return;
    }
    const std::size_t from = more ? kFetchedNames : 0;
    const std::size_t to = std::min(count, from + kFetchedNames);
    for (std::size_t i = from; i < to; ++i)
        entries_[ahead.first + i].PrefetchName();
}

std::pair<std::size_t, std::size_t> FoundEntryStore::Range(std::uint64_t parentId)
{
    SortByParent();
    if (indexed_) {
        const std::uint64_t* run = runs_.Find(parentId);
        if (!run)
            return {0, 0};
        const std::size_t first = static_cast<std::size_t>(*run >> 32);
        return {first, first + static_cast<std::size_t>(*run & 0xFFFFFFFFu)};
    }
    auto lo = std::lower_bound(entries_.begin(), entries_.end(), parentId,
                               [](const FoundEntry& e, std::uint64_t p) { return e.parentId < p; });
    auto hi = std::upper_bound(lo, entries_.end(), parentId,
                               [](std::uint64_t p, const FoundEntry& e) { return p < e.parentId; });
    return {static_cast<std::size_t>(lo - entries_.begin()), static_cast<std::size_t>(hi - entries_.begin())};
}

}  // namespace torvane
