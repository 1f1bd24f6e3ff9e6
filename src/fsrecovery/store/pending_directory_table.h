// The found folders that wait for their place in the results tree.
#pragma once

#include "base/large_buffers.h"
#include "fsrecovery/store/flat_id_map.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace torvane {

// A pending directory: a found folder waiting for its place in the results
// tree. Aligned to 32 bytes, so that a row read at random (the sort by
// parent moves every row once, in the order of the parents) spans two cache
// lines, not three as every other row would where the table starts 16 bytes
// past a line, as a large block from malloc does.
struct alignas(32) PendingDirectory {
    std::string name;
    std::uint64_t sector = 0;
    std::uint64_t self = 0;
    std::uint64_t parent = 0;
    std::uint64_t date = 0;
    std::uint64_t time = 0;
    std::uint64_t cluster0Start = 0;       // Deep: the key of the folder's file system (its cluster-0 sector)
    std::uint64_t fileCount = 0;           // known file count
    bool deleted = false;                  // the folder's entry is marked deleted
    bool placed = false;                   // the "A" mark: placed, removed by the next purge
};

// The found folders waiting for their place. Rows keep the order the table
// had: a new row goes in before the last row (so the first row ever added
// stays last until the sort).
class PendingDirectoryTable {
public:
    std::size_t Add(PendingDirectory row);           // returns the row's index
    // Room for `n` rows (a scan that can tell how many folders it may find).
    void Reserve(std::size_t n);
    std::size_t Count() const { return rows_.size(); }
    bool Empty() const { return rows_.empty(); }
    PendingDirectory& Row(std::size_t i) { return rows_[i]; }
    const PendingDirectory& Row(std::size_t i) const { return rows_[i]; }
    void MarkPlaced(std::size_t i) { rows_[i].placed = true; }
    // Removes every placed row, keeping the order of the rest.
    void PurgePlaced();
    // Removes the rows `drop` is true for, keeping the order of the rest;
    // returns how many went.
    template <class Drop>
    std::size_t RemoveIf(Drop drop)
    {
        const std::size_t removed = std::erase_if(rows_, drop);
        if (removed != 0)
            rangesValid_ = false;
        return removed;
    }
    // Stable ascending sort by parent (SortPendingDirectories).
    void SortByParent();
    bool Sorted() const { return sorted_; }
    // Rows [first, last) whose parent equals `parent` (after SortByParent;
    // placed rows included). A row whose parent was changed after the sort
    // may leave rows of other parents inside the range: check each row.
    // Sorts again first when a parent was changed out of order since the sort.
    std::pair<std::size_t, std::size_t> ParentRange(std::uint64_t parent);
    void Clear();
    std::vector<PendingDirectory>& Rows() { return rows_; }

private:
    std::vector<PendingDirectory> rows_;
    MappedMark mapped_;   // how much of the room Reserve() made is mapped
    bool sorted_ = false;
    // parent -> first row of its run, built on first use after a change.
    FlatIdMap<std::uint32_t> runStart_;
    bool rangesValid_ = false;
};

}  // namespace torvane
