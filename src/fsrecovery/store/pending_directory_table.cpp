/*
 * Keeps pending folder rows in one vector and all their names in a single byte buffer that each
 * row addresses by nameAt and nameSize. Add appends the name and inserts the row before the last
 * row. PurgePlaced and RemoveIf drop rows and then compact the name bytes. SortByParent and
 * ParentRange together give lookup by parent: ParentRange sorts again when the order was broken
 * and rebuilds its parent-to-run-start map after Add, a purge that removed rows, the sort or Clear
 * clears rangesValid_.
 */
#include "fsrecovery/store/pending_directory_table.h"

#include "fsrecovery/store/stable_order.h"

#include <algorithm>
#include <stdexcept>

namespace torvane {

// ---- PendingDirectoryTable ---------------------------------------------------

namespace {

// Where a name can start and how long it can be (PendingDirectory::nameAt, nameSize).
constexpr std::uint64_t kMaxNameAt = (std::uint64_t{1} << 40) - 1;
// The limits match the bit-field widths of PendingDirectory: 40 bits for nameAt and 22 bits for
// nameSize, which allows at most 4194303 name bytes.
constexpr std::size_t kMaxNameSize = (std::size_t{1} << 22) - 1;

}  // namespace

std::size_t PendingDirectoryTable::Add(const PendingDirectory& fields, std::string_view name)
{
    // The lengths are tested before anything changes, so a throw leaves rows and names as they
    // were.
    if (name.size() > kMaxNameSize || names_.size() + name.size() > kMaxNameAt)
        throw std::length_error("pending directory names");
    ReserveOneMore(rows_);
    MapAhead(rows_, mapped_);
    // The name buffer grows to the largest of the needed size, double the capacity and 256.
    // Example: size 300, capacity 300, a 10-byte name gives 600.
    if (names_.size() + name.size() > names_.capacity())
        ReserveLarge(names_, std::max<std::size_t>({names_.size() + name.size(), names_.capacity() * 2, 256}),
                     /*populate=*/true);
    PendingDirectory row = fields;
    row.nameAt = names_.size();
    row.nameSize = name.size();
    names_.insert(names_.end(), name.begin(), name.end());
    sorted_ = false;
    rangesValid_ = false;
    // Rows A then B then C end up as B, C, A, and C's returned index is 1.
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
    // Marks the start of the new buffer, so that MapAhead maps room only as rows arrive.
    mapped_ = MappedMark{rows_.data(), rows_.size()};
}

void PendingDirectoryTable::PurgePlaced()
{
    std::size_t before = rows_.size();
    std::erase_if(rows_, [](const PendingDirectory& r) { return r.placed; });
    if (rows_.size() != before) {
        rangesValid_ = false;
        CompactNames();
    }
    if (rows_.empty())
        std::vector<PendingDirectory>().swap(rows_);   // every folder placed: the room goes back
}

void PendingDirectoryTable::CompactNames()
{
    if (rows_.empty()) {
        std::vector<char>().swap(names_);
        return;
    }
    std::size_t bytes = 0;
    for (const PendingDirectory& row : rows_)
        bytes += row.nameSize;
    // Names are only appended, so an equal byte count means no row was dropped and nothing needs
    // to move.
    if (bytes == names_.size())
        return;
    std::vector<char> kept;
    ReserveLarge(kept, bytes, /*populate=*/true);
    // After compaction the names follow row order, not the order the rows were added in.
    for (PendingDirectory& row : rows_) {
        const char* from = names_.data() + row.nameAt;
        row.nameAt = kept.size();
        kept.insert(kept.end(), from, from + row.nameSize);
    }
    names_.swap(kept);
}

void PendingDirectoryTable::SortByParent()
{
    // A stable sort by parent; every row moves once.
    bool ordered = true;
    // An ascending check skips the sort when rows are already ordered, for example a second call
    // with no changes in between.
    for (std::size_t i = 1; i < rows_.size() && ordered; ++i)
        ordered = rows_[i - 1].parent <= rows_[i].parent;
    if (!ordered) {
        std::vector<std::uint64_t> order;
        std::vector<std::uint64_t> scratch;
        // When StableOrderByKey reports false, std::stable_sort gives the same stable order by
        // parent.
        if (stable_order::StableOrderByKey(rows_.size(), [this](std::size_t i) { return rows_[i].parent; }, order, scratch))
            stable_order::ReorderInPlace(rows_, order);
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
        // This is tested again here because a parent can be changed through Row() without clearing
        // sorted_.
        bool ordered = true;
        for (std::size_t i = 1; i < rows_.size() && ordered; ++i)
            ordered = rows_[i - 1].parent <= rows_[i].parent;
        if (!ordered)
            SortByParent();
        // parent -> first row of its run.
        runStart_.Clear();
        runStart_.Reserve(rows_.size());
        // Only the first row of each run is recorded. Example: parents [3,3,7] give 3->0 and 7->2.
        for (std::size_t i = rows_.size(); i-- > 0;)
            if (i == 0 || rows_[i - 1].parent != rows_[i].parent)
                runStart_.Emplace(rows_[i].parent, static_cast<std::uint32_t>(i));
        rangesValid_ = true;
    }
    const std::uint32_t* first = runStart_.Find(parent);
    // A parent with no rows gives the empty range {0, 0}.
    if (!first)
        return {0, 0};
    std::size_t end = *first;
    // The end is found by walking the run, so the range includes placed rows that have not yet
    // been purged.
    while (end < rows_.size() && rows_[end].parent == parent)
        ++end;
    return {*first, end};
}

void PendingDirectoryTable::Clear()
{
    rows_.clear();
    names_.clear();
    sorted_ = false;
    rangesValid_ = false;
    runStart_.Clear();
}

}  // namespace torvane
