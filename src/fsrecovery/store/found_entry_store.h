// FoundEntryStore: the found files of a result, sorted by their folder.
#pragma once

#include "base/large_buffers.h"
#include "fsrecovery/store/flat_id_map.h"
#include "fsrecovery/store/found_entry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace torvane {

// FoundEntryStore: every found file, in the order found until the scan ends,
// then sorted by the id of its folder once, so that a folder's files are one
// run of the store; an index (folder id -> its run) is built with the sort, so
// a folder's files are found in constant time. Adding or refiling entries
// undoes the order and the index; reading and completing entries (name, size,
// time) keeps both.
class FoundEntryStore {
public:
    // Adds `entry` under the name `name` (copied into the store's names).
    void push_back(FoundEntry entry, std::string_view name);
    // Adds a copy of `entry` under its own name (an entry of another store,
    // or of this one).
    void push_back(const FoundEntry& entry) { push_back(entry, entry.Name()); }
    // Adds `entry`, already pointed at a record of a block the names adopted
    // (Names().Adopt, FoundNames::Point).
    void PushNamed(const FoundEntry& entry);
    FoundNames& Names() { return names_; }
    // Gives entry `i` the name `name` (copied); its place and order stay.
    void Rename(std::size_t i, std::string_view name) { names_.Assign(entries_[i], name); }
    void clear()
    {
        entries_.clear();
        names_.Clear();
        runs_.Clear();
        sorted_ = true;
        indexed_ = true;
        runsInOrder_ = 0;
    }
    // Room for `n` entries (a scan that knows how many it may find).
    void reserve(std::size_t n);
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // An entry may be completed in place (size, time; its name by Rename);
    // its parentId must not change.
    FoundEntry& operator[](std::size_t i) { return entries_[i]; }
    const FoundEntry& operator[](std::size_t i) const { return entries_[i]; }
    std::vector<FoundEntry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<FoundEntry>::const_iterator end() const { return entries_.end(); }
    const FoundEntry& back() const { return entries_.back(); }

    // Files filed under a folder that never reached the tree (its record
    // zeroed or unreadable) are filed under `parentId` instead (the
    // miscellaneous folder): every entry for which `lost` holds. Keeps the
    // order a stable sort by folder would give. Returns how many moved.
    std::size_t Refile(const std::function<bool(const FoundEntry&)>& lost, std::uint64_t parentId);
    // Stable sort by parentId and the folder index; nothing to do when
    // nothing was added since.
    void SortByParent();
    // SortByParent, then Refile: the entries of every folder for which
    // `lostFolder(folder id)` holds go under `parentId`, in the order the two
    // steps give, with each entry moved once. Returns how many entries
    // `lostFolder` held for (those already under `parentId` included: they
    // stay where they are).
    std::size_t SortByParentRefiling(const std::function<bool(std::uint64_t)>& lostFolder, std::uint64_t parentId);
    bool Sorted() const { return sorted_; }
    // [first, last) of the entries of folder `parentId`, every one of them
    // filed under that folder; sorts and indexes first when needed.
    std::pair<std::size_t, std::size_t> Range(std::uint64_t parentId);
    // Fetching a folder's files ahead, in steps each of which reads only
    // what a step before fetched (so none waits for memory): the folder's
    // index slot (IndexSlot); the first entries of its run (Entries: the slot
    // is read, the run kept in `ahead`), then as many more (MoreEntries);
    // the names of the first few (Names), then of as many more (MoreNames).
    // Only hints: nothing is sorted or indexed, and a store that is not
    // indexed fetches nothing.
    struct FetchAhead {
        std::uint64_t parentId = 0;
        std::size_t first = 0;
        std::size_t count = 0;  // of the run, once Entries found it
    };
    enum class Fetch { IndexSlot, Entries, MoreEntries, Names, MoreNames };
    static constexpr std::size_t kFetchedEntries = 8;  // by Entries, and by MoreEntries
    static constexpr std::size_t kFetchedNames = 4;    // by Names, and by MoreNames
    void PrefetchRun(FetchAhead& ahead, Fetch step) const;
    // The number of entries of folder `parentId` (as Range).
    std::size_t CountOf(std::uint64_t parentId)
    {
        auto [first, last] = Range(parentId);
        return last - first;
    }

private:
    void Invalidate()
    {
        sorted_ = false;
        indexed_ = false;
    }
    // An entry of folder `parentId` is about to be added at the end.
    void NoteAdded(std::uint64_t parentId)
    {
        if (runsInOrder_ == kOrderUnknown)
            return;
        if (entries_.empty())
            runsInOrder_ = 1;
        else if (parentId > entries_.back().parentId)
            ++runsInOrder_;
        else if (parentId < entries_.back().parentId)
            runsInOrder_ = kOrderUnknown;
    }
    void BuildIndex();
    // The entries moved into `order` (keys << 32 | rows, by key), each
    // taking its key as its folder, and the index built from the keys.
    void GatherByOrder(std::vector<std::uint64_t>& order);
    // Gives back the room the growth left when it is more than a quarter of the entries.
    void ShrinkToFitLoosely();

    std::vector<FoundEntry> entries_;
    FoundNames names_;
    MappedMark mapped_;   // how much of the room reserve() made is mapped
    // Folder id -> (first << 32 | count) of its run; valid while indexed_.
    FlatIdMap<std::uint64_t> runs_;
    bool sorted_ = true;
    bool indexed_ = true;
    // While the entries are in folder order (a scan adds them so, folder by
    // folder), how many folders' runs they make, kept as they are added:
    // the sort then finds them in order and the index is sized without a
    // pass over the store. kOrderUnknown once an entry came out of order or
    // the entries were moved.
    static constexpr std::size_t kOrderUnknown = ~std::size_t{0};
    std::size_t runsInOrder_ = 0;
};

}  // namespace torvane
