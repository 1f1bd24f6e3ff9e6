/*
 * Converts the Deep tables' FAT file-system rows and partition extent rows to and from the rows of
 * decimal texts a scan log keeps, and refills a session from a loaded log. Writing maps each table
 * row through a ScanLogTextsOf converter. Loading clears the tables, refills them through the
 * matching OfScanLogTexts converter, marks the scan's steps as over and publishes the found file
 * systems. RebuildVolumes then passes those same tables to the file-system module listed for the
 * partition.
 */
#include "fsrecovery/deep_scan_log.h"

#include "base/text_routines.h"
#include "fsrecovery/fat/deep_fat_steps.h"
#include "fsrecovery/fs_module_table.h"
#include "fsrecovery/store/name_rules.h"

#include <string>
#include <utility>
#include <vector>

namespace torvane {
namespace {

std::string Dec(std::uint64_t v) { return std::to_string(v); }

std::uint64_t U64(const std::string& text) { return ParseDecimalU64(text); }

std::uint32_t U32(const std::string& text)
{
    const std::uint64_t v = ParseDecimalU64(text);
    // A value that does not fit in 32 bits reads as 0 rather than being cut down, so "4294967297"
    // gives 0, not 1.
    return v > 0xFFFFFFFFull ? 0u : static_cast<std::uint32_t>(v);
}

}  // namespace

ScanLogFileSystemRow ScanLogTextsOfFileSystemRow(const FatFileSystemRow& r)
{
    // Twelve cells in the log's column order. An endSector of 0 is written as an empty cell, and
    // an empty cell reads back as 0, so the round trip keeps it.
    return ScanLogFileSystemRow{Dec(r.sector),          Dec(r.sectorsPerFat), Dec(r.sectorsPerCluster),
                                Dec(r.rootSectors),     Dec(r.rootStart),     Dec(r.reservedSectors),
                                Dec(r.cluster0Start),   Dec(r.firstFat),      Dec(r.secondFat),
                                Dec(r.totalSectors),    r.partType,           r.endSector ? Dec(r.endSector) : ""};
}

FatFileSystemRow FileSystemRowOfScanLogTexts(const ScanLogFileSystemRow& t)
{
    FatFileSystemRow r;
    r.sector = U64(t[0]);
    r.sectorsPerFat = U32(t[1]);
    r.sectorsPerCluster = U32(t[2]);
    r.rootSectors = U32(t[3]);
    r.rootStart = U64(t[4]);
    r.reservedSectors = U32(t[5]);
    r.cluster0Start = U64(t[6]);
    r.firstFat = U64(t[7]);
    r.secondFat = U64(t[8]);
    r.totalSectors = U64(t[9]);
    // PartType is the only text column and is stored without its surrounding white space.
    r.partType = TrimWhite(t[10]);
    r.endSector = U64(t[11]);
    return r;
}

ScanLogExtentRow ScanLogTextsOfExtentRow(const PartitionExtentRow& r)
{
    return ScanLogExtentRow{r.drive,           Dec(r.part),     Dec(r.startSector),
                            Dec(r.endSector),  Dec(r.cluster0), Dec(r.driveEndSector)};
}

PartitionExtentRow ExtentRowOfScanLogTexts(const ScanLogExtentRow& t)
{
    PartitionExtentRow r;
    // The drive cell stays text, because it may hold a disk number or a recognised file system's
    // key text.
    r.drive = t[0];
    r.part = U32(t[1]);
    r.startSector = U64(t[2]);
    r.endSector = U64(t[3]);
    r.cluster0 = U64(t[4]);
    r.driveEndSector = U64(t[5]);
    return r;
}

std::vector<ScanLogFileSystemRow> DeepScanLogTables::FileSystemRows() const
{
    std::vector<ScanLogFileSystemRow> rows;
    rows.reserve(tables_.fileSystems.size());
    for (const FatFileSystemRow& r : tables_.fileSystems)
        rows.push_back(ScanLogTextsOfFileSystemRow(r));
    return rows;
}

std::vector<ScanLogExtentRow> DeepScanLogTables::ExtentRows() const
{
    std::vector<ScanLogExtentRow> rows;
    rows.reserve(tables_.extents.size());
    for (const PartitionExtentRow& r : tables_.extents)
        rows.push_back(ScanLogTextsOfExtentRow(r));
    return rows;
}

void DeepScanLogTables::RestoreTables(const std::vector<ScanLogFileSystemRow>& fileSystems,
                                      const std::vector<ScanLogExtentRow>& extents)
{
    tables_.Clear();
    for (const ScanLogFileSystemRow& t : fileSystems) {
        // Rows past the cap are dropped silently, in order, so the first kMaxDeepLogFileSystems
        // rows of the log are the ones kept.
        if (tables_.fileSystems.size() >= kMaxDeepLogFileSystems)
            break;
        tables_.fileSystems.push_back(FileSystemRowOfScanLogTexts(t));
    }
    // Extent rows have no cap; each one read is kept.
    tables_.extents.reserve(extents.size());
    for (const ScanLogExtentRow& t : extents)
        tables_.extents.push_back(ExtentRowOfScanLogTexts(t));
    // The steps of the scan are over for these results.
    tables_.workersStopped = true;
    tables_.finalAnalysis = true;
    tables_.Publish(FoundFatFileSystems(tables_.fileSystems));
}

std::vector<std::shared_ptr<FileSystemVolume>> DeepScanLogTables::RebuildVolumes(const CurrentPartition& partition,
                                                                                 ScanResults& results,
                                                                                 const std::function<bool()>& stop)
{
    // With no device open there is nothing to rebuild volumes from, so the result is empty.
    if (!partition.Device)
        return {};
    // The module is picked by the partition's listed kind. A kind with no module, or a module
    // without a loadedDeepVolumes step, gives no volumes.
    const FsModule* module = FindFsModule(partition.Descriptor.ListedKind());
    if (!module || !module->loadedDeepVolumes)
        return {};
    return module->loadedDeepVolumes(partition, results, tables_, stop);
}

}  // namespace torvane
