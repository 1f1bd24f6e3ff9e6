#include "fsrecovery/store/found_items.h"

#include "base/large_buffers.h"
#include "disk/drive_text.h"
#include "fsrecovery/store/name_rules.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace torvane {
namespace {

// Program-wide: numbers the folders that reach the tree without a name
// ("DIR_<n>"); starts at 1 and continues across scans of one program run.
std::atomic<int> g_unnamedDirCounter{1};

constexpr std::uint64_t kNoSequence = ~std::uint64_t{0};

bool BeginsWithDir(std::string_view text) { return text.substr(0, 3) == "DIR"; }

// FNV-1a over the parent id and the text: 64 bits make a false match between
// two different names of one parent practically impossible.
std::uint64_t ChildTextKey(TreeNodeId parent, std::string_view text)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ull;
    };
    for (unsigned i = 0; i < sizeof parent; ++i)
        mix(static_cast<unsigned char>(parent >> (8 * i)));
    for (char c : text)
        mix(static_cast<unsigned char>(c));
    return h;
}

std::uint64_t ParentSelfKey(std::uint32_t parentId, std::uint32_t selfId)
{
    return (static_cast<std::uint64_t>(parentId) << 32) | selfId;
}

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

}  // namespace

// ---- PendingDirectoryTable ---------------------------------------------------

std::size_t PendingDirectoryTable::Add(PendingDirectory row)
{
    sorted_ = false;
    rangesValid_ = false;
    ReserveOneMore(rows_);
    MapAhead(rows_, mapped_);
    if (rows_.empty()) {
        rows_.push_back(std::move(row));
        return 0;
    }
    // In before the last row: the first row ever added stays last.
    auto pos = rows_.insert(rows_.end() - 1, std::move(row));
    return static_cast<std::size_t>(pos - rows_.begin());
}

void PendingDirectoryTable::Reserve(std::size_t n)
{
    // The room is mapped as the rows fill it (MapAhead): a guess at the
    // folder count costs the pages the folders found take.
    ReserveLarge(rows_, n);
    mapped_ = MappedMark{rows_.data(), rows_.size()};
}

void PendingDirectoryTable::PurgePlaced()
{
    std::size_t before = rows_.size();
    std::erase_if(rows_, [](const PendingDirectory& r) { return r.placed; });
    if (rows_.size() != before)
        rangesValid_ = false;
    if (rows_.empty())
        std::vector<PendingDirectory>().swap(rows_);   // every folder placed: the room goes back
}

void PendingDirectoryTable::SortByParent()
{
    // A stable sort by parent; every row moves once.
    bool ordered = true;
    for (std::size_t i = 1; i < rows_.size() && ordered; ++i)
        ordered = rows_[i - 1].parent <= rows_[i].parent;
    if (!ordered) {
        std::vector<std::uint64_t> order;
        std::vector<std::uint64_t> scratch;
        if (StableOrderByKey(rows_.size(), [this](std::size_t i) { return rows_[i].parent; }, order, scratch))
            ReorderInPlace(rows_, order);
        else
            std::stable_sort(rows_.begin(), rows_.end(),
                             [](const PendingDirectory& a, const PendingDirectory& b) { return a.parent < b.parent; });
    }
    sorted_ = true;
    rangesValid_ = false;
}

std::pair<std::size_t, std::size_t> PendingDirectoryTable::ParentRange(std::uint64_t parent)
{
    if (!rangesValid_) {
        bool ordered = true;
        for (std::size_t i = 1; i < rows_.size() && ordered; ++i)
            ordered = rows_[i - 1].parent <= rows_[i].parent;
        if (!ordered)
            SortByParent();
        // parent -> first row of its run.
        runStart_.Clear();
        runStart_.Reserve(rows_.size());
        for (std::size_t i = rows_.size(); i-- > 0;)
            if (i == 0 || rows_[i - 1].parent != rows_[i].parent)
                runStart_.Emplace(rows_[i].parent, static_cast<std::uint32_t>(i));
        rangesValid_ = true;
    }
    const std::uint32_t* first = runStart_.Find(parent);
    if (!first)
        return {0, 0};
    std::size_t end = *first;
    while (end < rows_.size() && rows_[end].parent == parent)
        ++end;
    return {*first, end};
}

void PendingDirectoryTable::Clear()
{
    rows_.clear();
    sorted_ = false;
    rangesValid_ = false;
    runStart_.Clear();
}

// ---- FoundNames --------------------------------------------------------------

namespace {

// The first block is small (a small volume has few names), each next one
// twice the last, up to 2 MiB: a million names take some ten blocks. Blocks
// of 2 MiB are whole huge pages, aligned to them and mapped at once (a block
// of small pages costs a fault per 4 KiB on first touch).
constexpr std::size_t kFirstNameBlock = std::size_t{4} << 10;
constexpr std::size_t kLastNameBlock = std::size_t{2} << 20;

}  // namespace

void FoundNames::FreeBlock::operator()(unsigned char* p) const { std::free(p); }

void FoundNames::Assign(FoundEntry& entry, std::string_view name)
{
    const std::uintptr_t mark = entry.name_ & FoundEntry::kMarkBits;
    if (name.empty()) {
        entry.name_ = mark;
        return;
    }
    // Records begin at multiples of four: the two low bits of the entry's word are its marks.
    const std::size_t bytes = RecordBytes(name.size());
    if (bytes > left_) {
        // The blocks before stay where they are: `name` may lie in one.
        const std::size_t grown = blocks_.empty() ? kFirstNameBlock : std::min(held_, kLastNameBlock);
        std::size_t size = std::max(grown, bytes);
        unsigned char* block = nullptr;
        if (size >= kLastNameBlock) {
            size = (size + kLastNameBlock - 1) / kLastNameBlock * kLastNameBlock;
            block = static_cast<unsigned char*>(std::aligned_alloc(kLastNameBlock, size));
        } else {
            block = static_cast<unsigned char*>(std::malloc(size));
        }
        if (block == nullptr)
            throw std::bad_alloc();
        blocks_.emplace_back(block);
        AdviseHugePages(block, size, /*populate=*/true);   // filled front to back from now on
        held_ += size;
        at_ = block;
        left_ = size;
    }
    unsigned char* record = at_;
    WriteRecord(record, name);
    at_ += bytes;
    left_ -= bytes;
    entry.name_ = reinterpret_cast<std::uintptr_t>(record) | mark;
}

void FoundNames::WriteRecord(unsigned char* at, std::string_view name)
{
    std::size_t head = 2;
    if (name.size() >= 0xFFFF) {
        const std::uint16_t escape = 0xFFFF;
        const std::uint64_t length = name.size();
        std::memcpy(at, &escape, 2);
        std::memcpy(at + 2, &length, 8);
        head = 10;
    } else {
        const auto length = static_cast<std::uint16_t>(name.size());
        std::memcpy(at, &length, 2);
    }
    if (!name.empty())
        std::memcpy(at + head, name.data(), name.size());
}

void FoundNames::Adopt(unsigned char* block, std::size_t bytes)
{
    blocks_.reserve(blocks_.size() + 1);   // may throw: the block is not taken then
    blocks_.emplace_back(block);
    held_ += bytes;
}

void FoundNames::Clear()
{
    blocks_.clear();
    at_ = nullptr;
    left_ = 0;
    held_ = 0;
}

// ---- FoundEntryStore ---------------------------------------------------------

void FoundEntryStore::push_back(FoundEntry entry, std::string_view name)
{
    ReserveOneMore(entries_);
    MapAhead(entries_, mapped_);
    names_.Assign(entry, name);
    entries_.push_back(entry);
    Invalidate();
}

void FoundEntryStore::PushNamed(const FoundEntry& entry)
{
    ReserveOneMore(entries_);
    MapAhead(entries_, mapped_);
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
        // in folder order already.
        bool ordered = true;
        for (std::size_t i = 1; i < entries_.size() && ordered; ++i)
            ordered = entries_[i - 1].parentId <= entries_[i].parentId;
        std::vector<std::uint64_t> order, scratch;
        if (!ordered &&
            StableOrderByKey(entries_.size(), [this](std::size_t i) { return entries_[i].parentId; }, order,
                             scratch)) {
            std::vector<std::uint64_t>().swap(scratch);
            GatherByOrder(order);
            return;
        } else if (!ordered) {
            std::stable_sort(entries_.begin(), entries_.end(),
                             [](const FoundEntry& a, const FoundEntry& b) { return a.parentId < b.parentId; });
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
    for (std::size_t i = 0; i < n;) {
        const std::uint64_t key = order[i] >> 32;
        std::size_t j = i + 1;
        while (j < n && (order[j] >> 32) == key)
            ++j;
        runs_.Emplace(key, (static_cast<std::uint64_t>(i) << 32) | (j - i));
        i = j;
    }
    sorted_ = true;
    indexed_ = true;
}

std::size_t FoundEntryStore::SortByParentRefiling(const std::function<bool(std::uint64_t)>& lostFolder,
                                                  std::uint64_t parentId)
{
    std::vector<std::uint64_t> order, scratch;
    if (sorted_ || parentId > 0xFFFFFFFFu ||
        !StableOrderByKey(entries_.size(), [this](std::size_t i) { return entries_[i].parentId; }, order,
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
    std::size_t runs = entries_.empty() ? 0 : 1;
    for (std::size_t i = 1; i < entries_.size(); ++i)
        runs += entries_[i].parentId != entries_[i - 1].parentId ? 1 : 0;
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

// ---- RootDirectoryNameTable --------------------------------------------------

void RootDirectoryNameTable::Add(RootDirectoryName row)
{
    byCluster_[row.self].push_back(rows_.size());
    rows_.push_back(std::move(row));
    taken_.push_back(false);
    ++live_;
}

bool RootDirectoryNameTable::TakeLast(std::uint32_t cluster, RootDirectoryName& out)
{
    auto it = byCluster_.find(cluster);
    if (it == byCluster_.end())
        return false;
    auto& idx = it->second;
    while (!idx.empty() && taken_[idx.back()])
        idx.pop_back();
    if (idx.empty())
        return false;
    std::size_t i = idx.back();
    idx.pop_back();
    taken_[i] = true;
    --live_;
    out = rows_[i];
    return true;
}

bool RootDirectoryNameTable::TakeLastOf(std::uint32_t cluster, std::uint64_t fsKey, RootDirectoryName& out)
{
    auto it = byCluster_.find(cluster);
    if (it == byCluster_.end())
        return false;
    auto& idx = it->second;
    while (!idx.empty() && taken_[idx.back()])
        idx.pop_back();
    // Rows of other file systems stay for their own directories (few per cluster).
    for (std::size_t k = idx.size(); k-- > 0;) {
        const std::size_t i = idx[k];
        if (taken_[i] || rows_[i].fsKey != fsKey)
            continue;
        idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(k));
        taken_[i] = true;
        --live_;
        out = rows_[i];
        return true;
    }
    return false;
}

std::vector<RootDirectoryName> RootDirectoryNameTable::LiveRows() const
{
    std::vector<RootDirectoryName> out;
    out.reserve(live_);
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (!taken_[i])
            out.push_back(rows_[i]);
    return out;
}

void RootDirectoryNameTable::Clear()
{
    rows_.clear();
    taken_.clear();
    byCluster_.clear();
    live_ = 0;
}

// ---- FolderIndex -------------------------------------------------------------

void FolderIndex::Add(std::uint64_t id, TreeNodeId item)
{
    items_.Emplace(id, item);
}

TreeNodeId FolderIndex::Find(std::uint64_t id) const
{
    const TreeNodeId* item = items_.Find(id);
    return item ? *item : kNoTreeNode;
}

// ---- ScanResults -------------------------------------------------------------

ScanResults::ScanResults() = default;
ScanResults::~ScanResults()
{
    // The tree holds pointers to the records: empty it first.
    tree_.Clear();
}

ViewLock ScanResults::TryLock() const
{
    return ViewLock(mutex_, std::try_to_lock);
}

ViewLock ScanResults::Lock() const
{
    return ViewLock(mutex_);
}

void ScanResults::SetFsName(const std::string& fsName)
{
    SetFsKind(FsKindFromText(fsName));
}

void ScanResults::SetFsKind(FsKind kind)
{
    fsKind_ = kind;
}

FsKind ScanResults::Kind() const
{
    return fsKind_.load();
}

std::string ScanResults::FsName() const
{
    return std::string(FsKindText(Kind()));
}

void ScanResults::SetRecoveryMode(torvane::RecoveryMode mode) { recoveryMode_ = mode; }
torvane::RecoveryMode ScanResults::RecoveryMode() const { return recoveryMode_.load(); }
void ScanResults::SetLogLoading(bool on) { logLoading_ = on; }
bool ScanResults::LogLoading() const { return logLoading_.load(); }
void ScanResults::SetLogLoadedFlag(bool on) { logLoaded_ = on; }
bool ScanResults::LogLoadedFlag() const { return logLoaded_.load(); }
void ScanResults::SetFileSystemCount(std::uint64_t n) { auto lk = Lock(); fileSystemCount_ = n; }
void ScanResults::SetExfatRootCluster(std::uint32_t cluster) { auto lk = Lock(); exfatRootCluster_ = cluster; }
std::uint32_t ScanResults::ExfatRootCluster() const { auto lk = Lock(); return exfatRootCluster_; }
std::time_t ScanResults::ScanTime() const { auto lk = Lock(); return scanTime_ ? scanTime_ : CurrentScanClock(); }
void ScanResults::SetScanTime(std::time_t t) { auto lk = Lock(); scanTime_ = t; }
void ScanResults::SetEvents(ResultsEvents* events) { auto lk = Lock(); events_ = events; }
ResultsEvents* ScanResults::Events() const { auto lk = Lock(); return events_; }

RecoveredFolder* ScanResults::FirstFolder()
{
    auto lk = Lock();
    return folders_.empty() ? nullptr : &folders_.front();
}

RecoveredFolder* ScanResults::FolderAt(std::size_t sequence)
{
    auto lk = Lock();
    return sequence < folders_.size() ? &folders_[sequence] : nullptr;
}

RecoveredFolder* ScanResults::FolderOfItem(TreeNodeId item) const
{
    return tree_.PayloadAs<RecoveredFolder>(item);
}

int ScanResults::NextUnnamedDirNumber()
{
    return g_unnamedDirCounter.fetch_add(1);
}

void ScanResults::IndexChildText(TreeNodeId parent, const std::string& text, int delta)
{
    if (!BeginsWithDir(text) || tree_.ChildCount(parent) <= kFewChildren)
        return;   // answered from the tree's own children
    std::uint64_t key = ChildTextKey(parent, text);
    if (delta > 0) {
        if (std::uint32_t* n = dirChildTexts_.Find(key))
            ++*n;
        else
            dirChildTexts_.Emplace(key, 1);
    } else if (std::uint32_t* n = dirChildTexts_.Find(key)) {
        if (--*n == 0)
            dirChildTexts_.Erase(key);
    }
}

void ScanResults::IndexNewChildText(TreeNodeId parent, const std::string& text)
{
    const std::size_t count = tree_.ChildCount(parent);
    if (count <= kFewChildren)
        return;
    if (count > kFewChildren + 1) {
        IndexChildText(parent, text, +1);
        return;
    }
    // The parent has just outgrown the walk: every child goes in, the new one included.
    for (TreeNodeId c = tree_.FirstChild(parent); c != kNoTreeNode; c = tree_.NextSibling(c))
        IndexChildText(parent, tree_.Text(c), +1);
}

bool ScanResults::FindDirNameChild(TreeNodeId parentItem, std::string_view name, TreeNodeId* child) const
{
    auto lk = Lock();
    if (parentItem == kNoTreeNode || !BeginsWithDir(name))
        return false;
    if (tree_.ChildCount(parentItem) <= kFewChildren) {
        TreeNodeId found = tree_.FindChild(parentItem, name);
        if (found == kNoTreeNode)
            return false;
        if (child)
            *child = found;
        return true;
    }
    if (!dirChildTexts_.Find(ChildTextKey(parentItem, name)))
        return false;
    if (child)
        *child = tree_.FindChild(parentItem, name);
    return true;
}

void ScanResults::ReserveFolders(std::size_t n)
{
    auto lk = Lock();
    treeTable_.Reserve(n);
}

void ScanResults::RenameFolder(RecoveredFolder& folder, const std::string& name)
{
    auto lk = Lock();
    TreeNodeId parent = tree_.Parent(folder.treeItem);
    IndexChildText(parent, folder.name, -1);
    folder.name = name;
    tree_.SetText(folder.treeItem, name);
    IndexChildText(parent, name, +1);
}

void ScanResults::MarkFolderDeleted(RecoveredFolder& folder)
{
    auto lk = Lock();
    folder.deleted = 1;
    tree_.SetDeletedMark(folder.treeItem);
}

TreeNodeId ScanResults::EnsureRootItem()
{
    auto lk = Lock();
    TreeNodeId root = tree_.RootItem();
    if (root != kNoTreeNode && tree_.Text(root) == kRootItemText)
        return root;
    return tree_.InsertChild(kNoTreeNode, TreeNodeInit{kRootItemText, nullptr, 0, CheckState::Unchecked});
}

void ScanResults::ResetRootItemText()
{
    auto lk = Lock();
    TreeNodeId root = tree_.RootItem();
    if (root == kNoTreeNode)
        return;
    tree_.SetText(root, kRootItemText);
    tree_.SetImage(root, 0);
}

void ScanResults::ClearFoundStores()
{
    auto lk = Lock();
    treeTable_.Clear();
    keyedFolderClusters_.clear();
    keyedFrom_ = folders_.size();
    keyedClustersBuilt_ = false;
    foundEntries_.clear();
    dirList_.Clear();
}

void ScanResults::ForgetResults()
{
    auto lk = Lock();
    tree_.Clear();
    folders_.clear();
    foldersByParentSelf_.clear();
    nextSameParentSelf_.clear();
    parentSelfIndexBuilt_ = false;
    dirChildTexts_.Clear();
    ClearFoundStores();
    dirNameList_.Clear();
    miscFolderItem_ = kNoTreeNode;
    severalFolders_ = false;
    logLoaded_ = false;
    exfatRootCluster_ = 0;
    FoundFolderCount = 0;
    FoundFileCount = 0;
    CurrentScanSector = 0;
    scanTime_ = CurrentScanClock();
}

std::size_t ScanResults::AddPendingDirectory(std::string name, std::uint64_t sector, std::uint64_t selfId,
                                             std::uint64_t parentId, std::uint64_t date, std::uint64_t time)
{
    PendingDirectory row;
    row.name = name.empty() ? "DIR_" + std::to_string(selfId) : std::move(name);
    row.sector = sector;
    row.self = selfId;
    row.parent = parentId;
    row.date = date;
    row.time = time;
    auto lk = Lock();
    return dirList_.Add(std::move(row));
}

std::size_t ScanResults::AddPendingRow(PendingDirectory row)
{
    if (row.name.empty())
        row.name = "DIR_" + std::to_string(row.self);
    auto lk = Lock();
    return dirList_.Add(std::move(row));
}

void ScanResults::SortPendingDirectories()
{
    auto lk = Lock();
    dirList_.SortByParent();
}

void ScanResults::PurgePlacedPendingDirectories(ScanSink* sink)
{
    auto lk = Lock();
    if (sink) {
        sink->ProgressRange(0, dirList_.Count());
        sink->Progress(dirList_.Count());
    }
    dirList_.PurgePlaced();
}

void ScanResults::SortFoundEntries()
{
    auto lk = Lock();
    foundEntries_.SortByParent();
}

std::pair<std::size_t, std::size_t> ScanResults::FoundEntryRange(std::uint64_t parentId)
{
    auto lk = Lock();
    return foundEntries_.Range(parentId);
}

std::size_t ScanResults::FoundEntryCount(std::uint64_t parentId)
{
    auto lk = Lock();
    return foundEntries_.CountOf(parentId);
}

bool ScanResults::IsIndexedFolderCluster(std::uint32_t cluster) const
{
    auto lk = Lock();
    return treeTable_.Contains(cluster);
}

bool ScanResults::FoldersKeyedByFileSystem() const
{
    auto lk = Lock();
    return recoveryMode_ == torvane::RecoveryMode::Deep && fileSystemCount_ > 1 && IsFatKind(fsKind_);
}

bool ScanResults::IsIndexedFolderCluster(std::uint32_t cluster, std::uint64_t fsKey) const
{
    auto lk = Lock();
    if (!FoldersKeyedByFileSystem())
        return treeTable_.Contains(cluster);
    BuildKeyedFolderClusters();
    return keyedFolderClusters_.count({fsKey, cluster}) != 0;
}

void ScanResults::BuildKeyedFolderClusters() const
{
    if (keyedClustersBuilt_)
        return;
    keyedFolderClusters_.clear();
    for (std::size_t seq = keyedFrom_; seq < folders_.size(); ++seq) {
        const RecoveredFolder& rec = folders_[seq];
        if (rec.fatCluster)
            keyedFolderClusters_.insert({rec.fsKey, rec.selfId});
    }
    keyedClustersBuilt_ = true;
}

TreeNodeId ScanResults::InsertRecoveredFolder(TreeNodeId parentItem, std::string name, std::uint64_t selfId,
                                              std::uint64_t date, std::uint64_t time, std::uint64_t parentId,
                                              std::uint32_t deleted, std::uint64_t fsKey,
                                              std::uint64_t knownFileCount)
{
    return InsertFolder(parentItem, std::move(name), selfId, date, time, parentId, deleted, fsKey, knownFileCount,
                        nullptr);
}

TreeNodeId ScanResults::InsertNewRecoveredFolder(TreeNodeId parentItem, std::string name, std::uint64_t selfId,
                                                 std::uint64_t date, std::uint64_t time, std::uint64_t parentId,
                                                 std::uint32_t deleted, std::uint64_t fsKey,
                                                 std::uint64_t knownFileCount,
                                                 std::vector<std::pair<std::uint64_t, TreeNodeId>>& toIndex)
{
    return InsertFolder(parentItem, std::move(name), selfId, date, time, parentId, deleted, fsKey, knownFileCount,
                        &toIndex);
}

TreeNodeId ScanResults::InsertFolder(TreeNodeId parentItem, std::string name, std::uint64_t selfId,
                                     std::uint64_t date, std::uint64_t time, std::uint64_t parentId,
                                     std::uint32_t deleted, std::uint64_t fsKey, std::uint64_t knownFileCount,
                                     std::vector<std::pair<std::uint64_t, TreeNodeId>>* toIndex)
{
    auto lk = Lock();
    auto treeLock = tree_.Lock();
    const bool fat = IsFatKind(fsKind_);

    // 1. Name.
    name = TrimWhite(name);
    if (name.empty())
        name = "DIR_" + std::to_string(selfId);

    // 2. Root normalisation: 0 is the FAT root, 5 the NTFS root. On FAT a
    // real folder may sit at cluster 5, so only the miscellaneous folder's
    // parent 5 is taken for the root there. (exFAT root children keep the
    // root's cluster as their parent.)
    if (fat) {
        if (parentId == kNtfsRootId && selfId == kMiscFolderId)
            parentId = 0;
    } else if (parentId == 0) {
        parentId = kNtfsRootId;
    }

    // 3. The miscellaneous folder.
    const bool isMiscName = name == kMiscFolderName;
    if (!logLoaded_ && isMiscName) {
        if (selfId != kMiscFolderId)
            return kNoTreeNode;
        if (miscFolderItem_ != kNoTreeNode && tree_.IsValid(miscFolderItem_))
            return miscFolderItem_;
    }

    // 4. Parent.
    if (parentItem == kNoTreeNode || !tree_.IsValid(parentItem) || tree_.NodeCount() == 0) {
        TreeNodeId root = tree_.RootItem();
        if (root == kNoTreeNode || tree_.Text(root) != kRootItemText) {
            root = tree_.InsertChild(kNoTreeNode, TreeNodeInit{kRootItemText, nullptr, 0, CheckState::Unchecked});
            tree_.RequestExpand(root);
        }
        parentItem = root;
    }

    // 5. Folder index.
    bool indexAfterInsert = false;
    if (logLoading_) {
        indexAfterInsert = fat;
    } else if (toIndex) {
        indexAfterInsert = true;   // new by the caller's word
    } else {
        TreeNodeId existing = treeTable_.Find(selfId);
        if (existing == kNoTreeNode) {
            indexAfterInsert = true;
        } else {
            bool otherFileSystem = false;
            if (recoveryMode_ == torvane::RecoveryMode::Deep && fileSystemCount_ > 1 && fat) {
                const RecoveredFolder* rec = FolderOfItem(existing);
                otherFileSystem = rec && rec->fsKey != fsKey;
            }
            if (!otherFileSystem)
                return existing;
            // A folder of another file system found in Deep Search: it gets
            // its own item; the index keeps the first folder's row.
        }
    }

    // 6. Name clash with a "DIR..." sibling.
    if (!logLoaded_ && FindDirNameChild(parentItem, name))
        name += "_" + std::to_string(selfId);

    // 7-8. Tree item, unchecked, folder image.
    TreeNodeInit init{name, nullptr, 1, CheckState::Unchecked};
    init.deleted = deleted != 0;   // drawn as the list draws deleted rows
    TreeNodeId item = tree_.InsertChild(parentItem, init);
    if (item == kNoTreeNode)
        return kNoTreeNode;
    IndexNewChildText(parentItem, name);
    TreeNodeId root = tree_.RootItem();
    if (item == root && name.rfind(kRootItemText, 0) == 0)
        tree_.SetImage(item, 0);
    if (root != kNoTreeNode)
        tree_.SetCheck(root, CheckState::Unchecked);
    if (events_)
        events_->OnLiveFolder(name);
    if (isMiscName && selfId == kMiscFolderId)
        miscFolderItem_ = item;

    // 9. Index completion.
    if (indexAfterInsert) {
        if (toIndex)
            toIndex->emplace_back(selfId, item);
        else
            treeTable_.Add(selfId, item);
    }
    if (fat && keyedClustersBuilt_)
        keyedFolderClusters_.insert({fsKey, static_cast<std::uint32_t>(selfId)});

    // 10. Record.
    RecoveredFolder& rec = folders_.emplace_back();
    rec.name = name;
    rec.treeItem = item;
    rec.selfId = static_cast<std::uint32_t>(selfId);
    rec.parentId = static_cast<std::uint32_t>(parentId);
    rec.fatCluster = fat;
    rec.date = date;
    rec.time = time;
    rec.deleted = deleted;
    rec.fsKey = fsKey;
    rec.sequence = folders_.size() - 1;
    if (folders_.size() >= 2)
        folders_[folders_.size() - 2].next = &rec;
    if (parentSelfIndexBuilt_)
        IndexParentSelf(rec);
    tree_.SetPayload(item, &rec);

    // 11. The first folder of an empty tree opens its parent.
    if (tree_.NodeCount() == 2)
        tree_.RequestExpand(parentItem);

    // The live list may show the new FAT folder's files.
    if (fat && knownFileCount == 0 && !logLoading_ && events_)
        events_->OnNewFatFolder(rec.selfId);
    return item;
}

void ScanResults::IndexParentSelf(const RecoveredFolder& rec)
{
    nextSameParentSelf_.resize(folders_.size(), kNoSequence);
    auto [pair, fresh] = foldersByParentSelf_.try_emplace(ParentSelfKey(rec.parentId, rec.selfId), rec.sequence,
                                                          rec.sequence);
    if (!fresh) {
        nextSameParentSelf_[pair->second.second] = rec.sequence;
        pair->second.second = rec.sequence;
    }
}

// The naming pass's index is built at its first use, after the scan, and
// kept up to date from then on.
void ScanResults::BuildParentSelfIndex()
{
    if (parentSelfIndexBuilt_)
        return;
    foldersByParentSelf_.clear();
    nextSameParentSelf_.assign(folders_.size(), kNoSequence);
    for (const RecoveredFolder& rec : folders_)
        IndexParentSelf(rec);
    parentSelfIndexBuilt_ = true;
}

RecoveredFolder* ScanResults::FindFolderByParentSelf(std::uint32_t parentId, std::uint32_t selfId,
                                                    std::uint64_t fromSequence)
{
    auto lk = Lock();
    BuildParentSelfIndex();
    auto it = foldersByParentSelf_.find(ParentSelfKey(parentId, selfId));
    if (it == foldersByParentSelf_.end())
        return nullptr;
    std::uint64_t seq = it->second.first;
    while (seq != kNoSequence && seq < fromSequence)
        seq = nextSameParentSelf_[seq];
    return seq == kNoSequence ? nullptr : &folders_[seq];
}

RecoveredFolder* ScanResults::FindFolderByParentSelf(std::uint32_t parentId, std::uint32_t selfId,
                                                    std::uint64_t fromSequence, std::uint64_t fsKey)
{
    auto lk = Lock();
    if (!FoldersKeyedByFileSystem())
        return FindFolderByParentSelf(parentId, selfId, fromSequence);
    BuildParentSelfIndex();
    auto it = foldersByParentSelf_.find(ParentSelfKey(parentId, selfId));
    if (it == foldersByParentSelf_.end())
        return nullptr;
    std::uint64_t seq = it->second.first;
    while (seq != kNoSequence && (seq < fromSequence || folders_[seq].fsKey != fsKey))
        seq = nextSameParentSelf_[seq];
    return seq == kNoSequence ? nullptr : &folders_[seq];
}

std::string GetCommonChildFileSystem(const TreeModel& tree, TreeNodeId item)
{
    std::string common;
    bool first = true;
    for (TreeNodeId child : tree.Children(item)) {
        std::string fs = NormalizeFsName(GetTextInParentheses(tree.Text(child)));
        if (first) {
            common = fs;
            first = false;
        } else if (fs != common) {
            return {};
        }
    }
    return common;
}

}  // namespace torvane
