/*
 * Computes an exFAT entry set's 16-bit checksum and splits a CreateTimestamp into its FAT date and
 * time words.
 */
#include "fsrecovery/exfat/exfat_format.h"

#include "base/text_encoding.h"

namespace torvane {

std::uint16_t ExfatSetChecksum(const std::uint8_t* entries, std::size_t count)
{
    const ByteView set(entries, count * kExfatEntrySize);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        // Bytes 2 and 3 of the primary entry hold the stored checksum itself, so they are left
        // out.
        if (i == 2 || i == 3)
            continue;
        // Rotates the sum right by one bit within 16 bits, then adds the byte: sum 1 with byte
        // 0x85 gives 0x8000 + 0 + 0x85 = 0x8085.
        sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set.U8(i));
    }
    return sum;
}

void SplitExfatTimestamp(std::uint32_t timestamp, std::uint32_t& date, std::uint32_t& time)
{
    date = timestamp >> 16;
    time = timestamp & 0xFFFF;
}

}  // namespace torvane
