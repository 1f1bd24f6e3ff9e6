// Where the $MFT lies: its extents as sector ranges, in the $MFT's own data
// order, so that a record number can be turned into the sector that holds it.
//
// The $MFT is a file like any other: record 0 describes it, and its unnamed
// $DATA attribute's data runs say where its clusters are. When the $MFT is so
// fragmented that its runs no longer fit in record 0, record 0 carries an
// $ATTRIBUTE_LIST naming the extension records that hold the later pieces of
// the $DATA attribute; the table follows them.
//
// An MFT record is 1024 bytes, two sectors: record n begins at sector offset
// 2n within the $MFT's data.
#pragma once

#include "fsrecovery/ntfs/ntfs_volume.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torvane {

struct MftExtent {
    std::uint64_t startSector = 0;  // absolute on the device; 0 for a sparse extent
    std::uint64_t sectors = 0;
    bool sparse = false;            // clusters the $MFT does not store: no records there

    bool operator==(const MftExtent&) const = default;
};

class MftRunTable {
public:
    // Most extents a table takes; appends beyond are refused.
    static constexpr std::size_t kMaxExtents = 1u << 20;

    void Clear();
    // Appends an extent of `sectors` sectors; false when the table is full or
    // `sectors` is 0.
    bool AppendMftExtent(std::uint64_t startSector, std::uint64_t sectors, bool sparse = false);

    const std::vector<MftExtent>& Extents() const { return extents_; }
    std::size_t Count() const { return extents_.size(); }
    bool Empty() const { return extents_.empty(); }
    std::uint64_t TotalSectors() const { return ends_.empty() ? 0 : ends_.back(); }
    // Record slots the table covers (two sectors each).
    std::uint64_t RecordCount() const { return TotalSectors() / 2; }

    // The first sector of record `record`, or 0 when the table does not reach
    // it or it falls in a sparse extent. Logarithmic in the extents.
    std::uint64_t MftRecordToSector(std::uint64_t record) const;
    // Both sectors of record `record`. They follow each other unless the
    // record straddles two extents (possible with 512-byte clusters). False
    // when the table does not reach the record or a half lies in a sparse extent.
    bool MftRecordSectors(std::uint64_t record, std::uint64_t& first, std::uint64_t& second) const;
    // The record number whose first sector is `sector`, when the table holds it.
    std::optional<std::uint64_t> SectorToMftRecord(std::uint64_t sector) const;

private:
    std::vector<MftExtent> extents_;
    std::vector<std::uint64_t> ends_;  // sectors through extent i
};

// Reads record `record` through the table (both halves, wherever they lie)
// and applies the fixup, as ReadMftRecord does (`tornSectors` as there).
MftRecordRead ReadMftRecordByNumber(const NtfsVolume& volume, const MftRunTable& table, std::uint64_t record,
                                    std::uint8_t* buffer, std::uint32_t* tornSectors = nullptr);

struct MftRunTableReport {
    bool recordZeroFromMirror = false;   // record 0 came from $MFTMirr
    bool attributeListFollowed = false;  // pieces came from extension records
    std::size_t extensionRecords = 0;
    bool incomplete = false;             // a piece could not be read, or runs were malformed
    // Record 0 was usable nowhere: the table is the run of records that lie
    // one after the other from the boot sector's $MFT cluster, each in the
    // slot of its own number (MftTableFromContiguousRecords).
    bool contiguousAssumed = false;
    std::uint64_t contiguousRecords = 0;  // slots that run covers
    // Later pieces of the $MFT found on the volume by their records' own
    // numbers (MftTableWithLaterPieces), and the record slots they hold.
    std::uint64_t laterPieces = 0;
    std::uint64_t laterPieceRecords = 0;
    bool laterPiecesStopped = false;  // the search for them was stopped
    bool foreignMft = false;          // another $MFT's records were met: none taken
};

// Builds the table from record 0 of the $MFT at `mftStartSector`. When that
// record cannot be read or is not a sound FILE record, or its runs are
// malformed or end before the size of the $MFT it states, the copy in
// $MFTMirr at `mftMirrStartSector` (when not 0) stands in if its table
// reaches further. Runs that fall outside the
// volume end the table there. An empty table means the $MFT could not be
// located.
MftRunTable BuildMftRunTable(const NtfsVolume& volume, std::uint64_t mftStartSector,
                             std::uint64_t mftMirrStartSector = 0, MftRunTableReport* report = nullptr);

// Record 0 lost in the $MFT and in $MFTMirr: nothing says where the $MFT's
// extents are, but its first extent begins where the boot sector says, and
// every record there holds its own number (u32 @44, NTFS 3.1). The table is
// one extent from `mftStartSector` through the last record that lies in the
// slot of its own number; it ends before a record that names another number
// (another file's data, not the $MFT), after kContiguousGapRecords slots in a
// row without a record in its own slot, or at the volume's end. Slots without
// a record of their own (zeroed, overwritten, like record 0 itself) inside
// it are read and passed over, as the sweep does. Empty when no record lies
// in its own slot.
inline constexpr std::uint64_t kContiguousGapRecords = 256;
MftRunTable MftTableFromContiguousRecords(const NtfsVolume& volume, std::uint64_t mftStartSector);

// What may end the search for the later pieces of the $MFT (it reads the
// whole volume), and where it has got to: `progress(sectorsDone, sectorsTotal)`
// after every block read.
struct MftPieceSearchControl {
    std::function<bool()> stop;
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// The later pieces of a fragmented $MFT whose record 0 is lost everywhere.
// `firstPiece` is the run MftTableFromContiguousRecords found from
// `mftStartSector`; the rest of the volume is read once, and every FILE
// record (sound update sequence, NTFS 3.1 header) outside that run is noted
// with its own number. Records that lie one after the other in sectors and in
// numbers make a candidate piece. A piece is taken only when nothing
// contradicts it:
//  - none of its numbers lies below the end of the first piece (that would be
//    another copy of the first piece's records: $MFTMirr, an older $MFT);
//  - no other candidate claims one of its numbers (stale copies, the $MFT of
//    a volume image stored as a file): then neither is taken;
//  - its records lie where the $MFT's clusters put them: a record's offset in
//    its cluster is the one its number gives (clusters of 2 KiB and more).
// A system file's record (numbers 4 to 15; 1 to 3 too when `mirrorStart`,
// where $MFTMirr's four records lie, is known and they lie elsewhere) outside
// the first piece is the head of another $MFT (a volume image kept on this
// one, an earlier format): its records could not be told from this volume's,
// and no piece is taken (`foreignMft` set).
// The table returned is the first piece, then the pieces taken in the order of
// their numbers, numbers that no piece holds in between as sparse extents
// (nothing read there). `firstPiece` unchanged when no piece was taken, when
// the control's stop held (`stopped` then set), or when more than
// kMaxLaterPieceRuns candidates were met.
inline constexpr std::size_t kMaxLaterPieceRuns = 1u << 20;
MftRunTable MftTableWithLaterPieces(const NtfsVolume& volume, std::uint64_t mftStartSector,
                                    const MftRunTable& firstPiece, std::uint64_t mirrorStart = 0,
                                    const MftPieceSearchControl& control = {}, bool* stopped = nullptr,
                                    bool* foreignMft = nullptr);

// BuildMftRunTable for the Basic Search: when record 0 is usable nowhere,
// the $MFT is taken to be what MftTableFromContiguousRecords finds, with the
// later pieces MftTableWithLaterPieces finds (the report says so:
// contiguousAssumed, contiguousRecords, laterPieces). `control` steers the
// search for the later pieces.
MftRunTable BuildBasicMftRunTable(const NtfsVolume& volume, std::uint64_t mftStartSector,
                                  std::uint64_t mftMirrStartSector = 0, MftRunTableReport* report = nullptr,
                                  const MftPieceSearchControl& control = {});

// What the end of a Basic Search tells when its $MFT table was assumed
// (empty when it was not).
std::string MftAssumptionText(const MftRunTableReport& report, std::uint64_t mftStartSector,
                              std::uint64_t cluster0Sector, std::uint32_t sectorsPerCluster);

}  // namespace torvane
