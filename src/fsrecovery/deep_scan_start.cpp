/*
 * Prepares a Deep Search start. It builds the extent rows of a Recognised selection, parses typed
 * sector numbers, and copies the Deep start input into the request the shared resolver takes, with
 * the Deep mode.
 */
#include "fsrecovery/deep_scan_start.h"

#include <algorithm>
#include <cctype>

namespace torvane {

std::vector<PartitionExtentRow> RecognisedExtentRows(const RecognisedSource& source)
{
    std::vector<PartitionExtentRow> rows;
    std::uint32_t position = 0;
    for (const RecognisedVolume& v : source.DriveRows) {
        PartitionExtentRow row;
        row.drive = v.Key;
        // Positions count from 1, in the drive's list order.
        row.part = ++position;
        row.startSector = v.Start;
        // A drive whose size nobody could tell bounds nothing.
        row.endSector = source.DriveSectors != 0 ? std::min(v.End, source.DriveSectors) : v.End;
        row.cluster0 = v.Start;
        row.driveEndSector = source.DriveSectors;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::uint64_t> ParseSectorNumber(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    // Twenty digits is the most a 64-bit value can have, so any longer text is refused before it
    // is parsed.
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // This refuses overflow before the multiply. After 1844674407370955161, the digit 6
        // exceeds (UINT64_MAX-6)/10 = 1844674407370955160 and is refused, while 5 gives exactly
        // UINT64_MAX.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

DeepScanStart ResolveDeepScanStart(const DriveInventory& inv, const DeepScanStartInput& in)
{
    ScanStartInput request;
    request.selectedItem = in.selectedItem;
    request.source = in.source;
    // The Deep count is what the shared resolver checks as its scan count.
    request.scanCount = in.deepScanCount;
    request.askLogicalScan = in.askLogicalScan;
    request.canOpen = in.canOpen;
    request.startText = in.startText;
    request.endText = in.endText;
    request.rangeMin = in.rangeMin;
    request.rangeMax = in.rangeMax;
    request.fileSystemChoice = in.fileSystemChoice;
    request.recognised = in.recognised;
    return ResolveScanStart(inv, request, kDeepScanStartMode);
}

}  // namespace torvane
