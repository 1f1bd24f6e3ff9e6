#include "fsrecovery/ntfs/ntfs_fixup.h"

#include "fsrecovery/ntfs/ntfs_bytes.h"

namespace torvane {

namespace {

constexpr std::size_t kFixupSector = 512;

// The array's offset and count from the header, when they fit a buffer of
// `length` bytes: at least the USN and one saved value, no more saved values
// than sectors, and the whole array in the header, after the 8 bytes above
// and before the first sector's protected bytes (510-511).
bool ArrayFits(const std::uint8_t* buffer, std::size_t length, std::uint32_t& arrayOffset, std::uint32_t& entries)
{
    if (buffer == nullptr || length < kFixupSector)
        return false;
    NtfsBytes view(buffer, length);
    arrayOffset = view.U16(4);
    entries = view.U16(6);
    const std::size_t sectors = length / kFixupSector;
    if (entries < 2 || entries - 1 > sectors)
        return false;
    return arrayOffset >= 8 && arrayOffset + 2u * entries <= kFixupSector - 2;
}

}  // namespace

FixupResult ApplyUpdateSequenceFixup(std::uint8_t* buffer, std::size_t length, std::uint32_t* tornSectors)
{
    if (tornSectors)
        *tornSectors = 0;
    std::uint32_t arrayOffset = 0, entries = 0;
    if (!ArrayFits(buffer, length, arrayOffset, entries))
        return FixupResult::Invalid;
    const std::uint8_t usnLow = buffer[arrayOffset];
    const std::uint8_t usnHigh = buffer[arrayOffset + 1];
    bool torn = false;
    for (std::size_t i = 0; i + 1 < entries; ++i) {
        std::uint8_t* end = buffer + kFixupSector * i + kFixupSector - 2;
        const std::uint8_t* saved = buffer + arrayOffset + 2 * (i + 1);
        if (end[0] != usnLow || end[1] != usnHigh) {
            torn = true;
            if (tornSectors && i < 32)
                *tornSectors |= std::uint32_t(1) << i;
        }
        end[0] = saved[0];
        end[1] = saved[1];
    }
    return torn ? FixupResult::Torn : FixupResult::Applied;
}

FixupResult CheckUpdateSequence(const std::uint8_t* buffer, std::size_t length)
{
    std::uint32_t arrayOffset = 0, entries = 0;
    if (!ArrayFits(buffer, length, arrayOffset, entries))
        return FixupResult::Invalid;
    for (std::size_t i = 0; i + 1 < entries; ++i) {
        const std::uint8_t* end = buffer + kFixupSector * i + kFixupSector - 2;
        if (end[0] != buffer[arrayOffset] || end[1] != buffer[arrayOffset + 1])
            return FixupResult::Torn;
    }
    return FixupResult::Applied;
}

}  // namespace torvane
