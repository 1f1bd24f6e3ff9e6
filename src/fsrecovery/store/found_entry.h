// One found file of an NTFS or exFAT volume, and the names of a store's
// entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace torvane {

// One found file of an NTFS or exFAT volume. Numbers stay numbers: the texts
// the list and the scan log show are made from them where they are shown.
//
// The name lies in the names of the store that holds the entry (a
// FoundEntryStore copies it there when the entry is added, see FoundNames):
// an entry is 48 bytes and costs no allocation of its own. A copy of an
// entry shares its store's bytes, so it is good as long as the store keeps
// its names (until clear()). An entry not added to a store has no name.
struct FoundEntry {
    std::uint64_t parentId = 0;   // id of the folder holding it; the sort key
    std::uint64_t ownId = 0;      // where its data are described: NTFS the FILE record's sector (or, taken
                                  // from an index record, a file reference); exFAT its first cluster's sector
    std::uint64_t size = 0;
    std::uint64_t stamp = 0;      // NTFS: the creation FILETIME; exFAT: FAT date word << 16 | time word
    std::uint64_t fsKey = 0;      // the volume it was found on (RecoveredFolder::fsKey)

    std::string_view Name() const;
    // Where the name is kept, for a reader about to visit many entries to
    // fetch ahead (nothing is read through it).
    const void* NameAddress() const { return reinterpret_cast<const void*>(name_ & ~kMarkBits); }
    // Starts loading the name: its record's first bytes, and the line after
    // them too when a usual name (up to 30 bytes) reaches into it.
    void PrefetchName() const
    {
        const auto* record = static_cast<const char*>(NameAddress());
        if (!record)
            return;
        __builtin_prefetch(record);
        __builtin_prefetch(record + 31);
    }
    // NTFS: taken from a folder's index record, not from a FILE record.
    bool FromIndex() const { return (name_ & kFromIndexBit) != 0; }
    void SetFromIndex(bool on) { name_ = (name_ & ~kFromIndexBit) | (on ? kFromIndexBit : 0); }
    // The file's entry is marked deleted on the volume (an NTFS FILE record
    // no longer in use, an exFAT entry set whose in-use bit is clear): the
    // list shows it as deleted.
    bool Deleted() const { return (name_ & kDeletedBit) != 0; }
    void SetDeleted(bool on) { name_ = (name_ & ~kDeletedBit) | (on ? kDeletedBit : 0); }

    std::uint16_t FatDate() const { return static_cast<std::uint16_t>(stamp >> 16); }
    std::uint16_t FatTime() const { return static_cast<std::uint16_t>(stamp & 0xFFFF); }

private:
    friend class FoundNames;
    static constexpr std::uintptr_t kFromIndexBit = 1;
    static constexpr std::uintptr_t kDeletedBit = 2;
    static constexpr std::uintptr_t kMarkBits = kFromIndexBit | kDeletedBit;
    // The address of the name's record in a store's names (FoundNames: its
    // records begin at addresses that are multiples of four), 0 for no name,
    // or-ed with the from-index and deleted marks.
    std::uintptr_t name_ = 0;
};
static_assert(sizeof(FoundEntry) <= 6 * sizeof(std::uint64_t), "a found entry is six words");

// The names of a store's entries, one record each: the length in two bytes
// (0xFFFF: the length in the next eight), then the bytes. Records are packed
// into blocks that never move (a block is given back only by Clear), so the
// entries may be moved, sorted and copied freely; a renamed entry gets a new
// record and its old one stays unused until Clear.
class FoundNames {
public:
    FoundNames() = default;
    FoundNames(FoundNames&&) noexcept = default;
    FoundNames& operator=(FoundNames&&) noexcept = default;
    FoundNames(const FoundNames&) = delete;
    FoundNames& operator=(const FoundNames&) = delete;

    // Points `entry` at a copy of `name` (no record for an empty name); its
    // numbers and marks stay. `name` may be one of these names.
    void Assign(FoundEntry& entry, std::string_view name);
    void Clear();

    // Names written in place by whoever finds them (a scan staging its
    // files), then handed over whole: the bytes a record of a name of
    // `length` bytes takes (a multiple of four), and the record written at
    // `at` (an address that is a multiple of four, with
    // RecordBytes(name.size()) bytes of room).
    static std::size_t RecordBytes(std::size_t length) { return ((length >= 0xFFFF ? 10 : 2) + length + 3) & ~std::size_t{3}; }
    static void WriteRecord(unsigned char* at, std::string_view name);
    // The name the record at `record` holds.
    static std::string_view RecordName(const unsigned char* record)
    {
        std::uint16_t n;
        std::memcpy(&n, record, sizeof n);
        if (n != 0xFFFF)
            return {reinterpret_cast<const char*>(record + 2), n};
        std::uint64_t wide;
        std::memcpy(&wide, record + 2, sizeof wide);
        return {reinterpret_cast<const char*>(record + 10), static_cast<std::size_t>(wide)};
    }
    // Takes over `block` (from std::malloc or std::aligned_alloc, given back
    // with std::free by Clear), whose records entries may then be pointed at.
    void Adopt(unsigned char* block, std::size_t bytes);
    // Points `entry` at the record at `record` (its marks stay): a record of
    // a block adopted, or of one the caller keeps while it uses the entry.
    static void Point(FoundEntry& entry, const unsigned char* record)
    {
        entry.name_ = reinterpret_cast<std::uintptr_t>(record) | (entry.name_ & FoundEntry::kMarkBits);
    }
    // Bytes of the blocks held.
    std::size_t BytesHeld() const { return held_; }

private:
    struct FreeBlock {
        void operator()(unsigned char* p) const;
    };
    std::vector<std::unique_ptr<unsigned char, FreeBlock>> blocks_;
    unsigned char* at_ = nullptr;   // the next free byte of the last block
    std::size_t left_ = 0;          // free bytes behind at_
    std::size_t held_ = 0;
};

inline std::string_view FoundEntry::Name() const
{
    const auto* record = reinterpret_cast<const unsigned char*>(name_ & ~kMarkBits);
    if (record == nullptr)
        return {};
    return FoundNames::RecordName(record);
}

}  // namespace torvane
