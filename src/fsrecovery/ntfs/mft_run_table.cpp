#include "fsrecovery/ntfs/mft_run_table.h"

#include "fsrecovery/ntfs/ntfs_attribute_list.h"
#include "fsrecovery/ntfs/ntfs_data_runs.h"
#include "fsrecovery/ntfs/ntfs_record.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace torvane {

void MftRunTable::Clear()
{
    extents_.clear();
    ends_.clear();
}

bool MftRunTable::AppendMftExtent(std::uint64_t startSector, std::uint64_t sectors, bool sparse)
{
    if (sectors == 0 || extents_.size() >= kMaxExtents)
        return false;
    const std::uint64_t before = TotalSectors();
    if (sectors > ~std::uint64_t(0) - before)
        return false;
    extents_.push_back({sparse ? 0 : startSector, sectors, sparse});
    ends_.push_back(before + sectors);
    return true;
}

std::uint64_t MftRunTable::MftRecordToSector(std::uint64_t record) const
{
    if (record > (~std::uint64_t(0)) / 2)
        return 0;
    const std::uint64_t offset = record * 2;
    // The first extent whose end lies beyond the offset holds it.
    auto it = std::upper_bound(ends_.begin(), ends_.end(), offset);
    if (it == ends_.end())
        return 0;
    const std::size_t i = static_cast<std::size_t>(it - ends_.begin());
    const std::uint64_t before = i == 0 ? 0 : ends_[i - 1];
    const MftExtent& e = extents_[i];
    if (e.sparse)
        return 0;
    return e.startSector + (offset - before);
}

bool MftRunTable::MftRecordSectors(std::uint64_t record, std::uint64_t& first, std::uint64_t& second) const
{
    if (record > (~std::uint64_t(0)) / 2 - 1)
        return false;
    auto sectorAt = [this](std::uint64_t offset, std::uint64_t& out) {
        auto it = std::upper_bound(ends_.begin(), ends_.end(), offset);
        if (it == ends_.end())
            return false;
        const std::size_t i = static_cast<std::size_t>(it - ends_.begin());
        const std::uint64_t before = i == 0 ? 0 : ends_[i - 1];
        if (extents_[i].sparse)
            return false;
        out = extents_[i].startSector + (offset - before);
        return true;
    };
    return sectorAt(record * 2, first) && sectorAt(record * 2 + 1, second);
}

MftRecordRead ReadMftRecordByNumber(const NtfsVolume& volume, const MftRunTable& table, std::uint64_t record,
                                    std::uint8_t* buffer, std::uint32_t* tornSectors)
{
    if (tornSectors)
        *tornSectors = 0;
    std::uint64_t first = 0, second = 0;
    if (!table.MftRecordSectors(record, first, second))
        return MftRecordRead::ReadFailed;
    if (second == first + 1)
        return ReadMftRecord(volume, first, buffer, tornSectors);
    // A record cut in two by the end of an extent.
    if (ReadSectorsOrZeros(volume, first, 1, buffer) != 0 || ReadSectorsOrZeros(volume, second, 1, buffer + kSectorSize) != 0)
        return MftRecordRead::ReadFailed;
    return CheckMftRecord(buffer, tornSectors);
}

std::optional<std::uint64_t> MftRunTable::SectorToMftRecord(std::uint64_t sector) const
{
    std::uint64_t before = 0;
    for (const MftExtent& e : extents_) {
        if (!e.sparse && sector >= e.startSector && sector - e.startSector < e.sectors) {
            const std::uint64_t offset = before + (sector - e.startSector);
            if (offset % 2 == 0)
                return offset / 2;
            return std::nullopt;
        }
        before += e.sectors;
    }
    return std::nullopt;
}

namespace {

struct DataPiece {
    std::uint64_t firstVcn = 0;
    RunList runs;
};

// Appends the runs of one $DATA piece; false when the table must end here.
bool AppendRuns(const NtfsVolume& volume, const RunList& runs, std::uint64_t& nextVcn, MftRunTable& table)
{
    const std::uint64_t limit = volume.LimitSector();
    for (const DataRun& run : runs.runs) {
        if (run.vcn != nextVcn)
            return false;  // a gap or an overlap: later records would be misplaced
        if (run.length > ~std::uint64_t(0) / volume.sectorsPerCluster)
            return false;
        const std::uint64_t sectors = run.length * volume.sectorsPerCluster;
        if (run.sparse) {
            if (!table.AppendMftExtent(0, sectors, true))
                return false;
        } else {
            std::uint64_t start = 0;
            if (!volume.ClusterToSector(run.lcn, start))
                return false;
            // A run reaching past the volume keeps what lies inside it.
            const std::uint64_t inside = std::min(sectors, limit - start);
            if (!table.AppendMftExtent(start, inside, false) || inside != sectors)
                return false;
        }
        nextVcn = run.vcn + run.length;
    }
    return runs.status == RunListStatus::Complete;
}

// The table that record 0 (read and fixed up, in `base`) gives. `expectedSectors`
// gets the size of the $MFT its first $DATA piece states (0: not stated).
MftRunTable TableFromRecordZero(const NtfsVolume& volume, const std::uint8_t* base, std::uint64_t mftStartSector,
                                MftRunTableReport& rep, std::uint64_t& expectedSectors)
{
    MftRunTable table;
    expectedSectors = 0;
    NtfsBytes record(base, kMftRecordSize);

    std::optional<NtfsAttribute> data = FindNtfsAttribute(record, kNtfsAttrData, true);
    std::optional<NtfsAttribute> list = FindNtfsAttribute(record, kNtfsAttrAttributeList, false);

    std::uint64_t nextVcn = 0;
    if (data && data->nonResident && data->firstVcn == 0) {
        expectedSectors = data->allocatedSize / kSectorSize;
        RunList runs = DecodeRunList(record, *data);
        if (!AppendRuns(volume, runs, nextVcn, table)) {
            rep.incomplete = true;
            return table;
        }
    }
    if (!list)
        return table;

    // The later pieces of $DATA live in extension records that the list names.
    std::vector<std::uint8_t> listValue;
    std::vector<NtfsAttributeListEntry> entries;
    if (!ReadAttributeListValue(volume, record, *list, listValue) ||
        !ParseAttributeList(NtfsBytes(listValue.data(), listValue.size()), entries))
        rep.incomplete = true;
    std::vector<NtfsAttributeListEntry> pieces;
    for (const NtfsAttributeListEntry& e : entries)
        if (e.type == kNtfsAttrData && e.nameLength == 0 && MftReferenceRecord(e.recordReference) != 0)
            pieces.push_back(e);
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const auto& a, const auto& b) { return a.firstVcn < b.firstVcn; });

    // Every piece taken moves nextVcn forward and a piece below it is passed
    // over, so entries that name a piece again (a looping list) cost nothing;
    // the reads are bounded all the same.
    std::size_t reads = 0;
    std::array<std::uint8_t, kMftRecordSize> ext{};
    for (const NtfsAttributeListEntry& piece : pieces) {
        if (piece.firstVcn < nextVcn)
            continue;  // already covered (a duplicate entry)
        const std::uint64_t number = MftReferenceRecord(piece.recordReference);
        // An extension record is read through the extents found so far; one
        // that lies beyond them, or comes round again, ends the table.
        // (With no extent yet, the record is taken to lie in the $MFT's first
        // clusters, where the boot sector says the $MFT begins.)
        if (number > (std::uint64_t(1) << 40) || ++reads > 4096) {
            rep.incomplete = true;
            break;
        }
        const MftRecordRead extRead = table.Empty() ? ReadMftRecord(volume, mftStartSector + 2 * number, ext.data())
                                                    : ReadMftRecordByNumber(volume, table, number, ext.data());
        if (extRead != MftRecordRead::Ok) {
            rep.incomplete = true;
            break;
        }
        NtfsBytes extRecord(ext.data(), ext.size());
        NtfsRecordHeader header;
        ReadNtfsRecordHeader(extRecord, header);
        const std::uint16_t wantSequence = MftReferenceSequence(piece.recordReference);
        if (wantSequence != 0 && header.sequenceNumber != 0 && wantSequence != header.sequenceNumber) {
            rep.incomplete = true;
            break;
        }
        std::optional<NtfsAttribute> found;
        NtfsAttributeCursor cursor(extRecord);
        NtfsAttribute attr;
        while (cursor.Next(attr)) {
            if (attr.type == kNtfsAttrData && !attr.IsNamed() && attr.nonResident && attr.firstVcn == piece.firstVcn) {
                found = attr;
                break;
            }
        }
        if (!found) {
            rep.incomplete = true;
            break;
        }
        rep.attributeListFollowed = true;
        ++rep.extensionRecords;
        if (!AppendRuns(volume, DecodeRunList(extRecord, *found), nextVcn, table)) {
            rep.incomplete = true;
            break;
        }
    }
    return table;
}

}  // namespace

MftRunTable BuildMftRunTable(const NtfsVolume& volume, std::uint64_t mftStartSector,
                             std::uint64_t mftMirrStartSector, MftRunTableReport* report)
{
    MftRunTableReport local;
    MftRunTableReport& rep = report ? *report : local;
    rep = {};
    MftRunTable table;
    if (volume.device == nullptr || volume.sectorsPerCluster == 0)
        return table;

    std::array<std::uint8_t, kMftRecordSize> base{};
    std::uint64_t expected = 0;
    const MftRecordRead read = ReadMftRecord(volume, mftStartSector, base.data());
    if (read == MftRecordRead::Ok)
        table = TableFromRecordZero(volume, base.data(), mftStartSector, rep, expected);
    // Record 0 unreadable, or its runs damaged (malformed, or ending before
    // the size of the $MFT they state): the copy in $MFTMirr stands in when
    // it reaches further.
    const bool wanting = read != MftRecordRead::Ok || rep.incomplete || table.Empty() || table.TotalSectors() < expected;
    if (wanting && mftMirrStartSector != 0 &&
        ReadMftRecord(volume, mftMirrStartSector, base.data()) == MftRecordRead::Ok) {
        MftRunTableReport mirrorReport;
        std::uint64_t mirrorExpected = 0;
        MftRunTable fromMirror = TableFromRecordZero(volume, base.data(), mftStartSector, mirrorReport, mirrorExpected);
        if (fromMirror.TotalSectors() > table.TotalSectors()) {
            table = std::move(fromMirror);
            rep = mirrorReport;
            rep.recordZeroFromMirror = true;
        }
    }
    return table;
}

MftRunTable MftTableFromContiguousRecords(const NtfsVolume& volume, std::uint64_t mftStartSector)
{
    MftRunTable table;
    const std::uint64_t limit = volume.LimitSector();
    if (volume.device == nullptr || mftStartSector >= limit)
        return table;
    constexpr std::uint32_t kBlock = 64;  // records per read
    std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlock) * kMftRecordSize);
    const std::uint64_t slots = (limit - mftStartSector) / kMftRecordSectors;
    std::uint64_t ownSlots = 0;     // one past the last record found in its own slot
    bool any = false;
    for (std::uint64_t slot = 0; slot < slots;) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlock, slots - slot));
        ReadSectorsOrZeros(volume, mftStartSector + slot * kMftRecordSectors, n * kMftRecordSectors, block.data());
        bool ended = false;
        for (std::uint32_t i = 0; i < n; ++i) {
            const NtfsBytes record(block.data() + static_cast<std::size_t>(i) * kMftRecordSize, kMftRecordSize);
            if (!HasFileSignature(record))
                continue;
            NtfsRecordHeader header;
            // Records older than NTFS 3.1 keep their update sequence where
            // the number would be: they tell nothing.
            if (!ReadNtfsRecordHeader(record, header) || header.updateSequenceOffset < kNtfsRecordHeaderSize)
                continue;
            // Number 0 away from slot 0: a record formatted without its
            // number (mkntfs's reserved records 16 to 23): it tells nothing.
            if (header.recordNumber == 0 && slot + i != 0)
                continue;
            // A record of another place (the $MFT's extent ended before it),
            // or one after too long a gap: the run ends.
            if (header.recordNumber != slot + i || slot + i - ownSlots >= kContiguousGapRecords) {
                ended = true;
                break;
            }
            any = true;
            ownSlots = slot + i + 1;
        }
        slot += n;
        if (ended || slot - ownSlots >= kContiguousGapRecords)
            break;
    }
    if (any)
        table.AppendMftExtent(mftStartSector, ownSlots * kMftRecordSectors);
    return table;
}

namespace {

// Records that lie one after the other, in sectors and in numbers.
struct RecordRun {
    std::uint64_t firstNumber = 0;
    std::uint64_t firstSector = 0;
    std::uint64_t count = 0;
    bool taken = true;

    std::uint64_t EndNumber() const { return firstNumber + count; }
    std::uint64_t NextSector() const { return firstSector + count * kMftRecordSectors; }
};

// The number a sound FILE record at `at` states, or nothing (no record, an
// update sequence that does not fit, a header older than NTFS 3.1, a record
// formatted without its number).
std::optional<std::uint64_t> OwnRecordNumber(const std::uint8_t* at, std::array<std::uint8_t, kMftRecordSize>& copy)
{
    const NtfsBytes record(at, kMftRecordSize);
    if (!HasFileSignature(record))
        return std::nullopt;
    NtfsRecordHeader header;
    if (!ReadNtfsRecordHeader(record, header) || header.updateSequenceOffset < kNtfsRecordHeaderSize ||
        header.bytesAllocated != kMftRecordSize || header.recordNumber == 0)
        return std::nullopt;
    std::copy(at, at + kMftRecordSize, copy.begin());
    if (CheckMftRecord(copy.data()) != MftRecordRead::Ok)
        return std::nullopt;
    return header.recordNumber;
}

}  // namespace

MftRunTable MftTableWithLaterPieces(const NtfsVolume& volume, std::uint64_t mftStartSector,
                                    const MftRunTable& firstPiece, std::uint64_t mirrorStart,
                                    const MftPieceSearchControl& control, bool* stopped, bool* foreignMft)
{
    constexpr std::uint64_t kFirstUserRecord = 16;
    constexpr std::uint64_t kMirrorRecords = 4;
    if (stopped)
        *stopped = false;
    if (foreignMft)
        *foreignMft = false;
    const std::uint32_t spc = volume.sectorsPerCluster;
    const std::uint64_t limit = volume.LimitSector();
    if (volume.device == nullptr || spc == 0 || firstPiece.Count() != 1 || volume.cluster0Sector >= limit)
        return firstPiece;
    const std::uint64_t ownEnd = firstPiece.RecordCount();  // numbers the first piece holds
    const std::uint64_t pieceStart = mftStartSector;
    const std::uint64_t pieceEnd = mftStartSector + firstPiece.TotalSectors();
    // A record lies at an even sector offset from cluster 0 unless a cluster
    // is one sector (then a record may begin in any one).
    const std::uint64_t step = spc == 1 ? 1 : 2;

    constexpr std::uint32_t kBlockSectors = 2048;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlockSectors) * kSectorSize);
    std::array<std::uint8_t, kMftRecordSize> copy{};
    std::vector<RecordRun> runs;
    std::optional<RecordRun> open;
    auto close = [&] {
        if (open)
            runs.push_back(*open);
        open.reset();
        return runs.size() <= kMaxLaterPieceRuns;
    };

    std::uint64_t pos = volume.cluster0Sector;
    while (pos + kMftRecordSectors <= limit) {
        if (control.stop && control.stop()) {
            if (stopped)
                *stopped = true;
            return firstPiece;
        }
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlockSectors, limit - pos));
        ReadSectorsOrZeros(volume, pos, n, block.data());
        std::uint64_t at = pos;
        for (; at + kMftRecordSectors <= pos + n; at += step) {
            if (at >= pieceStart && at < pieceEnd)
                continue;
            std::optional<std::uint64_t> number =
                OwnRecordNumber(block.data() + static_cast<std::size_t>(at - pos) * kSectorSize, copy);
            // A system file's record away from the first piece: the head of
            // another $MFT. Records 1 to 3 are also in $MFTMirr: they count
            // only away from it, and only when it is known where it lies.
            const bool inMirror = at >= mirrorStart && at < mirrorStart + kMirrorRecords * kMftRecordSectors;
            if (number && *number < kFirstUserRecord &&
                (*number >= kMirrorRecords || (mirrorStart != 0 && !inMirror))) {
                if (foreignMft)
                    *foreignMft = true;
                return firstPiece;
            }
            if (open && at >= open->NextSector()) {
                if (number && at == open->NextSector() && *number == open->EndNumber()) {
                    ++open->count;
                    continue;
                }
                if (!close())
                    return firstPiece;
            }
            if (number && !open)
                open = RecordRun{*number, at, 1, true};
        }
        pos = at;
        if (control.progress)
            control.progress(pos - volume.cluster0Sector, limit - volume.cluster0Sector);
    }
    if (!close())
        return firstPiece;

    // Every run that reaches past the first piece's numbers claims them; two
    // claims of one number leave both runs out.
    std::vector<RecordRun*> claims;
    for (RecordRun& r : runs) {
        if (r.EndNumber() <= ownEnd)
            continue;
        // Another copy of the first piece's records: not the $MFT's.
        if (r.firstNumber < ownEnd)
            r.taken = false;
        // A record's place in its cluster is fixed by its number.
        if (spc > 2 && (r.firstSector - volume.cluster0Sector) % spc != (r.firstNumber * kMftRecordSectors) % spc)
            r.taken = false;
        claims.push_back(&r);
    }
    std::sort(claims.begin(), claims.end(), [](const RecordRun* a, const RecordRun* b) {
        return a->firstNumber != b->firstNumber ? a->firstNumber < b->firstNumber : a->firstSector < b->firstSector;
    });
    RecordRun* holder = nullptr;  // the claim reaching furthest so far
    for (RecordRun* r : claims) {
        if (holder && r->firstNumber < holder->EndNumber()) {
            r->taken = false;
            holder->taken = false;
        }
        if (!holder || r->EndNumber() > holder->EndNumber())
            holder = r;
    }

    MftRunTable table = firstPiece;
    std::uint64_t next = ownEnd;
    for (const RecordRun* r : claims) {
        if (!r->taken)
            continue;
        if (r->firstNumber > next && !table.AppendMftExtent(0, (r->firstNumber - next) * kMftRecordSectors, true))
            break;
        if (!table.AppendMftExtent(r->firstSector, r->count * kMftRecordSectors))
            break;
        next = r->EndNumber();
    }
    // A table ending in a hole (its last piece refused) ends before it.
    if (!table.Empty() && table.Extents().back().sparse) {
        MftRunTable trimmed;
        for (std::size_t i = 0; i + 1 < table.Count(); ++i)
            trimmed.AppendMftExtent(table.Extents()[i].startSector, table.Extents()[i].sectors, table.Extents()[i].sparse);
        return trimmed;
    }
    return table;
}

MftRunTable BuildBasicMftRunTable(const NtfsVolume& volume, std::uint64_t mftStartSector,
                                  std::uint64_t mftMirrStartSector, MftRunTableReport* report,
                                  const MftPieceSearchControl& control)
{
    MftRunTableReport local;
    MftRunTableReport& rep = report ? *report : local;
    MftRunTable table = BuildMftRunTable(volume, mftStartSector, mftMirrStartSector, &rep);
    if (!table.Empty() || mftStartSector == 0 || volume.sectorsPerCluster == 0)
        return table;
    table = MftTableFromContiguousRecords(volume, mftStartSector);
    if (!table.Empty()) {
        rep.contiguousAssumed = true;
        rep.contiguousRecords = table.RecordCount();
        table = MftTableWithLaterPieces(volume, mftStartSector, table, mftMirrStartSector, control,
                                        &rep.laterPiecesStopped, &rep.foreignMft);
        for (std::size_t i = 1; i < table.Count(); ++i)
            if (!table.Extents()[i].sparse) {
                ++rep.laterPieces;
                rep.laterPieceRecords += table.Extents()[i].sectors / kMftRecordSectors;
            }
    }
    return table;
}

std::string MftAssumptionText(const MftRunTableReport& report, std::uint64_t mftStartSector,
                              std::uint64_t cluster0Sector, std::uint32_t sectorsPerCluster)
{
    if (!report.contiguousAssumed)
        return {};
    char text[1024];
    const unsigned long long cluster =
        sectorsPerCluster != 0 && mftStartSector >= cluster0Sector ? (mftStartSector - cluster0Sector) / sectorsPerCluster
                                                                   : 0ull;
    if (report.laterPieces == 0) {
        std::snprintf(text, sizeof text,
                      "Record 0 of the $MFT could be read neither in the $MFT nor in $MFTMirr, so where the $MFT lies "
                      "is not known. The $MFT was taken to be the %llu records that lie one after the other from "
                      "cluster %llu (sector %llu), where the boot sector puts it, each in the place of its own number. "
                      "Files and folders whose records lie in other pieces of a fragmented $MFT are missing; the Deep "
                      "Search finds them.%s",
                      static_cast<unsigned long long>(report.contiguousRecords), cluster,
                      static_cast<unsigned long long>(mftStartSector),
                      report.laterPiecesStopped ? " The search for those pieces was stopped."
                      : report.foreignMft
                          ? " Records of another $MFT lie elsewhere on the volume (a volume image kept on it, or an "
                            "earlier format), so the records found elsewhere could not be told from its own and no "
                            "other piece was taken."
                          : "");
        return text;
    }
    std::snprintf(text, sizeof text,
                  "Record 0 of the $MFT could be read neither in the $MFT nor in $MFTMirr, so where the $MFT lies "
                  "is not known. The $MFT was taken to be the %llu records that lie one after the other from "
                  "cluster %llu (sector %llu), where the boot sector puts it, each in the place of its own number, "
                  "and %llu pieces of %llu records elsewhere on the volume whose records lie one after the other "
                  "by their own numbers, no other record claiming those numbers. Files and folders whose records "
                  "lie in pieces that could not be told apart from other copies are missing; the Deep Search "
                  "finds them.",
                  static_cast<unsigned long long>(report.contiguousRecords), cluster,
                  static_cast<unsigned long long>(mftStartSector), static_cast<unsigned long long>(report.laterPieces),
                  static_cast<unsigned long long>(report.laterPieceRecords));
    return text;
}

}  // namespace torvane
