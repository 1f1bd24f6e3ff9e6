// The found folders that wait for their place in the results tree.
#pragma once

#include "base/large_buffers.h"
#include "fsrecovery/store/flat_id_map.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvane {

// A pending directory: a found folder waiting for its place in the results
// tree. One cache line: the sort by parent moves every row once, at random,
// and the passes after it read the rows through, so a row's size is what
// they cost. The name is kept apart, in the table's name bytes (Name()).
// Aligned to 64 bytes, so that a row read at random is one line, where a
// large table starts 16 bytes past a line, as a large block from malloc does.
struct alignas(64) PendingDirectory {
    std::uint64_t sector = 0;
    std::uint64_t self = 0;
    std::uint64_t parent = 0;
    std::uint64_t date = 0;
    std::uint64_t time = 0;
    std::uint64_t cluster0Start = 0;       // Deep: the key of the folder's file system (its cluster-0 sector)
    std::uint64_t fileCount = 0;           // known file count
    std::uint64_t nameAt : 40 = 0;         // the name: bytes [nameAt, nameAt + nameSize) of the table's names
    std::uint64_t nameSize : 22 = 0;
    bool deleted : 1 = false;  // the folder's entry is marked deleted
    bool placed : 1 = false;   // the "A" mark: placed, removed by the next purge
};
static_assert(sizeof(PendingDirectory) == 64);

// The found folders waiting for their place. Rows keep the order the table
// had: a new row goes in before the last row (so the first row ever added
// stays last until the sort).
class PendingDirectoryTable {
public:
    // Adds `row` named `name` (the row's own name fields are set here);
    // returns the row's index.
    std::size_t Add(const PendingDirectory& row, std::string_view name);
    // Room for `n` rows (a scan that can tell how many folders it may find).
    void Reserve(std::size_t n);
    std::size_t Count() const { return rows_.size(); }
    bool Empty() const { return rows_.empty(); }
    PendingDirectory& Row(std::size_t i) { return rows_[i]; }
    const PendingDirectory& Row(std::size_t i) const { return rows_[i]; }
    // The name of a row of this table; valid until the next Add, purge,
    // RemoveIf or Clear.
    std::string_view Name(const PendingDirectory& row) const
    {
        return {names_.data() + row.nameAt, static_cast<std::size_t>(row.nameSize)};
    }
    std::string_view Name(std::size_t i) const { return Name(rows_[i]); }
    // Asks for the name of row `i` to be brought into the cache (a pass that
    // reads the names of rows ahead of it).
    void PrefetchName(std::size_t i) const { __builtin_prefetch(names_.data() + rows_[i].nameAt); }
    // Bytes of names held (those of the rows a purge dropped are let go).
    std::size_t NameBytes() const { return names_.size(); }
    void MarkPlaced(std::size_t i) { rows_[i].placed = true; }
    // Removes every placed row, keeping the order of the rest.
    void PurgePlaced();
    // Removes the rows `drop` is true for, keeping the order of the rest;
    // returns how many went.
    template <class Drop>
    std::size_t RemoveIf(Drop drop)
    {
        const std::size_t removed = std::erase_if(rows_, drop);
        if (removed != 0) {
            rangesValid_ = false;
            CompactNames();
        }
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
    // Keeps only the names of the rows left, in the rows' order (after a
    // purge): what went is freed, as its rows are.
    void CompactNames();

    std::vector<PendingDirectory> rows_;
    // The rows' names, one after another (a row holds where its name is).
    std::vector<char> names_;
    MappedMark mapped_;   // how much of the room Reserve() made is mapped
    bool sorted_ = false;
    // parent -> first row of its run, built on first use after a change.
    FlatIdMap<std::uint32_t> runStart_;
    bool rangesValid_ = false;
};

}  // namespace torvane
