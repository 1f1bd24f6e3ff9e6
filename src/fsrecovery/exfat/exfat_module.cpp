#include "fsrecovery/exfat/exfat_module.h"

#include "disk/read_cache.h"
#include "fsrecovery/exfat/exfat_file_writer.h"
#include "fsrecovery/exfat/exfat_folder_listing.h"
#include "fsrecovery/exfat/exfat_folder_records.h"
#include "fsrecovery/exfat/exfat_module_record.h"
#include "fsrecovery/exfat/exfat_scan.h"
#include "fsrecovery/exfat/exfat_volume_derivation.h"
#include "savekit/file_list_columns.h"
#include "savekit/file_list_marks.h"
#include "savekit/file_type_texts.h"
#include "savekit/found_entry_saver.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace torvane {
namespace {

class ExfatFileSystemVolume final : public FileSystemVolume {
public:
    ExfatFileSystemVolume(const CurrentPartition& partition, std::shared_ptr<const ExfatFileIndex> index,
                          std::uint64_t fsKey)
        : FileSystemVolume(FsKind::Exfat, partition, fsKey),
          index_(std::move(index)),
          rootId_(ExfatRootFolderId(partition.Geometry.RootStart))
    {
    }

    const FsModule* Module() const override { return &ExfatFsModule(); }

    std::uint64_t RootFolderId() const override { return rootId_; }

    std::uint64_t ListFolderFiles(ScanResults& results, std::uint64_t folderId, const FolderListing& listing) override
    {
        if (!listing.list)
            return 0;
        ListRowModel& list = *listing.list;
        std::atomic<bool> stop{listing.abort && listing.abort()};
        if (!index_ && results.LogLoadedFlag())
            LearnDeletedMarksOnce(results, folderId);
        std::vector<ExfatFileRow> rows = ListExfatFolderFiles(results, folderId, &stop);
        const int columns = list.ColumnCount() > 0 ? list.ColumnCount() : kBasicListColumnCount;
        ListRowBatch batch(list, listing.firstRow);
        std::uint64_t added = 0;
        for (const ExfatFileRow& r : rows) {
            if (listing.abort && listing.abort())
                break;
            ListRow out;
            std::vector<std::string>& cells = out.cells;
            cells.resize(static_cast<std::size_t>(columns < kListShortName + 1 ? kListShortName + 1 : columns));
            cells[kListName] = r.name;
            cells[kListType] = GetFileTypeTextOfName(r.name);
            cells[kListSize] = r.sizeText;
            cells[kListDate] = r.dateText;
            cells[kListTime] = r.timeText;
            cells[kListSelfId] = r.ownIdText;
            cells[kListParentId] = "0";
            cells[kListTreeItem] = "0";
            if (columns >= kDeepListColumnCount) {
                cells[kDeepListAddend] = r.indexMark;
                cells[kDeepListVolume] = listing.volumeText;
            }
            SetRowDeletedMark(out, r.deleted);
            batch.Add(std::move(out));
            ++added;
        }
        batch.Flush();
        return added;
    }

    std::unique_ptr<FileSystemSaver> MakeSaver(ScanResults& results, bool /*basicSearch*/) override
    {
        if (!Device())
            return nullptr;
        return MakeFoundEntrySaver(results, Device(), rootId_,
                                   MakeExfatEntryWriter(ExfatSaveContextOf(Partition(), *Device(), index_)));
    }

private:
    // A result loaded from a scan log has no records of its own: the first
    // listing of a folder reads its entry sets again to learn which of its
    // files are deleted.
    void LearnDeletedMarksOnce(ScanResults& results, std::uint64_t folderId)
    {
        ExfatVolume volume;
        {
            std::lock_guard<std::mutex> lock(marksMutex_);
            if (!Device() || !marksLearnt_.insert(folderId).second)
                return;
            if (!volumeLoaded_) {
                marksVolume_ = LoadExfatVolume(Partition(), *Device());
                volumeLoaded_ = true;
            }
            volume = marksVolume_;
        }
        LearnExfatDeletedMarks(results, volume, folderId);
    }

    std::shared_ptr<const ExfatFileIndex> index_;
    std::uint64_t rootId_;
    std::mutex marksMutex_;
    std::unordered_set<std::uint64_t> marksLearnt_;   // folders whose marks were read from the volume
    ExfatVolume marksVolume_;
    bool volumeLoaded_ = false;
};

}  // namespace

std::string ExfatScanStatusText(std::uint64_t endSector)
{
    char text[64];
    std::snprintf(text, sizeof text, "sector scanned of total %llu", static_cast<unsigned long long>(endSector));
    return text;
}

std::string ExfatRootIncompleteText(std::uint32_t rootCluster)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "The FAT chain of the root folder (cluster %lu) is lost, and its clusters after the first ones "
                  "could not be told apart from those of other folders: files of the root folder may be missing. "
                  "The Deep Search finds them.",
                  static_cast<unsigned long>(rootCluster));
    return text;
}

std::shared_ptr<FileSystemVolume> MakeExfatFileSystemVolume(const CurrentPartition& partition,
                                                            std::shared_ptr<const ExfatFileIndex> index,
                                                            std::uint64_t fsKey)
{
    return std::make_shared<ExfatFileSystemVolume>(partition, std::move(index), fsKey);
}

namespace {
constexpr std::size_t kBasicExfatFatCacheBytes = std::size_t{64} << 20;
}  // namespace

std::shared_ptr<FileSystemVolume> ScanBasicExfat(ScanControl& control, CurrentPartition& partition,
                                                 ScanResults& results, std::uint64_t& rootFolderId)
{
    rootFolderId = kExfatUnknownRootId;
    if (!partition.Device)
        return nullptr;
    // The records of this scan only: another card's must not describe these files.
    auto index = std::make_shared<ExfatFileIndex>();
    ExfatScanControl exfatControl;
    exfatControl.stop = [&control] { return control.StopRequested(); };
    exfatControl.rootFound = [&rootFolderId](std::uint32_t cluster) { rootFolderId = ExfatRootFolderId(cluster); };
    exfatControl.unreadableFolder = [&control](const UnreadableFolderSectors& folder) {
        if (ScanSink* sink = control.Sink())
            sink->UnreadableFolder(folder);
    };
    // The walk's place on the volume and the files it finds: the bar over
    // the partition (it only moves forward: folders lie anywhere), the live
    // list. The status line says the drive is read until the walk begins.
    if (ScanSink* sink = control.Sink()) {
        const std::uint64_t end = partition.Descriptor.EndSector;
        sink->StatusText(kReadingExfatDriveText);
        sink->ProgressRange(partition.Descriptor.StartSector, end);
        std::uint64_t furthest = partition.Descriptor.StartSector;
        exfatControl.progress = [sink, furthest](std::uint64_t sector) mutable {
            if (sector > furthest) {
                furthest = sector;
                sink->Progress(sector);
            }
        };
        exfatControl.liveFile = [sink](const std::string& name) { sink->LiveItem(name); };
    }
    // Both boot regions gone: the root folder tells the geometry.
    DeriveExfatGeometryFromRoot(partition, *partition.Device);
    if (ScanSink* sink = control.Sink())
        sink->StatusText(ExfatScanStatusText(partition.Descriptor.EndSector));
    // Every chain the walk follows reads its FAT cells a sector at a time,
    // and the chains of neighbouring folders share FAT sectors: the scan
    // keeps the FAT's sectors it reads (up to kBasicExfatFatCacheBytes), so
    // the device is asked for each once. The folders themselves are read once.
    DeviceReadCache fatArea(*partition.Device, kBasicExfatFatCacheBytes);
    std::optional<ReadCacheScope> cached;
    if (const ExfatVolume v = ExfatVolumeOf(partition, *partition.Device); v.fatByte != 0 && v.fatCells != 0) {
        fatArea.LimitTo(v.fatByte, v.fatByte + static_cast<std::uint64_t>(v.fatCells) * 4);
        cached.emplace(fatArea);
    }
    const ExfatScanReport report = ReadExfatVolume(results, partition, *partition.Device, index.get(), exfatControl);
    cached.reset();
    if (report.outOfMemory)
        control.ReportEndedByError(kScanOutOfMemoryText);
    // The root lost its chain and the rest of it could not be told apart
    // from other folders' clusters: the end of the search says so.
    if (!report.rootEndFound && !report.stopped)
        if (ScanSink* sink = control.Sink())
            sink->Notice(ExfatRootIncompleteText(report.rootCluster));
    // The root the walk read (the backup boot sector's when the first one is
    // damaged) is the one its files are filed under, and the one a scan log
    // of this result records.
    if (report.rootCluster != 0) {
        partition.Geometry.RootStart = report.rootCluster;
        partition.Descriptor.RootStart = report.rootCluster;
    }
    return MakeExfatFileSystemVolume(partition, std::move(index));
}

}  // namespace torvane
