#include "fsrecovery/ntfs/deep_ntfs_sweep.h"

#include "base/text_encoding.h"
#include "fsrecovery/ntfs/ntfs_file_name.h"
#include "fsrecovery/ntfs/ntfs_fixup.h"
#include "fsrecovery/ntfs/ntfs_record.h"
#include "fsrecovery/ntfs/ntfs_record_walk.h"
#include "fsrecovery/store/name_rules.h"
#include "platform/device.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace torvane {
namespace {

constexpr std::size_t kSector = 512;

// INDX header: "INDX", update sequence (4, 6), $LogFile LSN (8), VCN (16),
// then the index header at 24: u32 first entry offset (from 24), u32 bytes
// in use, u32 bytes allocated, flags.
// Index entry, from its start e: u64 file reference (e+0), u16 entry length
// (e+8), u16 key length (e+10), u8 flags (e+12: 1 sub-node, 2 last entry),
// and the key, a $FILE_NAME value, from e+16.
constexpr std::size_t kIndexEntryHeader = 16;
constexpr std::uint8_t kIndexEntryLast = 0x02;
constexpr std::uint32_t kFileNameDirectory = 0x10000000;

// Cluster size votes: a non-resident attribute that holds its whole run list
// (first VCN 0) was given (last VCN + 1) clusters for its allocated size.
// The votes of one record are cast once the record is taken.
struct ClusterVotes {
    // An attribute takes at least 24 bytes of the record.
    std::array<std::uint8_t, kMftRecordSize / 24 + 1> shifts{};
    std::size_t count = 0;

    // A non-resident attribute's first and last VCN and allocated size.
    void Add(std::uint64_t firstVcn, std::uint64_t lastVcn, std::uint64_t allocatedSize)
    {
        if (firstVcn != 0 || lastVcn >= (1ull << 40) || allocatedSize == 0)
            return;
        const std::uint64_t clusters = lastVcn + 1;
        if (allocatedSize % clusters != 0)
            return;
        const std::uint64_t bytes = allocatedSize / clusters;
        for (unsigned shift = 0; shift < 8; ++shift)
            if (bytes == (kSector << shift)) {
                if (count < shifts.size())
                    shifts[count++] = static_cast<std::uint8_t>(shift);
                return;
            }
    }
    void CastTo(DeepNtfsTable& table) const
    {
        for (std::size_t i = 0; i < count; ++i)
            table.VoteClusterShift(shifts[i]);
    }
};

// White space as TrimWhite drops it.
bool IsWhiteByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// TrimWhite(name) in place: most names have nothing to trim.
[[gnu::always_inline]] inline void TrimWhiteInPlace(std::string& name)
{
    if (!name.empty() && (IsWhiteByte(name.front()) || IsWhiteByte(name.back())))
        name = TrimWhite(name);
}

}  // namespace

namespace {

// The record's fields from `view` (the record with its fixup applied, or the
// bytes before the first protected ones). False when it has no header;
// `clean` tells whether the attribute walk ended at its end marker inside the
// view.
bool ReadRecordFields(NtfsBytes view, std::uint64_t sector, DeepNtfsFileRecord& out, ClusterVotes& votes,
                      bool& clean)
{
    NtfsRecordHeader header;
    if (!ReadNtfsRecordHeader(view, header))
        return false;
    out = DeepNtfsFileRecord{};
    out.sector = sector;
    out.flags = view.U8(22);
    out.sequence = header.sequenceNumber;
    out.baseReference = header.baseRecordReference;
    // The own number exists from NTFS 3.1 on, where the update sequence
    // array begins after it (at 48).
    out.hasNumber = header.updateSequenceOffset >= 48;
    out.number = out.hasNumber ? header.recordNumber : 0;
    // One walk over the attributes: the name in namespace order (the first
    // value of the best namespace), the first unnamed $DATA, the votes.
    NtfsRecordWalk walk;
    WalkNtfsRecordAttributes(view, header.firstAttributeOffset, walk,
                             [&votes](std::uint32_t, std::uint64_t firstVcn, std::uint64_t lastVcn,
                                      std::uint64_t allocatedSize) { votes.Add(firstVcn, lastVcn, allocatedSize); });
    clean = walk.clean;
    out.hasAttributeList = walk.hasAttributeList;
    // The size of the unnamed $DATA the record holds (0 for a piece from
    // further on in the file).
    if (walk.hasData)
        out.size = !walk.dataNonResident || walk.dataFirstVcn == 0 ? walk.dataSize : 0;
    if (walk.HasName()) {
        // What ParseNtfsFileNameValue reads of it, the name decoded in place.
        out.hasName = true;
        out.parent = static_cast<std::uint32_t>(walk.name.U64(0));
        out.creationTime = walk.name.U64(8);
        Utf16LeToUtf8Into(walk.NameBytes(), walk.NameUnits(), out.name);
        TrimWhiteInPlace(out.name);
    }
    // Number 0 belongs to the $MFT alone: records a format reserved but
    // never used (16 to 23) hold 0 there too.
    if (out.hasNumber && out.number == 0 && out.name != "$MFT")
        out.hasNumber = false;
    return true;
}

// Records 0 ($MFT) and 1 ($MFTMirr) of a volume: their copies tell where
// the $MFT and its mirror lie.
bool IsFirstRecordOfAnMft(const DeepNtfsFileRecord& r)
{
    return r.hasNumber && !r.IsExtension() && r.parent == 5 &&
           ((r.number == 0 && r.name == "$MFT") || (r.number == 1 && r.name == "$MFTMirr"));
}

bool IsWholeFileRecord(NtfsBytes view) { return HasFileSignature(view) && view.U16(28) == kMftRecordSize; }

}  // namespace

bool ParseDeepFileRecord(std::uint8_t* record, std::uint64_t sector, DeepNtfsFileRecord& out, DeepNtfsTable* table)
{
    NtfsBytes view(record, kMftRecordSize);
    if (!IsWholeFileRecord(view))
        return false;
    if (ApplyUpdateSequenceFixup(record, kMftRecordSize) == FixupResult::Invalid)
        return false;
    ClusterVotes votes;
    bool clean = false;
    if (!ReadRecordFields(view, sector, out, votes, clean))
        return false;
    if (table) {
        votes.CastTo(*table);
        if (IsFirstRecordOfAnMft(out))
            table->AddRecordCopy(out.number, sector, record);
    }
    return true;
}

DeepRecordParse ParseDeepFileRecordInPlace(const std::uint8_t* record, std::uint64_t sector, DeepNtfsFileRecord& out,
                                           DeepNtfsTable* table)
{
    if (!IsWholeFileRecord(NtfsBytes(record, kMftRecordSize)))
        return DeepRecordParse::Rejected;
    if (CheckUpdateSequence(record, kMftRecordSize) == FixupResult::Invalid)
        return DeepRecordParse::Rejected;
    ClusterVotes votes;
    bool clean = false;
    if (!ReadRecordFields(NtfsBytes(record, kNtfsBytesBeforeFixup), sector, out, votes, clean) || !clean ||
        (table && IsFirstRecordOfAnMft(out)))
        return DeepRecordParse::NeedsCopy;
    if (table)
        votes.CastTo(*table);
    return DeepRecordParse::Taken;
}

std::size_t DeepIndexBlockSize(const std::uint8_t* firstSector, std::size_t available)
{
    NtfsBytes view(firstSector, std::min(available, kSector));
    if (!HasIndxSignature(view) || !view.Has(32, 4))
        return 0;
    const std::uint64_t size = static_cast<std::uint64_t>(view.U32(32)) + 24;
    if (size < kSector || size > kMaxIndxBlockBytes || size % kSector != 0)
        return 0;
    return static_cast<std::size_t>(size);
}

namespace {

// ParseDeepIndexBlock with each entry filled in place: `newEntry()` gives a
// fresh entry at the end of where they go.
template <class NewEntry>
std::size_t ParseIndexBlockInto(std::uint8_t* block, std::size_t size, std::uint64_t sector, NewEntry&& newEntry)
{
    if (size < kSector || size > kMaxIndxBlockBytes || size % kSector != 0)
        return 0;
    NtfsBytes view(block, size);
    if (!HasIndxSignature(view))
        return 0;
    if (ApplyUpdateSequenceFixup(block, size) == FixupResult::Invalid)
        return 0;
    const std::uint64_t first = 24 + static_cast<std::uint64_t>(view.U32(24));
    // The first entry must show its parent inside the block, and name an
    // ordinary directory (the root, 5, or a later record).
    if (first + kIndexEntryHeader + 4 > size)
        return 0;
    const std::uint32_t firstParent = view.U32(first + kIndexEntryHeader);
    if (firstParent < 5 || firstParent == 0xFFFFFFFFu)
        return 0;

    std::size_t added = 0;
    std::uint64_t at = first;
    while (at + kIndexEntryHeader <= size) {
        const std::uint16_t length = view.U16(at + 8);
        const std::uint16_t keyLength = view.U16(at + 10);
        const std::uint8_t flags = view.U8(at + 12);
        if (length < kIndexEntryHeader || at + length > size)
            break;
        if ((flags & kIndexEntryLast) != 0)
            break;
        // The key is a $FILE_NAME value (what ParseNtfsFileNameValue
        // accepts), read where it lies.
        const NtfsBytes key = kIndexEntryHeader + static_cast<std::uint64_t>(keyLength) <= length
                                  ? view.Sub(at + kIndexEntryHeader, keyLength)
                                  : NtfsBytes();
        if (NtfsFileNameValueFits(key) && key.U8(64) != 0) {
            // The name first: an entry is appended only whole.
            std::string name;
            Utf16LeToUtf8Into(key.data() + kNtfsFileNameFixedSize, key.U8(64), name);
            TrimWhiteInPlace(name);
            DeepNtfsIndexEntry& e = newEntry();
            ++added;
            e.reference = view.U64(at);
            e.parent = static_cast<std::uint32_t>(key.U64(0));
            e.creationTime = key.U64(8);
            e.size = key.U64(48);
            e.indexSector = sector;
            e.directory = (key.U32(56) & kFileNameDirectory) != 0;
            e.nameSpace = key.U8(65);
            e.name = std::move(name);
        }
        at += length;
    }
    return added;
}

}  // namespace

std::size_t ParseDeepIndexBlock(std::uint8_t* block, std::size_t size, std::uint64_t sector,
                                std::vector<DeepNtfsIndexEntry>& out)
{
    return ParseIndexBlockInto(block, size, sector, [&out]() -> DeepNtfsIndexEntry& { return out.emplace_back(); });
}

DeepNtfsSweep::DeepNtfsSweep(DeepNtfsTable& table, DeepSectorReader read, std::uint64_t endSector)
    : table_(table), read_(std::move(read)), endSector_(endSector)
{
}

bool DeepNtfsSweep::Fetch(const std::uint8_t* data, std::size_t bytes, std::uint64_t firstSector, std::size_t at,
                          std::uint32_t sectors, std::uint8_t* out)
{
    const std::size_t want = static_cast<std::size_t>(sectors) * kSector;
    const std::size_t offset = at * kSector;
    if (offset + want <= bytes) {
        std::memcpy(out, data + offset, want);
        return true;
    }
    // Runs past the chunk: the part in the chunk, the rest from the device.
    const std::size_t inChunk = bytes > offset ? (bytes - offset) / kSector * kSector : 0;
    std::memcpy(out, data + offset, inChunk);
    const std::uint64_t next = firstSector + at + inChunk / kSector;
    const std::uint32_t rest = sectors - static_cast<std::uint32_t>(inChunk / kSector);
    if (endSector_ != 0 && (next >= endSector_ || rest > endSector_ - next))
        return false;
    return read_ && read_(next, rest, out + inChunk);
}

bool DeepNtfsSweep::FetchRecord(const std::uint8_t* data, std::size_t bytes, std::uint64_t firstSector, std::size_t at)
{
    std::uint8_t* record = Buffer(kMftRecordSize);
    if (Fetch(data, bytes, firstSector, at, 2, record))
        return true;
    // The second half lies past the chunk, inside the range, and cannot be
    // read: the record is taken with zeros there, as the Basic sweep takes
    // it (its name and header are in the first half), so that a folder does
    // not lose its name and place for a sector of its record.
    if (endSector_ != 0 && firstSector + at + 1 >= endSector_)
        return false;
    std::memset(record + kSector, 0, kSector);
    return true;
}

std::uint8_t* DeepNtfsSweep::Buffer(std::size_t bytes)
{
    // Grown on demand: most sweeps meet records (1 KiB) and 4 KiB index
    // blocks only, and a sweep of a few sectors should not clear 64 KiB.
    if (buffer_.size() < bytes)
        buffer_.resize(bytes);
    return buffer_.data();
}

void DeepNtfsSweep::ExamineChunk(const std::uint8_t* data, std::size_t bytes, std::uint64_t firstSector)
{
    const std::size_t sectors = bytes / kSector;
    for (std::size_t i = 0; i < sectors; ++i) {
        const std::uint8_t* s = data + i * kSector;
        // One 4-byte compare per sector: most sectors are neither.
        if (std::memcmp(s, "FILE", 4) == 0) {
            if ((s[28] | (s[29] << 8)) != kMftRecordSize)
                continue;
            // Records come in runs (a $MFT): the next one's first sector is
            // asked for while this one is taken apart.
            if (i + 4 <= sectors)
                for (std::size_t line = 0; line < kSector; line += 64)
                    __builtin_prefetch(s + 2 * kSector + line);
            // Most records are read where they lie; those that need their
            // fixup (or run past the chunk) are copied first. Either way the
            // record is taken apart in the row that keeps it.
            DeepNtfsFileRecord& row = table_.NewFileRecord();
            // The row goes again unless it is kept (also when a step throws).
            struct DropUnlessKept {
                DeepNtfsTable& table;
                bool kept = false;
                ~DropUnlessKept()
                {
                    if (!kept)
                        table.DropNewFileRecord();
                }
            } guard{table_};
            DeepRecordParse parse = DeepRecordParse::NeedsCopy;
            if (i + 2 <= sectors)
                parse = ParseDeepFileRecordInPlace(s, firstSector + i, row, &table_);
            if (parse == DeepRecordParse::NeedsCopy)
                parse = FetchRecord(data, bytes, firstSector, i) &&
                                ParseDeepFileRecord(buffer_.data(), firstSector + i, row, &table_)
                            ? DeepRecordParse::Taken
                            : DeepRecordParse::Rejected;
            if (parse == DeepRecordParse::Taken) {
                table_.KeepNewFileRecord();
                guard.kept = true;
                ++fileRecords_;
            }
        } else if (std::memcmp(s, "INDX", 4) == 0) {
            const std::size_t size = DeepIndexBlockSize(s, kSector);
            if (size == 0 ||
                !Fetch(data, bytes, firstSector, i, static_cast<std::uint32_t>(size / kSector), Buffer(size)))
                continue;
            if (ParseIndexBlockInto(buffer_.data(), size, firstSector + i,
                                    [this]() -> DeepNtfsIndexEntry& { return table_.NewIndexEntry(); }) != 0) {
                ++indexBlocks_;
                table_.AddIndexBlock();
            }
        }
    }
}

}  // namespace torvane
