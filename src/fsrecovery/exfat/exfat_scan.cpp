/*
 * Runs the Basic scan's exFAT walk: ReadExfatVolume loads the volume and notes whether a boot
 * sector gave it, then ReadExfatVolumeAt drives an ExfatWalker over the root, the queued folders
 * and the root's rest into the results and index.
 */
#include "fsrecovery/exfat/exfat_scan.h"

#include "fsrecovery/exfat/exfat_directory_walk.h"
#include "fsrecovery/exfat/exfat_file_index.h"
#include "fsrecovery/exfat/exfat_format.h"

#include <new>
#include <optional>
#include <string>

namespace torvane {

std::string ExfatUnnamedFileName(std::uint64_t entryByte)
{
    // An entry at byte 6400 is named "FILE_200".
    return "FILE_" + std::to_string(entryByte / kExfatEntrySize);
}

ExfatScanReport ReadExfatVolumeAt(ScanResults& results, const ExfatVolume& volume, ExfatFileIndex* index,
                                  const ExfatScanControl& control)
{
    ExfatScanReport report;
    // Added before the usability check, so even an unusable volume's results have it.
    AddExfatMiscFolder(results);
    if (!volume.Usable())
        return report;
    // Optional so that the catch handlers can pass a walker that may not have been built.
    std::optional<ExfatWalker> walker;
    try {
        walker.emplace(results, volume, index, control, report);
        walker->WalkRoot(volume.rootCluster);
        walker->WalkQueue();
        walker->WalkRootRest();
        // Run again after WalkRootRest, so that any folders it queued are walked too.
        walker->WalkQueue();
        walker->FlushBatch();
        if (index)
            index->Compact();
    } catch (const std::bad_alloc&) {
        // Out of memory: what was found stays, and the search says it ended early.
        report.outOfMemory = true;
        KeepExfatFound(walker);
    } catch (...) {
        // Other failures keep what was found as well, then pass the exception on.
        KeepExfatFound(walker);
        throw;
    }
    return report;
}

ExfatScanReport ReadExfatVolume(ScanResults& results, const CurrentPartition& partition, Device& device,
                                ExfatFileIndex* index, const ExfatScanControl& control)
{
    bool boot = false;
    const ExfatVolume volume = LoadExfatVolume(partition, device, &boot);
    ExfatScanReport report = ReadExfatVolumeAt(results, volume, index, control);
    report.bootSectorUsed = boot;
    return report;
}

}  // namespace torvane
