// One lean walk over the attributes of a FILE record, for the sweeps that
// take every record of a $MFT (Basic) or of a whole range (Deep) apart: the
// walk NtfsAttributeCursor makes, with the same checks in the same order, but
// reading only the fields the sweeps keep and choosing the name without
// decoding it.
//
// In place: the update-sequence fixup restores bytes 510-511 of each sector
// and changes nothing before byte 510. A walk over a record's first 510 bytes
// that ends at the end marker inside them (`clean`) read nothing the fixup
// would change, and gives what a walk over the fixed-up record gives; such a
// record can be taken where it lies, its update sequence only checked
// (CheckUpdateSequence). Any other record is fixed up and walked whole.
#pragma once

#include "fsrecovery/ntfs/ntfs_bytes.h"
#include "fsrecovery/ntfs/ntfs_file_name.h"
#include "fsrecovery/ntfs/ntfs_record.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace torvane {

// The bytes of a record (and of every sector of it) before the two the fixup
// restores.
inline constexpr std::size_t kNtfsBytesBeforeFixup = 510;

// What the walk found.
struct NtfsRecordWalk {
    // The $FILE_NAME FindNtfsFileName would choose: the first resident,
    // unnamed value of the best namespace (kNtfsNamespaceOrder) whose name
    // fits. `nameRank` is that namespace's place, 4 when there is none.
    NtfsBytes name;
    int nameRank = 4;
    // The first unnamed $FILE_NAME, resident or not (its value: empty when
    // non-resident), as FindNtfsAttribute finds it.
    bool hasFirstFileName = false;
    NtfsBytes firstFileNameValue;
    // The first unnamed $DATA, as FindNtfsAttribute finds it: its value length
    // (resident) or its data-size field (non-resident) and its first VCN.
    bool hasData = false;
    bool dataNonResident = false;
    std::uint64_t dataSize = 0;
    std::uint64_t dataFirstVcn = 0;
    // An unnamed $ATTRIBUTE_LIST is there.
    bool hasAttributeList = false;
    // The walk ended at the end marker inside the view (not at an attribute
    // that does not fit, nor at the view's end).
    bool clean = false;

    bool HasName() const { return nameRank < 4; }
    // The chosen name's length in UTF-16 units and its units.
    std::uint8_t NameUnits() const { return name.U8(64); }
    const std::uint8_t* NameBytes() const { return name.data() + kNtfsFileNameFixedSize; }
};

// Walks the attributes of the record in `view` from `firstAttribute` (the
// header's u16 @20) and fills `out` (which starts empty). `onNonResident`
// (type, first VCN, last VCN, allocated size) is called for every sound
// non-resident attribute, named or not.
template <class OnNonResident>
[[gnu::always_inline]] inline void WalkNtfsRecordAttributes(NtfsBytes view, std::size_t firstAttribute,
                                                            NtfsRecordWalk& out, OnNonResident&& onNonResident)
{
    // Every read below lies in [at, at + length), and that range was checked
    // to lie in the view first.
    const std::uint8_t* r = view.data();
    const std::size_t n = view.size();
    auto le16 = [r](std::size_t at) { std::uint16_t v; std::memcpy(&v, r + at, 2); return v; };
    auto le32 = [r](std::size_t at) { std::uint32_t v; std::memcpy(&v, r + at, 4); return v; };
    auto le64 = [r](std::size_t at) { std::uint64_t v; std::memcpy(&v, r + at, 8); return v; };
    std::size_t at = firstAttribute;
    // (42 bytes is the header of records written before NTFS 3.1.)
    if (at < kNtfsRecordHeaderSize - 6 || at >= n)
        return;
    for (;;) {
        if (n - at < 4)
            return;
        const std::uint32_t type = le32(at);
        if (type == kNtfsAttrEnd || type == 0) {
            out.clean = true;
            return;
        }
        if (n - at < 16)
            return;
        const std::uint32_t length = le32(at + 4);
        if (length < kNtfsResidentHeaderSize || length > n - at)
            return;
        const std::uint8_t nonResident = r[at + 8];
        const std::uint8_t nameLength = r[at + 9];
        if (nonResident > 1 || (nameLength != 0 && std::uint64_t{le16(at + 10)} + 2u * nameLength > length))
            return;
        if (nonResident == 0) {
            const std::uint32_t valueLength = le32(at + 16);
            const std::uint16_t valueOffset = le16(at + 20);
            if ((valueOffset < kNtfsResidentHeaderSize && valueLength > 0) ||
                std::uint64_t{valueOffset} + valueLength > length)
                return;
            if (nameLength == 0) {
                if (type == kNtfsAttrFileName) {
                    const NtfsBytes value(r + at + valueOffset, valueLength);
                    if (!out.hasFirstFileName) {
                        out.hasFirstFileName = true;
                        out.firstFileNameValue = value;
                    }
                    if (out.nameRank != 0 && NtfsFileNameValueFits(value)) {
                        const int rank = NtfsNamespaceRank(value.U8(65));
                        if (rank < out.nameRank) {
                            out.nameRank = rank;
                            out.name = value;
                        }
                    }
                } else if (type == kNtfsAttrData) {
                    if (!out.hasData) {
                        out.hasData = true;
                        out.dataSize = valueLength;
                    }
                } else if (type == kNtfsAttrAttributeList) {
                    out.hasAttributeList = true;
                }
            }
        } else {
            if (length < kNtfsNonResidentHeaderSize)
                return;
            const std::uint16_t mappingPairsOffset = le16(at + 32);
            if (mappingPairsOffset < kNtfsNonResidentHeaderSize || mappingPairsOffset > length)
                return;
            const std::uint64_t firstVcn = le64(at + 16);
            if (nameLength == 0) {
                if (type == kNtfsAttrFileName) {
                    if (!out.hasFirstFileName)
                        out.hasFirstFileName = true;  // its value stays empty
                } else if (type == kNtfsAttrData) {
                    if (!out.hasData) {
                        out.hasData = true;
                        out.dataNonResident = true;
                        out.dataSize = le64(at + 48);
                        out.dataFirstVcn = firstVcn;
                    }
                } else if (type == kNtfsAttrAttributeList) {
                    out.hasAttributeList = true;
                }
            }
            onNonResident(type, firstVcn, le64(at + 24), le64(at + 40));
        }
        at += length;
    }
}

// The same without a look at the non-resident attributes.
[[gnu::always_inline]] inline void WalkNtfsRecordAttributes(NtfsBytes view, std::size_t firstAttribute,
                                                            NtfsRecordWalk& out)
{
    WalkNtfsRecordAttributes(view, firstAttribute, out, [](std::uint32_t, std::uint64_t, std::uint64_t,
                                                           std::uint64_t) {});
}

}  // namespace torvane
