/*
 * Collects the unnamed $DATA of an MFT record into one stream description and copies that stream
 * to a sink. GatherNtfsDataStream either takes a resident value as it is, or decodes the run lists
 * of the record's non-resident pieces and of those in the extension records its $ATTRIBUTE_LIST
 * names. MergePieces joins these by VCN and notes gaps and overlaps in piecesMissing.
 * ReadNtfsDataStream walks the merged runs through StreamReader in chunks or compression units,
 * decompresses LZNT1 units, zeroes what lies past the initialized size, and reports progress and
 * an outcome. ReadNtfsFileData chains gathering and reading, and NtfsRecordDataSize gathers only
 * to learn a size.
 */
#include "fsrecovery/ntfs/ntfs_file_reader.h"

#include "fsrecovery/ntfs/lznt1.h"
#include "fsrecovery/ntfs/ntfs_attribute_list.h"
#include "fsrecovery/ntfs/ntfs_record.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace torvane {
namespace {

// Caps how many distinct extension records one list can make the gatherer read; entries beyond the
// cap count as missing pieces.
constexpr std::size_t kMaxExtensionRecords = 4096;
// The largest compression unit that gets decompressed; a stream with a larger unit is copied raw
// in ordinary chunks.
constexpr std::uint64_t kMaxUnitBytes = 4u << 20;

// One non-resident unnamed $DATA attribute header with its decoded runs, taken from the base
// record or from an extension record.
struct Piece {
    NtfsAttribute attr;
    RunList runs;
};

// Takes the runs of every piece into one list by VCN; a piece whose runs
// overlap what is already there is dropped.
void MergePieces(std::vector<Piece>& pieces, NtfsDataStream& s)
{
    // The stable sort keeps pieces with equal first VCNs in the order they were found. The earlier
    // one is merged first, and a later one whose runs start before the end already reached is
    // dropped.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.attr.firstVcn < b.attr.firstVcn; });
    // next is the first VCN past the runs merged so far. For example, after runs covering VCN 0 to
    // 9, a piece starting at VCN 12 leaves VCNs 10 and 11 uncovered and sets piecesMissing, while
    // a piece starting at VCN 8 overlaps and is skipped.
    std::uint64_t next = 0;
    for (const Piece& p : pieces) {
        // A run list that was not fully decoded still contributes the runs it has, but the stream
        // is flagged as having missing pieces.
        if (p.runs.status != RunListStatus::Complete)
            s.piecesMissing = true;
        if (p.runs.runs.empty())
            continue;
        if (p.runs.runs.front().vcn < next) {
            s.piecesMissing = true;
            continue;
        }
        if (p.runs.runs.front().vcn > next)
            s.piecesMissing = true;  // a gap: an earlier piece is missing
        s.runs.insert(s.runs.end(), p.runs.runs.begin(), p.runs.runs.end());
        next = s.runs.back().vcn + s.runs.back().length;
    }
}

}  // namespace

std::size_t NtfsCopyChunkBytes(std::uint64_t size)
{
    // Rounds the size up to whole sectors. Above 128 sectors the copy uses 64-sector chunks, and
    // at 128 or fewer it uses 8-sector chunks; one byte past 128 sectors already rounds up to 129
    // and gets the larger chunks.
    const std::uint64_t sectors = size / kSectorSize + (size % kSectorSize ? 1 : 0);
    return sectors > 128 ? 64 * kSectorSize : 8 * kSectorSize;
}

bool NtfsAttributeInTornSector(const NtfsAttribute& attribute, std::uint32_t tornSectors)
{
    // tornSectors is a bitmask with bit s standing for sector s of the record. The attribute's
    // byte range, clipped to the record's size, is tested for overlap against the byte range of
    // each torn sector.
    if (tornSectors == 0)
        return false;
    const std::uint64_t first = attribute.offset;
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(attribute.offset) + attribute.length, kMftRecordSize);
    for (std::uint32_t s = 0; s < kMftRecordSectors; ++s)
        if (((tornSectors >> s) & 1u) != 0 && first < (s + 1) * std::uint64_t(kSectorSize) &&
            end > s * std::uint64_t(kSectorSize))
            return true;
    return false;
}

bool ReadNtfsExtensionRecord(const NtfsVolume& volume, const MftRunTable& mft, std::uint64_t baseNumber,
                             std::uint64_t reference, std::uint8_t* buffer, std::uint32_t* tornSectors)
{
    // The record number is taken out of the list's reference, and any read outcome other than Ok
    // rejects the extension record.
    if (ReadMftRecordByNumber(volume, mft, MftReferenceRecord(reference), buffer, tornSectors) != MftRecordRead::Ok)
        return false;
    NtfsRecordHeader header;
    if (!ReadNtfsRecordHeader(NtfsBytes(buffer, kMftRecordSize), header))
        return false;
    // The extension must still belong to this file: it names this record as
    // its base, and it is the generation the list names.
    const std::uint16_t wantSequence = MftReferenceSequence(reference);
    // A zero sequence in the reference means there is no generation to check, so then only the
    // link to the base record has to match.
    return MftReferenceRecord(header.baseRecordReference) == baseNumber &&
           (wantSequence == 0 || header.sequenceNumber == wantSequence);
}

NtfsDataStream GatherNtfsDataStream(const NtfsVolume& volume, NtfsBytes record, const MftRunTable* mft,
                                    std::uint64_t recordNumber, std::uint32_t tornSectors)
{
    NtfsDataStream s;
    NtfsRecordHeader header;
    if (!ReadNtfsRecordHeader(record, header))
        return s;
    // A recordNumber of ~0 means the caller does not know the record's position, so the number in
    // its header is used. List entries pointing at this number are skipped as pieces the record
    // already holds.
    const std::uint64_t own = recordNumber != ~std::uint64_t(0) ? recordNumber : header.recordNumber;

    std::vector<Piece> pieces;
    std::optional<NtfsAttribute> list;
    NtfsAttributeCursor cursor(record);
    NtfsAttribute attr;
    while (cursor.Next(attr)) {
        // Only the first $ATTRIBUTE_LIST of the record is used.
        if (attr.type == kNtfsAttrAttributeList && !list) {
            list = attr;
        } else if (attr.type == kNtfsAttrData && !attr.IsNamed()) {
            // A resident unnamed $DATA is the whole stream: its value is copied and the function
            // returns at once, without processing any list or other piece.
            if (!attr.nonResident) {
                NtfsBytes value = attr.Value(record);
                s.found = true;
                s.resident = true;
                s.residentValue.assign(value.data(), value.data() + value.size());
                s.dataSize = s.initializedSize = value.size();
                s.flags = attr.flags;
                s.sizeKnown = true;
                return s;
            }
            // The run list is decoded here, but the sizes are read later, and only from the piece
            // starting at VCN 0.
            pieces.push_back({attr, DecodeRunList(record, attr)});
        }
    }

    bool listNamesData = false;
    if (list) {
        std::vector<std::uint8_t> value;
        std::vector<NtfsAttributeListEntry> entries;
        bool listRead = true;
        if (!ReadAttributeListValue(volume, record, *list, value) ||
            !ParseAttributeList(NtfsBytes(value.data(), value.size()), entries)) {
            s.piecesMissing = true;
            listRead = false;
        }
        // A list that could not be read is assumed to name data, so a list lying in a torn sector
        // is still reported.
        bool namesData = !listRead;
        for (const NtfsAttributeListEntry& e : entries)
            namesData = namesData || (e.type == kNtfsAttrData && e.nameLength == 0);
        if (namesData && NtfsAttributeInTornSector(*list, tornSectors))
            s.listInTornSector = true;
        std::set<std::uint64_t> visited;
        std::array<std::uint8_t, kMftRecordSize> ext{};
        for (const NtfsAttributeListEntry& e : entries) {
            if (e.type != kNtfsAttrData || e.nameLength != 0)
                continue;
            listNamesData = true;
            const std::uint64_t number = MftReferenceRecord(e.recordReference);
            if (number == own)
                continue;  // held by the record itself
            // Several pieces may share an extension record: each record is
            // read once, and a list naming a record again cannot loop.
            if (!visited.insert(number).second)
                continue;
            // Without a run table no extension record can be located, so each such entry only
            // marks piecesMissing.
            if (mft == nullptr || visited.size() > kMaxExtensionRecords) {
                s.piecesMissing = true;
                continue;
            }
            std::uint32_t torn = 0;
            if (!ReadNtfsExtensionRecord(volume, *mft, own, e.recordReference, ext.data(), &torn)) {
                s.piecesMissing = true;
                continue;
            }
            NtfsBytes extRecord(ext.data(), ext.size());
            NtfsAttributeCursor extCursor(extRecord);
            bool any = false;
            while (extCursor.Next(attr)) {
                // Only non-resident pieces are taken from extension records; a resident $DATA
                // found there is ignored.
                if (attr.type == kNtfsAttrData && !attr.IsNamed() && attr.nonResident) {
                    pieces.push_back({attr, DecodeRunList(extRecord, attr)});
                    any = true;
                    if (NtfsAttributeInTornSector(attr, torn))
                        s.pieceInTornSector = true;
                }
            }
            // attributeListFollowed is set once any extension record gives a piece, and an
            // extension record that gives none counts as a missing piece.
            if (any)
                s.attributeListFollowed = true;
            else
                s.piecesMissing = true;
        }
    }

    if (pieces.empty()) {
        // The list says the file has data, but no piece of it could be had.
        if (listNamesData) {
            s.found = true;
            s.piecesMissing = true;
        }
        return s;
    }
    s.found = true;
    // Sizes, flags and the compression unit come only from the piece starting at VCN 0; without
    // that piece the runs are still merged, but sizeKnown stays false.
    auto first = std::find_if(pieces.begin(), pieces.end(), [](const Piece& p) { return p.attr.firstVcn == 0; });
    if (first != pieces.end()) {
        s.dataSize = first->attr.dataSize;
        // A recorded initialized size larger than the data size is clamped down to the data size.
        s.initializedSize = std::min(first->attr.initializedSize, first->attr.dataSize);
        s.flags = first->attr.flags;
        s.compressionUnit = first->attr.compressionUnit;
        s.sizeKnown = true;
    } else {
        s.piecesMissing = true;  // the sizes live in the first piece
    }
    MergePieces(pieces, s);
    return s;
}

std::optional<std::uint64_t> NtfsRecordDataSize(const NtfsVolume& volume, NtfsBytes record, const MftRunTable* mft,
                                                std::uint64_t recordNumber, const std::string& name)
{
    std::optional<NtfsAttribute> data = FindNtfsAttribute(record, kNtfsAttrData);
    // The stream is gathered only when the record has a list and either has no $DATA or has a
    // non-resident one that does not start at VCN 0, which means the sized first piece sits
    // elsewhere. Otherwise, or when gathering gives no size, GetNtfsDataSize reads the size from
    // the record, and a record with no $DATA at all gives empty.
    if ((!data || (data->nonResident && data->firstVcn != 0)) && mft != nullptr &&
        FindNtfsAttribute(record, kNtfsAttrAttributeList)) {
        const NtfsDataStream stream = GatherNtfsDataStream(volume, record, mft, recordNumber);
        if (stream.found && stream.sizeKnown)
            return stream.dataSize;
    }
    if (!data)
        return std::nullopt;
    return GetNtfsDataSize(record, name);
}

namespace {

// Reads the data stream sector by sector range, following the runs.
class StreamReader {
public:
    StreamReader(const NtfsVolume& volume, const NtfsDataStream& stream, NtfsReadReport& report)
        : volume_(volume), stream_(stream), report_(report), spc_(volume.sectorsPerCluster)
    {
    }

    // Fills `count` sectors of the stream from stream sector `first`. Returns
    // false when some of them lie where no run is known.
    bool ReadSectors(std::uint64_t first, std::uint64_t count, std::uint8_t* out)
    {
        bool allKnown = true;
        while (count > 0) {
            // Stream sectors map to VCNs through spc_: with 8 sectors per cluster, stream sector
            // 20 lies in VCN 2.
            const std::uint64_t vcn = first / spc_;
            const DataRun* run = FindRun(vcn);
            std::uint64_t take = 0;
            if (run == nullptr) {
                // Up to the next known run, or everything that is asked.
                const DataRun* next = NextRunAfter(vcn);
                const std::uint64_t until = next ? next->vcn * spc_ : first + count;
                take = std::min(count, until - first);
                // Sectors that lie in no run are zero-filled and make the call return false.
                std::memset(out, 0, take * kSectorSize);
                allKnown = false;
            } else {
                // runEnd is measured in stream sectors, so take never goes past the run that was
                // found.
                const std::uint64_t runEnd = (run->vcn + run->length) * spc_;
                take = std::min(count, runEnd - first);
                if (run->sparse) {
                    std::memset(out, 0, take * kSectorSize);
                    report_.sparseBytes += take * kSectorSize;
                } else {
                    std::uint64_t start = 0;
                    const std::uint64_t within = first - run->vcn * spc_;
                    // An LCN that ClusterToSector rejects, or an offset that would overflow the
                    // sector number, zero-fills the range and counts it as unreadable instead of
                    // reading it.
                    if (!volume_.ClusterToSector(run->lcn, start) || within > ~std::uint64_t(0) - start) {
                        std::memset(out, 0, take * kSectorSize);
                        report_.unreadableSectors += take;
                    } else {
                        // The result of ReadSectorsOrZeros is added to the count of unreadable
                        // sectors.
                        report_.unreadableSectors +=
                            ReadSectorsOrZeros(volume_, start + within, static_cast<std::uint32_t>(take), out);
                    }
                }
            }
            out += take * kSectorSize;
            first += take;
            count -= take;
        }
        return allKnown;
    }

    // True when every cluster of [vcn, vcn + n) is allocated; counts the
    // allocated and the unknown clusters.
    void Classify(std::uint64_t vcn, std::uint64_t n, std::uint64_t& allocated, std::uint64_t& unknown)
    {
        // Sparse clusters count in neither total, so n minus allocated minus unknown is the sparse
        // part. For example, a 16-cluster unit with 5 allocated and 11 sparse clusters gives
        // allocated 5 and unknown 0.
        allocated = unknown = 0;
        const std::uint64_t end = vcn + n;
        while (vcn < end) {
            const DataRun* run = FindRun(vcn);
            if (run == nullptr) {
                const DataRun* next = NextRunAfter(vcn);
                const std::uint64_t until = next ? std::min(end, next->vcn) : end;
                unknown += until - vcn;
                vcn = until;
                continue;
            }
            const std::uint64_t until = std::min(end, run->vcn + run->length);
            if (!run->sparse)
                allocated += until - vcn;
            vcn = until;
        }
    }

    // Reads the allocated clusters of [vcn, vcn + n), in order, one after the
    // other into `out`; returns the bytes read.
    std::uint64_t ReadAllocated(std::uint64_t vcn, std::uint64_t n, std::uint8_t* out)
    {
        // Sparse and unknown clusters are skipped rather than zero-filled, so the output holds
        // only the allocated clusters back to back; that is the input the LZNT1 decompressor is
        // given.
        std::uint64_t bytes = 0;
        const std::uint64_t end = vcn + n;
        while (vcn < end) {
            const DataRun* run = FindRun(vcn);
            if (run == nullptr) {
                const DataRun* next = NextRunAfter(vcn);
                vcn = next ? std::min(end, next->vcn) : end;
                continue;
            }
            const std::uint64_t until = std::min(end, run->vcn + run->length);
            if (!run->sparse) {
                ReadSectors(vcn * spc_, (until - vcn) * spc_, out + bytes);
                bytes += (until - vcn) * spc_ * kSectorSize;
            }
            vcn = until;
        }
        return bytes;
    }

    // First VCN after the last known run.
    std::uint64_t KnownEndVcn() const
    {
        // Relies on the runs being in VCN order, as MergePieces appends them.
        return stream_.runs.empty() ? 0 : stream_.runs.back().vcn + stream_.runs.back().length;
    }

private:
    const DataRun* FindRun(std::uint64_t vcn) const
    {
        const auto& runs = stream_.runs;
        // The binary search finds the first run starting after vcn, so the run just before it is
        // the only one that can contain vcn; a vcn that falls in a gap gives null.
        auto it = std::upper_bound(runs.begin(), runs.end(), vcn,
                                   [](std::uint64_t v, const DataRun& r) { return v < r.vcn; });
        if (it == runs.begin())
            return nullptr;
        --it;
        return vcn < it->vcn + it->length ? &*it : nullptr;
    }
    const DataRun* NextRunAfter(std::uint64_t vcn) const
    {
        const auto& runs = stream_.runs;
        auto it = std::upper_bound(runs.begin(), runs.end(), vcn,
                                   [](std::uint64_t v, const DataRun& r) { return v < r.vcn; });
        return it == runs.end() ? nullptr : &*it;
    }

    const NtfsVolume& volume_;
    const NtfsDataStream& stream_;
    NtfsReadReport& report_;
    std::uint64_t spc_;
};

// Zeroes the bytes of [offset, offset + n) that lie at or past the
// initialised size: NTFS has allocated them but never written them.
void ZeroUninitialised(std::uint8_t* data, std::uint64_t offset, std::uint64_t n, std::uint64_t initialized)
{
    // For example, with offset 4096, n 4096 and initialized 5000, from is 904, so buffer bytes 904
    // to 4095 are zeroed. An initialized size at or below the offset zeroes all n bytes.
    if (offset + n <= initialized)
        return;
    const std::uint64_t from = initialized > offset ? initialized - offset : 0;
    std::memset(data + from, 0, static_cast<std::size_t>(n - from));
}

}  // namespace

NtfsReadReport ReadNtfsDataStream(const NtfsVolume& volume, const NtfsDataStream& stream, std::uint64_t size,
                                  NtfsDataSink& sink, const NtfsReadControl& control)
{
    NtfsReadReport report;
    // The flags are copied before the found check, so a NoData report still carries them.
    report.resident = stream.resident;
    report.compressed = (stream.flags & kNtfsAttrFlagCompressed) != 0;
    report.encrypted = (stream.flags & kNtfsAttrFlagEncrypted) != 0;
    report.attributeListFollowed = stream.attributeListFollowed;
    report.pieceInTornSector = stream.pieceInTornSector;
    report.listInTornSector = stream.listInTornSector;
    if (!stream.found) {
        report.outcome = NtfsReadOutcome::NoData;
        return report;
    }
    // stopRequested may be empty, and then the copy never stops early.
    auto stopped = [&] { return control.stopRequested && control.stopRequested(); };

    if (stream.resident) {
        // The copy writes the smaller of the asked size and the value. Asking 100 bytes of a
        // 60-byte value writes 60 and is Incomplete; asking 40 writes 40 and is also Incomplete,
        // because the copy is shorter than the value.
        const std::uint64_t n = std::min<std::uint64_t>(size, stream.residentValue.size());
        if (n > 0 && !sink.Write(stream.residentValue.data(), static_cast<std::size_t>(n))) {
            report.outcome = NtfsReadOutcome::WriteFailed;
            return report;
        }
        report.bytesWritten = n;
        if (control.progress)
            control.progress(n);
        report.outcome = n < size || size < stream.residentValue.size() ? NtfsReadOutcome::Incomplete
                                                                        : NtfsReadOutcome::Complete;
        return report;
    }

    // With 0 or more than 128 sectors per cluster no cluster can be mapped, so nothing is read and
    // only an empty file counts as complete.
    if (volume.sectorsPerCluster == 0 || volume.sectorsPerCluster > 128) {
        report.outcome = size == 0 && stream.dataSize == 0 ? NtfsReadOutcome::Complete : NtfsReadOutcome::Incomplete;
        return report;
    }
    const std::uint64_t clusterBytes = std::uint64_t(volume.sectorsPerCluster) * kSectorSize;
    // Capping at the data size means bytes past the stream's end are never read. A larger asked
    // size then leaves bytesWritten short of size, which the final check reports as Incomplete.
    const std::uint64_t total = std::min(size, stream.dataSize);
    StreamReader reader(volume, stream, report);
    // This is the byte end of the known runs, saturated at ~0 when the VCN times the cluster size
    // would overflow 64 bits.
    const std::uint64_t knownEnd = reader.KnownEndVcn() > ~std::uint64_t(0) / clusterBytes
                                       ? ~std::uint64_t(0)
                                       : reader.KnownEndVcn() * clusterBytes;
    bool missing = stream.piecesMissing;
    std::uint64_t offset = 0;

    const unsigned unitShift = stream.compressionUnit;
    // Only compression-unit exponents 1 to 8 whose unit fits kMaxUnitBytes are decompressed. For
    // example, 4096-byte clusters with exponent 4 give 65536-byte units, which are both the step
    // and the buffer size.
    const bool compressed = report.compressed && unitShift >= 1 && unitShift <= 8 &&
                            (clusterBytes << unitShift) <= kMaxUnitBytes;
    const std::uint64_t step = compressed ? clusterBytes << unitShift : NtfsCopyChunkBytes(size);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(step));
    // The packed buffer, which holds a unit's allocated clusters for the decompressor, is
    // allocated only when compressed units are read.
    std::vector<std::uint8_t> packed(compressed ? static_cast<std::size_t>(step) : 0);

    while (offset < total) {
        if (stopped()) {
            report.outcome = NtfsReadOutcome::Stopped;
            return report;
        }
        // Once the offset reaches the end of the known runs there is nothing more to read: the
        // loop ends and the copy is reported as Incomplete.
        if (offset >= knownEnd) {
            missing = true;  // the runs end before the size: stop at what exists
            break;
        }
        std::uint64_t n = std::min(step, total - offset);
        if (!compressed && knownEnd - offset < n) {
            n = knownEnd - offset;  // the last known bytes, then stop
            missing = true;
        }
        if (!compressed) {
            const std::uint64_t sectors = (n + kSectorSize - 1) / kSectorSize;
            // Rounding up to whole sectors still fits the buffer because step is a whole number of
            // sectors. ReadSectors returns false when any sector has no run.
            if (!reader.ReadSectors(offset / kSectorSize, sectors, buffer.data()))
                missing = true;
        } else {
            // The offset always sits on a unit boundary here, because every pass but the last
            // advances by one whole unit. The last unit is decoded in full even when n is smaller,
            // and only n bytes of it are written.
            const std::uint64_t unitClusters = std::uint64_t(1) << unitShift;
            const std::uint64_t vcn = offset / clusterBytes;
            std::uint64_t allocated = 0, unknown = 0;
            // Counting the unit's clusters decides its form: all allocated means stored as is,
            // none allocated means zeros, and anything in between means LZNT1 data held in the
            // allocated clusters.
            reader.Classify(vcn, unitClusters, allocated, unknown);
            if (unknown != 0)
                missing = true;
            if (allocated == unitClusters) {
                // Stored whole: compression did not pay for this unit.
                reader.ReadSectors(vcn * volume.sectorsPerCluster, unitClusters * volume.sectorsPerCluster,
                                   buffer.data());
            } else if (allocated == 0) {
                std::fill(buffer.begin(), buffer.end(), std::uint8_t(0));
                // Zeros that stand for clusters with no run are not counted as sparse, since they
                // have already marked the copy as missing.
                if (unknown == 0)
                    report.sparseBytes += n;
            } else {
                // A decompression failure counts one damaged unit, but the buffer is still written
                // as the decompressor left it, so the copy keeps its length.
                const std::uint64_t got = reader.ReadAllocated(vcn, unitClusters, packed.data());
                Lznt1Result r = DecompressLznt1(std::span<const std::uint8_t>(packed.data(), got),
                                                std::span<std::uint8_t>(buffer.data(), buffer.size()));
                if (!r.ok)
                    ++report.damagedUnits;
            }
        }
        // The zeroing runs after decompression because the initialized size is a position in the
        // uncompressed stream.
        ZeroUninitialised(buffer.data(), offset, n, stream.initializedSize);
        if (!sink.Write(buffer.data(), static_cast<std::size_t>(n))) {
            report.outcome = NtfsReadOutcome::WriteFailed;
            return report;
        }
        offset += n;
        // bytesWritten follows the offset, so the final check can see a copy that stopped short.
        report.bytesWritten = offset;
        if (control.progress)
            control.progress(offset);
    }
    // Fewer bytes than the file really has (the size asked was short of the
    // stream's data size) is no complete copy either.
    const bool cutShort = stream.sizeKnown && size < stream.dataSize;
    // Damaged units and unreadable sectors show only in their counts; they do not turn a copy that
    // covered every known byte into Incomplete.
    report.outcome =
        (missing || cutShort || report.bytesWritten < size) ? NtfsReadOutcome::Incomplete : NtfsReadOutcome::Complete;
    return report;
}

NtfsReadReport ReadNtfsFileData(const NtfsVolume& volume, NtfsBytes record, std::uint64_t size,
                                NtfsDataSink& sink, const NtfsReadControl& control, const MftRunTable* mft,
                                std::uint64_t recordNumber, std::uint32_t tornSectors)
{
    // tornSectors is used only while gathering, where it sets the report's torn-sector flags.
    NtfsDataStream stream = GatherNtfsDataStream(volume, record, mft, recordNumber, tornSectors);
    return ReadNtfsDataStream(volume, stream, size, sink, control);
}

}  // namespace torvane
