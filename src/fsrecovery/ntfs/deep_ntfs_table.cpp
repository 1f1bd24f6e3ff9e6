/*
 * Keeps the sweep's NTFS findings: each kept base record is indexed by its own number, up to
 * kMaxRecordCopies copies each of records 0 and 1 are held, cluster-size votes are counted, and
 * Clear empties all of it.
 */
#include "fsrecovery/ntfs/deep_ntfs_table.h"

#include <utility>

namespace torvane {

void DeepNtfsTable::KeepNewFileRecord()
{
    // Reads the last row, so this must follow NewFileRecord; Emplace keeps an earlier row for a
    // repeated number, so the first found wins.
    const DeepNtfsFileRecord& row = files_.back();
    if (row.hasNumber && !row.IsExtension())
        firstRow_.Emplace(row.number, static_cast<std::uint32_t>(files_.size() - 1));
}

void DeepNtfsTable::AddRecordCopy(std::uint32_t number, std::uint64_t sector, const std::uint8_t* record1024)
{
    std::vector<DeepNtfsRecordCopy>* copies = number == 0 ? &zero_ : number == 1 ? &one_ : nullptr;
    // Numbers other than 0 and 1, and a ninth copy of either, are ignored.
    if (copies == nullptr || copies->size() >= kMaxRecordCopies)
        return;
    copies->push_back(DeepNtfsRecordCopy{sector, std::vector<std::uint8_t>(record1024, record1024 + 1024)});
}

void DeepNtfsTable::VoteClusterShift(unsigned shift)
{
    // Shifts of 8 or more cast no vote.
    if (shift < votes_.size())
        ++votes_[shift];
}

std::int64_t DeepNtfsTable::FirstRowOfNumber(std::uint32_t number) const
{
    const std::uint32_t* row = firstRow_.Find(number);
    return row ? static_cast<std::int64_t>(*row) : -1;
}

void DeepNtfsTable::Clear()
{
    files_.clear();
    entries_.clear();
    firstRow_.Clear();
    zero_.clear();
    one_.clear();
    votes_ = {};
    indexBlocks_ = 0;
}

}  // namespace torvane
