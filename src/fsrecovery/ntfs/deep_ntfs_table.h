// What the Deep Search finds of an NTFS volume while it sweeps a range
// sector by sector: FILE records (wherever they lie: in the $MFT, in its
// mirror, in the leftovers of an older $MFT) and the entries of INDX blocks
// (directory indexes). The sweep appends, the assembler reads in order; the
// rows stay put so that a reader can resume where it stopped.
//
// Besides the rows, the table keeps what the geometry of a volume without
// boot sector can be derived from: votes for the cluster size (each
// non-resident attribute's allocated size over its clusters) and copies of
// the records 0 ($MFT) and 1 ($MFTMirr), whose data runs say where the $MFT
// and its mirror lie.
//
// Cost: appends are constant (rows go into fixed-size chunks: a row once
// written is never moved or copied again, and rows stay at the address they
// were given), lookups by record number are one array index (or one hash
// probe for a number far above the others); memory grows with the rows
// (about 80 bytes plus the name each).
#pragma once

#include "base/large_buffers.h"
#include "base/stable_rows.h"
#include "fsrecovery/store/flat_id_map.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace torvane {

// A map from record numbers (32 bits) to small values. A $MFT numbers its
// records from 0 up without gaps, so the numbers found lie mostly below a few
// times their count: those are kept in an array indexed by number (one cache
// line touched in order, where a hash probe misses the cache once a million
// numbers are held); a number far above (a stray or hostile record) goes to a
// hash map. The array never grows past max(kDenseFloor, 4 x entries) slots,
// so memory follows the entries whatever the numbers.
template <class Value>
class DeepNumberMap {
public:
    static constexpr std::size_t kDenseFloor = std::size_t{1} << 16;

    // Inserts `number` -> `value` unless `number` is present; true when inserted.
    bool Emplace(std::uint32_t number, Value value)
    {
        if (Find(number) != nullptr)
            return false;
        if (number >= dense_.size() && number < DenseLimit()) {
            std::size_t size = std::max<std::size_t>(dense_.size() * 2, 1024);
            while (size <= number)
                size *= 2;
            size = std::min(size, DenseLimit());
            // The new block is written whole at once: its pages mapped in one call.
            ReserveLarge(dense_, size, /*populate=*/true);
            dense_.resize(size);
        }
        if (number < dense_.size()) {
            dense_[number] = Slot{value, true};
        } else {
            sparse_.Emplace(number, value);
        }
        ++count_;
        return true;
    }
    // The value of `number`, or nullptr.
    const Value* Find(std::uint32_t number) const
    {
        if (number < dense_.size() && dense_[number].used)
            return &dense_[number].value;
        return sparse_.Size() == 0 ? nullptr : sparse_.Find(number);
    }
    std::size_t Size() const { return count_; }
    void Clear()
    {
        dense_.clear();
        sparse_.Clear();
        count_ = 0;
    }

private:
    struct Slot {
        Value value{};
        bool used = false;
    };
    std::size_t DenseLimit() const { return std::max(kDenseFloor, 4 * (count_ + 1)); }

    std::vector<Slot> dense_;
    FlatIdMap<Value> sparse_;
    std::size_t count_ = 0;
};

// The sweep's rows: StableRows (a row keeps its address for the table's life).
template <class Row>
using DeepRowChunks = StableRows<Row>;

// One FILE record found by the sweep.
struct DeepNtfsFileRecord {
    std::uint64_t sector = 0;        // first sector of the record on the device
    std::uint64_t creationTime = 0;  // of the chosen $FILE_NAME (0 when none)
    std::uint64_t size = 0;          // of the unnamed $DATA held in the record itself (0: unknown or empty)
    std::uint64_t baseReference = 0; // 0 for a base record
    std::uint32_t number = 0;        // the record's own number (u32 @44); see hasNumber
    std::uint32_t parent = 0;        // low 32 bits of the $FILE_NAME's parent reference
    std::uint16_t sequence = 0;
    std::uint8_t flags = 0;          // low byte of the record's flags: 2/3 directory, 0/1 file
    bool hasNumber = false;          // the header holds an own number (NTFS 3.1; 0 only for "$MFT")
    bool hasName = false;            // a $FILE_NAME was found in the record
    bool hasAttributeList = false;   // the record has an $ATTRIBUTE_LIST
    std::string name;                // as stored (UTF-8), trimmed; "" without a $FILE_NAME

    bool IsDirectory() const { return flags == 2 || flags == 3; }
    bool InUse() const { return (flags & 1) != 0; }
    bool IsExtension() const { return (baseReference & 0x0000FFFFFFFFFFFFull) != 0; }
};

// One entry of an INDX block (a name a directory lists).
struct DeepNtfsIndexEntry {
    std::uint64_t reference = 0;     // file reference of the named record (number + sequence << 48)
    std::uint64_t creationTime = 0;
    std::uint64_t size = 0;          // real size as the directory last saw it
    std::uint64_t indexSector = 0;   // the INDX block that held it
    std::uint32_t parent = 0;        // low 32 bits of the parent reference
    bool directory = false;          // 0x10000000 in the $FILE_NAME attributes
    std::uint8_t nameSpace = 0;
    std::string name;                // as stored (UTF-8), trimmed
};

// Copies of the first records of a $MFT (as the $MFT or its mirror holds them).
struct DeepNtfsRecordCopy {
    std::uint64_t sector = 0;
    std::vector<std::uint8_t> record;  // 1024 bytes, fixed up
};

class DeepNtfsTable {
public:
    // Most copies of record 0 or 1 kept (a $MFT and its mirror, old copies).
    static constexpr std::size_t kMaxRecordCopies = 8;

    // A record parsed where it is kept: NewFileRecord() gives a fresh row at
    // the end, KeepNewFileRecord() indexes it by its record number,
    // DropNewFileRecord() removes it again.
    DeepNtfsFileRecord& NewFileRecord() { return files_.emplace_back(); }
    void KeepNewFileRecord();
    void DropNewFileRecord() { files_.pop_back(); }
    // A new index entry at the end, to be filled in place.
    DeepNtfsIndexEntry& NewIndexEntry() { return entries_.emplace_back(); }
    void AddIndexBlock() { ++indexBlocks_; }
    // A copy of record 0 or 1 (by the record's own number); more than
    // kMaxRecordCopies of one are dropped.
    void AddRecordCopy(std::uint32_t number, std::uint64_t sector, const std::uint8_t* record1024);
    // A vote for 2^shift sectors per cluster (shift 0..7).
    void VoteClusterShift(unsigned shift);

    const DeepRowChunks<DeepNtfsFileRecord>& FileRecords() const { return files_; }
    const DeepRowChunks<DeepNtfsIndexEntry>& IndexEntries() const { return entries_; }
    std::uint64_t IndexBlocks() const { return indexBlocks_; }
    const std::vector<DeepNtfsRecordCopy>& RecordZeroCopies() const { return zero_; }
    const std::vector<DeepNtfsRecordCopy>& RecordOneCopies() const { return one_; }
    const std::array<std::uint64_t, 8>& ClusterShiftVotes() const { return votes_; }

    // The row of the first base record found with own number `number`, or -1.
    std::int64_t FirstRowOfNumber(std::uint32_t number) const;

    void Clear();

private:
    DeepRowChunks<DeepNtfsFileRecord> files_;
    DeepRowChunks<DeepNtfsIndexEntry> entries_;
    DeepNumberMap<std::uint32_t> firstRow_;  // own number -> first base record row
    std::vector<DeepNtfsRecordCopy> zero_, one_;
    std::array<std::uint64_t, 8> votes_{};
    std::uint64_t indexBlocks_ = 0;
};

}  // namespace torvane
