#include "fsrecovery/exfat/exfat_module_record.h"

#include "base/byte_view.h"
#include "base/text_routines.h"
#include "disk/sector_reader.h"
#include "fsrecovery/deep/deep_tables.h"
#include "fsrecovery/exfat/deep_exfat_sweep.h"
#include "fsrecovery/exfat/exfat_fat_search.h"
#include "fsrecovery/exfat/exfat_module.h"
#include "fsrecovery/exfat/exfat_volume_derivation.h"
#include "fsrecovery/fat/fat_family_steps.h"
#include "fsrecovery/module/deep_sweeper.h"
#include "fsrecovery/module/scan_log_file_row.h"
#include "fsrecovery/store/folder_ids.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvane {
namespace {

void ScanBasicExfatRun(BasicScanRun& run)
{
    run.results.EnsureRootItem();
    run.volume = ScanBasicExfat(run.control, run.partition, run.results, run.rootFolderId);
}

// The exFAT reader checks the boot sector itself, and works the layout out
// from the folders when it must.
bool ExfatScanStarts(bool /*readerAccepted*/) { return true; }

// A range without a usable boot sector keeps the positions its boot region
// gave: the reader finds its way from them.
void ForgetRangeGeometry(CurrentPartition& partition) { partition.Geometry = VolumeGeometry{}; }

std::shared_ptr<FileSystemVolume> LoadedExfatVolume(const CurrentPartition& partition)
{
    // The scan's file records are not in the log: the writer reads each
    // file's entry set again from its folder on the volume.
    return MakeExfatFileSystemVolume(partition, nullptr);
}

// An exFAT volume the Deep scan read without its boot sector keeps the
// layout it derived (cluster-0 sector, cluster size, root cluster, FAT size)
// in the geometry the log holds, but not where its FAT begins. The FAT size
// the scan kept is the span from the FAT's start to the heap: that start is
// tried first, confirmed as the scan confirmed its FAT (by the cells of the
// root, the bitmap and the up-case table; for a volume derived from its
// folders, by the chains of the folders the scan gathered, gathered again),
// and the FAT is looked for again as the scan looks for it when that start
// does not confirm (a log of an older search, which may name a FAT16 table).
// `stop` ends the gathering of the folders (a volume with few folders is
// read to its end for them); the FAT is then not looked for.
void RestoreDerivedExfatLayout(CurrentPartition& p, const std::function<bool()>& stop)
{
    const VolumeGeometry& g = p.Geometry;
    if (p.Exfat.BytesPerSector != 0 || g.SectorsPerCluster == 0 || g.SectorsPerCluster > 65536 || !p.Device)
        return;
    p.ExfatFallbackGeometry = true;
    p.Exfat.Cluster0Sector = g.Cluster0Start;
    p.Exfat.VolumeByteBase = p.Descriptor.StartSector * kSectorSize;
    p.Exfat.SectorsPerCluster = g.SectorsPerCluster;
    const std::uint64_t heapByte = (g.Cluster0Start + 2ull * g.SectorsPerCluster) * kSectorSize;
    if (heapByte < p.Exfat.VolumeByteBase)
        return;
    p.Exfat.HeapOffsetClusters =
        static_cast<std::uint32_t>((heapByte - p.Exfat.VolumeByteBase) / kSectorSize / g.SectorsPerCluster);
    if (g.SectorsPerFat == 0)
        return;  // the scan found no FAT either
    const std::uint64_t base = p.Exfat.VolumeByteBase;
    ExfatFatSearch search;
    search.volumeByte = base;
    search.heapByte = heapByte;
    search.endByte = ExfatDeviceEnd(p, *p.Device);
    search.clusterBytes = g.SectorsPerCluster * static_cast<std::uint32_t>(kSectorSize);
    search.rootCluster = g.RootStart;
    if (g.RootStart < 2) {
        search.folders = CollectExfatChainedFolders(*p.Device, base, search.endByte, stop);
        if (stop && stop())
            return;
    }
    const std::uint64_t fatSpan = static_cast<std::uint64_t>(g.SectorsPerFat) * kSectorSize;
    search.knownFatByte = fatSpan < heapByte - base ? heapByte - fatSpan : 0;
    if (const std::optional<ExfatFatPlace> fat = FindExfatFat(*p.Device, search))
        if (fat->fatByte - base <= 0xFFFFFFFFull)
            p.Exfat.FatByteOffset = static_cast<std::uint32_t>(fat->fatByte - base);
}

std::vector<std::shared_ptr<FileSystemVolume>> LoadedDeepExfatVolumes(const CurrentPartition& partition,
                                                                      ScanResults& /*results*/, DeepTables& tables,
                                                                      const std::function<bool()>& stop)
{
    CurrentPartition p = partition;
    RestoreDerivedExfatLayout(p, stop);
    std::vector<std::shared_ptr<FileSystemVolume>> volumes;
    if (std::shared_ptr<FileSystemVolume> volume = LoadedExfatVolume(p))
        volumes.push_back(std::move(volume));
    tables.PublishOne(p.Device ? DeepExfatFoundFileSystem(p, *p.Device, volumes.empty() ? 0 : volumes.front()->Key())
                               : std::nullopt);
    return volumes;
}

ScanLogFileCells ExfatLogRowOfEntry(const FoundEntry& e, std::time_t scanTime)
{
    const std::string text1 = FormatFatDate(e.FatDate(), scanTime) + FormatFatTime(e.FatTime(), scanTime);
    return MakeScanLogFileRow(e.parentId, e.ownId, e.Name(), e.size, text1, std::to_string(e.FatDate()),
                              std::to_string(e.FatTime()));
}

void ReadExfatLogRow(const ScanLogFileCells& row, const ScanLogRowRules& rules, FoundEntry& e)
{
    const std::uint64_t date = ParseDecimalU64(row[4]) & 0xFFFF;
    const std::uint64_t timeText = ParseDecimalU64(row[6]);
    const std::uint64_t time = timeText & 0xFFFF;
    e.stamp = date << 16 | time;
    e.SetDeleted((timeText & ~std::uint64_t{0xFFFF}) == kScanLogExfatDeletedMark);
    // Older logs filed the root's files under 0 or 5, newer ones under
    // the root's cluster; 5 is a folder of its own when the log holds
    // one there (the first folder of a card whose root is at 4).
    const std::uint64_t root = ExfatRootFolderId(rules.rootCluster);
    const bool fiveIsRoot = root == kExfatUnknownRootId || !rules.folderAtCluster5;
    if (e.parentId == 0 || e.parentId == root || (e.parentId == kExfatUnknownRootId && fiveIsRoot))
        e.parentId = root;
}

std::uint64_t ExfatRootFolderIdOf(const VolumeGeometry& geometry) { return ExfatRootFolderId(geometry.RootStart); }

void ExfatFolderDateCells(const RecoveredFolder& folder, std::time_t now, std::string& date, std::string& time)
{
    date = FormatFatDate(static_cast<std::uint32_t>(folder.date), now);
    time = FormatFatTime(static_cast<std::uint32_t>(folder.time), now);
}

FsModule ExfatRecord()
{
    FsModule m;
    m.kind = FsKind::Exfat;
    m.basicScan = ScanBasicExfatRun;
    m.bootSectorLetsScanStart = ExfatScanStarts;
    FillFatFamilyEntries(m);
    m.makeDeepSweeper = MakeDeepExfatSweeper;
    m.prepareDeepRange = ForgetRangeGeometry;
    m.loadedVolume = LoadedExfatVolume;
    m.loadedDeepVolumes = LoadedDeepExfatVolumes;
    m.logRowOfEntry = ExfatLogRowOfEntry;
    m.readLogRow = ReadExfatLogRow;
    m.foundFileCount = FoundFileCountSource::StoreAfterScan;
    m.progressOnlyForward = true;
    // Folders are placed by the cluster steps; the root's own folders name
    // the root's cluster as their parent (0 where the entry set gave none).
    m.folderFiling.clusterSteps = true;
    m.folderFiling.rootHasOwnId = true;
    m.rootFolderId = ExfatRootFolderIdOf;
    m.folderDateCells = ExfatFolderDateCells;
    return m;
}

}  // namespace

const FsModule& ExfatFsModule()
{
    static const FsModule record = ExfatRecord();
    return record;
}

}  // namespace torvane
