/*
 * Parses the fixed header of an MFT FILE record and builds attribute lookups on top of
 * NtfsAttributeCursor. The cursor either reads the header itself or takes one the caller already
 * read, and both paths meet in Start, which checks the first attribute offset before any attribute
 * is read. Each Find routine walks from the first attribute and stops at the first match, so the
 * earliest qualifying attribute wins. FindUnnamedDataAttribute and GetNtfsDataSize both rest on
 * FindNtfsAttribute looking only at unnamed $DATA.
 */
#include "fsrecovery/ntfs/ntfs_record.h"

#include "base/text_encoding.h"

namespace torvane {
namespace {

constexpr std::size_t kRecordHeaderSize = kNtfsRecordHeaderSize;

bool HasSignature(NtfsBytes bytes, const char* sig)
{
    return bytes.Has(0, 4) && bytes.U8(0) == static_cast<std::uint8_t>(sig[0]) &&
           bytes.U8(1) == static_cast<std::uint8_t>(sig[1]) && bytes.U8(2) == static_cast<std::uint8_t>(sig[2]) &&
           bytes.U8(3) == static_cast<std::uint8_t>(sig[3]);
}

}  // namespace

bool HasFileSignature(NtfsBytes record) { return HasSignature(record, "FILE"); }
bool HasIndxSignature(NtfsBytes record) { return HasSignature(record, "INDX"); }

bool ReadNtfsRecordHeader(NtfsBytes record, NtfsRecordHeader& out)
{
    // A 48-byte header covers every field read below, the last being the u32 record number at 44
    // (44 + 4 = 48), so none of these reads can run past the buffer.
    if (!record.Has(0, kRecordHeaderSize) || !HasFileSignature(record))
        return false;
    out.updateSequenceOffset = record.U16(4);
    out.updateSequenceCount = record.U16(6);
    out.sequenceNumber = record.U16(16);
    out.linkCount = record.U16(18);
    out.firstAttributeOffset = record.U16(20);
    out.flags = record.U16(22);
    out.bytesUsed = record.U32(24);
    out.bytesAllocated = record.U32(28);
    out.baseRecordReference = record.U64(32);
    out.recordNumber = record.U32(44);
    return true;
}

NtfsBytes NtfsAttribute::MappingPairs(NtfsBytes record) const
{
    if (!nonResident)
        return {};
    // The length is counted from the attribute's start, so the view runs from the mapping pairs to
    // the attribute's end; for attributes from the cursor, mappingPairsOffset <= length was
    // checked, so the subtraction cannot wrap.
    return record.Sub(static_cast<std::uint64_t>(offset) + mappingPairsOffset, length - mappingPairsOffset);
}

std::string NtfsAttribute::Name(NtfsBytes record) const
{
    if (nameLength == 0)
        return {};
    // Two bytes per UTF-16 unit: a name of 5 units spans 10 bytes. An empty view is treated as no
    // name.
    NtfsBytes name = record.Sub(static_cast<std::uint64_t>(offset) + nameOffset, 2u * nameLength);
    if (name.size() == 0)
        return {};
    return Utf16LeToUtf8(name.data(), nameLength);
}

NtfsAttributeCursor::NtfsAttributeCursor(NtfsBytes record) : record_(record)
{
    NtfsRecordHeader header;
    // A buffer that is too short or lacks "FILE" gives a cursor that is finished but not marked
    // corrupt, so Corrupt() stays false for it.
    if (!ReadNtfsRecordHeader(record, header)) {
        done_ = true;
        return;
    }
    Start(header);
}

NtfsAttributeCursor::NtfsAttributeCursor(NtfsBytes record, const NtfsRecordHeader& header) : record_(record)
{
    Start(header);
}

void NtfsAttributeCursor::Start(const NtfsRecordHeader& header)
{
    // The first attribute follows the header; an offset inside the header or
    // past the record means the record holds none we can trust.
    next_ = header.firstAttributeOffset;
    // (42 bytes is the header of records written before NTFS 3.1.)
    if (next_ < kRecordHeaderSize - 6 || next_ >= record_.size()) {
        // With a 1024-byte record, an offset of 56 starts the walk, while 40 (below 42) or 1024
        // ends it at once as corrupt.
        done_ = true;
        corrupt_ = true;
    }
}

std::optional<NtfsAttribute> FindNtfsAttribute(NtfsBytes record, std::uint32_t type, bool unnamedOnly)
{
    NtfsAttributeCursor cursor(record);
    NtfsAttribute attr;
    while (cursor.Next(attr)) {
        // With unnamedOnly, a named attribute of the right type is passed over and the walk goes
        // on, so an unnamed one later in the record is still found.
        if (attr.type == type && (!unnamedOnly || !attr.IsNamed()))
            return attr;
    }
    return std::nullopt;
}

NtfsDataLocation FindUnnamedDataAttribute(NtfsBytes record, std::uint32_t& offset)
{
    offset = 0;
    if (HasIndxSignature(record)) {
        // With a u32 of 40 at byte 24 the offset is 64; the sum is taken in 64 bits so that a
        // large u32 cannot wrap before the Has check.
        const std::uint64_t first = static_cast<std::uint64_t>(record.U32(24)) + 24;
        if (!record.Has(first, 1))
            return NtfsDataLocation::None;
        offset = static_cast<std::uint32_t>(first);
        return NtfsDataLocation::NonResident;
    }
    std::optional<NtfsAttribute> data = FindNtfsAttribute(record, kNtfsAttrData, true);
    if (!data)
        return NtfsDataLocation::None;
    // This is where the attribute header starts in the record, for resident and non-resident data
    // alike, not where the value or mapping pairs begin.
    offset = data->offset;
    return data->nonResident ? NtfsDataLocation::NonResident : NtfsDataLocation::Resident;
}

std::optional<std::uint64_t> GetNtfsDataSize(NtfsBytes record, const std::string& name)
{
    std::optional<NtfsAttribute> data = FindNtfsAttribute(record, kNtfsAttrData, true);
    if (!data)
        return std::nullopt;
    std::uint64_t size = data->nonResident ? data->dataSize : data->valueLength;
    if (size == 0 && (name.empty() || name[0] != '$')) {
        // The $FILE_NAME's allocated size (value + 40) stands in for an empty
        // $DATA: deleted files keep it when their data attribute was emptied.
        if (std::optional<NtfsAttribute> fn = FindNtfsAttribute(record, kNtfsAttrFileName, true)) {
            NtfsBytes value = fn->Value(record);
            if (value.Has(40, 8))
                size = value.U64(40);
        }
    }
    // Gives 0 rather than empty when the unnamed $DATA is empty and either the name begins with
    // '$' or no usable $FILE_NAME was found.
    return size;
}

}  // namespace torvane
