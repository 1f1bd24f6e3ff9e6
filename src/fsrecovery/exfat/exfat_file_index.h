// The records a scan keeps of how its found exFAT files lie (first cluster,
// lengths, chain flag), by the own id of each file, for the file writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvane {

// How a found file's data lie: kept by the scan for the file writer, by the
// entry's own id (the sector of its first cluster).
struct ExfatFileRecord {
    std::uint32_t firstCluster = 0;
    std::uint64_t validLength = 0;
    std::uint64_t dataLength = 0;
    bool noFatChain = false;
    bool deleted = false;        // the entry set was marked deleted
};

// Which found file a record belongs to. The own id alone (the sector of the
// first cluster) is shared by a deleted file and the live one that reused its
// clusters, so the folder holding the entry, its name and its size go with it.
struct ExfatFileKey {
    std::uint64_t ownId = 0;
    std::uint64_t parentId = 0;
    std::string name;
    std::uint64_t size = 0;
};

// The file records of one scan. Two files may start at one cluster: FindExact
// gives only the record made for the very entry asked about; Find (the own id
// alone) prefers the record whose DataLength equals `size`, else the one added
// last.
//
// Records are kept flat (no name nor folder: a 64-bit hash of both tells
// entries of one own id apart) and sorted by own id on the first look-up after
// additions.
class ExfatFileIndex {
public:
    void Add(const ExfatFileKey& key, const ExfatFileRecord& record);
    void Add(std::uint64_t ownId, std::uint64_t parentId, std::string_view name, std::uint64_t size,
             const ExfatFileRecord& record);
    void Add(std::uint64_t ownId, const ExfatFileRecord& record);
    // Several records under one lock.
    struct Keyed {
        std::uint64_t ownId = 0;
        std::uint64_t parentId = 0;
        std::string_view name;
        ExfatFileRecord record;
    };
    void AddMany(const Keyed* items, std::size_t n);
    bool FindExact(const ExfatFileKey& key, ExfatFileRecord& out) const;
    bool Find(std::uint64_t ownId, ExfatFileRecord& out, std::uint64_t size = ~std::uint64_t(0)) const;
    std::size_t Size() const;
    // Room for `n` records in all (a scan about to add many).
    void Reserve(std::size_t n);
    void Clear();
    // Sorts the records and gives back the room their growth left (a scan's end).
    void Compact() const;

private:
    // 32 bytes. The valid length is nearly always the data length; the few
    // that differ are kept aside (validLengths_), the slot holding their place.
    struct Slot {
        std::uint64_t ownId = 0;
        std::uint64_t keyHash = 0;    // of the folder id and the name; 0: added without them
        std::uint64_t dataLength = 0;
        std::uint32_t firstCluster = 0;
        std::uint32_t extra = 0;      // kNoFatChain | kValidAside | kDeleted | place in validLengths_
    };
    static constexpr std::uint32_t kNoFatChain = 0x80000000u;
    static constexpr std::uint32_t kValidAside = 0x40000000u;
    static constexpr std::uint32_t kDeleted = 0x20000000u;
    static constexpr std::uint32_t kAsideMask = 0x1FFFFFFFu;
    // Adds a slot for `record` (mutex held).
    void Push(std::uint64_t ownId, std::uint64_t keyHash, const ExfatFileRecord& record);
    ExfatFileRecord RecordOf(const Slot& slot) const;
    static std::uint64_t KeyHash(std::uint64_t parentId, std::string_view name);
    // The slots of `ownId`, added last first: [first, last) walked backwards.
    std::pair<std::size_t, std::size_t> Run(std::uint64_t ownId) const;

    mutable std::mutex mutex_;
    mutable std::vector<Slot> slots_;
    std::vector<std::uint64_t> validLengths_;
    mutable bool sorted_ = true;
    // The slots are in own-id order (each added at or after the one before).
    mutable bool inOrder_ = true;
};

}  // namespace torvane
