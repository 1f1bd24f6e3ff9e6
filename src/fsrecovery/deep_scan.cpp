#include "fsrecovery/deep_scan.h"

#include "disk/partition_table.h"
#include "disk/read_cache.h"
#include "disk/sector_reader.h"
#include "fsrecovery/basic_scan.h"
#include "fsrecovery/fs_module_table.h"
#include "platform/device_registry.h"
#include "results/save_walkers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace torvane {

namespace {

// The record a Deep scan of `kind` uses: no type chosen sweeps for FAT16 and
// FAT32 alike.
const FsModule* DeepFsModule(FsKind kind) { return FindFsModule(kind == FsKind::Unknown ? FsKind::Fat32 : kind); }

}  // namespace

std::unique_ptr<DeepSweeper> MakeDeepSweeper(FsKind kind)
{
    const FsModule* module = DeepFsModule(kind);
    return module && module->makeDeepSweeper ? module->makeDeepSweeper() : nullptr;
}

DeepScanJob::DeepScanJob(ScanResults& results, DeepTables& tables, CurrentPartition partition, ScanSink* sink,
                         JobEvents* events)
    : Job(events), results_(results), tables_(tables), partition_(std::move(partition)), sink_(sink)
{
}

DeepScanJob::~DeepScanJob()
{
    StopAndWait();
}

std::chrono::milliseconds DeepScanJob::InterimInterval() const
{
    if (passInterval_.count() >= 0)
        return passInterval_;
    return sweeper_ ? sweeper_->TimedPassInterval() : std::chrono::milliseconds(0);
}

void DeepScanJob::ReportEndedByError(const std::string& text)
{
    endedByError_ = true;
    if (Events())
        Events()->OnError(text);
}

void DeepScanJob::ReportUnusableVolume()
{
    // A Deep scan does not need a readable boot sector: it reads what it finds.
}

void DeepScanJob::Run()
{
    volumes_.clear();
    unreadable_ = 0;
    endedEmpty_ = false;
    outside_ = false;
    endedByError_ = false;
    results_.ForgetResults();
    results_.SetRecoveryMode(RecoveryMode::Deep);
    results_.SetFileSystemCount(0);
    results_.SetScanTime(std::time(nullptr));
    results_.CurrentScanSector = 0;
    tables_.Clear();
    Progress().Reset();
    if (sink_) {
        sink_->StepText("");
        sink_->StatusText("");
        sink_->LoadingTree(false);
    }

    PartitionDescriptor& d = partition_.Descriptor;
    if (d.FsType.empty())
        d.FsType = "FAT32";   // no type chosen: the FAT sweep finds FAT16 and FAT32 alike

    diskOutcome_ = DiskWithoutPartitionsOutcome::NotApplicable;
    if (partition_.Device || OpenCurrentDevice(partition_)) {
        ClampToDevice(d, partition_.Device->SizeBytes());
        // A disk that lists no partition: what it holds decides the range.
        if (partition_.DiskListsNoPartition) {
            const DevicePtr device = partition_.Device;
            diskOutcome_ = PrepareDiskWithoutPartitions(partition_, *device, search_,
                                                        [this] { return StopRequested(); },
                                                        &results_.CurrentScanSector, sink_);
            results_.CurrentScanSector = 0;
        }
    }
    if (partition_.Device)
        FillPartitionExtents();
    const std::string chosen = d.FsType;
    const FsKind kind = FsKindFromText(chosen);
    const FsModule* module = DeepFsModule(kind);
    if (!partition_.Device || d.StartSector >= d.EndSector) {
        outside_ = partition_.Device != nullptr;
    } else {
        // The geometry of the range's first sector, when it holds a boot
        // sector of the chosen kind; the sweep works without one.
        const std::uint64_t start = d.StartSector, end = d.EndSector, endByte = d.EndByte;
        if (d.ItemStart == 0 && d.ItemEnd == 0) {
            d.ItemStart = start;
            d.ItemEnd = end;
        }
        VolumeParameterReport report;
        if (!ReadVolumeParameters(partition_, *partition_.Device, &report)) {
            // Nothing usable there: no geometry at all rather than half of one.
            if (module && module->prepareDeepRange) {
                module->prepareDeepRange(partition_);
            } else {
                partition_.Geometry = VolumeGeometry{};
                partition_.Exfat = ExfatPositions{};
            }
        }
        // The range is the user's, whatever the boot sector says.
        d.StartSector = start;
        d.EndSector = end;
        d.EndByte = endByte ? std::min(endByte, end * kSectorSize) : end * kSectorSize;
        d.FsType = chosen;
        if (module)
            module->copyGeometry(d, partition_.Geometry);
        else
            d.CopyGeometry(partition_.Geometry, false);
        d.Kind = kind;
        d.ModeText = "Deep Search";
        partition_.RecoveryMode = RecoveryMode::Deep;
        results_.SetFsKind(module ? module->kind : kind);
        results_.SetFolderFiling(module ? module->folderFiling : FolderFiling{});
        Progress().total = end;

        if (!sweeper_)
            sweeper_ = MakeDeepSweeper(kind);
        if (sweeper_) {
            const DevicePtr device = partition_.Device;
            DeviceReadCache readCache(*device);
            DeepSweepContext ctx{results_, tables_, partition_, *device, *this, &readCache};
            RunScanStep(*this, kSweepStoppedText, [&] {
                sweeper_->Begin(ctx);
                if (sweeper_->SweepsItself()) {
                    sweeper_->Sweep(ctx);
                } else {
                    SweepChunks(ctx);
                    // Any sector of the range may have begun a folder: the
                    // end of the scan says how many could not be read.
                    results_.AddUnplacedUnreadableSectors(unreadable_);
                    if (unreadable_ != 0 && sink_)
                        sink_->UnreadableFolder(UnreadableFolderSectors{std::string(), unreadable_});
                }
            });
            // The finishing steps and the count of the files read the FAT
            // and the folders found again and again, a few sectors at a time:
            // each block is read from the device once.
            const ReadCacheScope cached(readCache);
            RunScanStep(*this, kArrangingStoppedText, [&] { sweeper_->Finish(ctx, StopRequested()); });
            // The tree is built: what follows only counts. The sweep counted
            // the folders it met by their "." entries; the finishing steps
            // add others (directory sectors without those entries, root
            // names that met no folder, folders whose first cluster is
            // damaged). The end shows the folders of the tree, as a loaded
            // log of this result does.
            if (sink_)
                sink_->LoadingTree(false);
            results_.FoundFolderCount = CountShownFolders(results_, d.Kind, RecoveryMode::Deep);
            volumes_ = sweeper_->Volumes();
            if (results_.FoundFileCount == 0)
                CountFolderFiles();
        }
    }

    Progress().done = results_.CurrentScanSector.load();
    Progress().folders = results_.FoundFolderCount.load();
    if (results_.Tree().NodeCount() == 0 || results_.Tree().RootItem() == kNoTreeNode) {
        results_.EnsureRootItem();
        endedEmpty_ = true;
    } else if (results_.FolderCount() == 0) {
        endedEmpty_ = true;
    }
    if (sink_) {
        sink_->StepText("");
        sink_->LoadingTree(false);
    }
}

// The FAT sweep finds folders, not files: what each folder holds is read
// when it is listed. The count of files the results hold is what the user
// is shown at the end, so it is read here once, folder by folder, from each
// folder's own volume (the same count a save of everything would make).
// A stopped sweep's folders are counted too (a loaded log of it counts them
// the same way), as long as that takes no more than a moment: the folders'
// first clusters are in the read cache, the rest comes from the device, and
// a slow device must not hold the stop up. A count cut short is not shown.
void DeepScanJob::CountFolderFiles()
{
    std::function<bool()> cut = [this] { return StopRequested(); };
    if (StopRequested()) {
        const auto until = std::chrono::steady_clock::now() + kCountAfterStop;
        cut = [until] { return std::chrono::steady_clock::now() >= until; };
    }
    if (const std::optional<std::uint64_t> files = CountEveryFoundFile(results_, volumes_, cut))
        results_.FoundFileCount = *files;
}

// The extents of the partitions of the disk scanned, as its table lists them
// now (kept with the results and written to the scan log): for a disk, a
// partition and a logical drive read through its disk. A file system
// recognised inside a logical drive has the rows of the drive's recognised
// file systems (SetExtentRows). A logical drive read through its own volume
// has no table: no rows.
void DeepScanJob::FillPartitionExtents()
{
    const std::string& kind = partition_.SelectedSourceKind;
    if (kind == "Recognised") {
        tables_.extents = presetExtents_;
        return;
    }
    const bool logicalViaDisk = kind == "Logical" && ParsePhysicalDriveNumber(partition_.DevicePath) >= 0;
    if (kind != "Hard Disk" && kind != "part" && !logicalViaDisk)
        return;
    Device& device = *partition_.Device;
    std::uint64_t diskSectors = partition_.CurrentDiskSectorCount;
    if (diskSectors == 0 || diskSectors > device.SizeBytes() / kSectorSize)
        diskSectors = device.SizeBytes() / kSectorSize;
    const PartitionWalk walk = WalkPartitionTable(device, diskSectors);
    std::uint32_t position = 0;
    for (const FoundPartition& part : walk.Partitions) {
        PartitionExtentRow row;
        row.drive = std::to_string(partition_.Descriptor.DiskNumber);
        row.part = ++position;
        row.startSector = part.StartSector;
        row.endSector = std::min(part.EndSector, diskSectors);
        row.cluster0 = part.StartSector;
        row.driveEndSector = diskSectors;
        tables_.extents.push_back(std::move(row));
    }
}

// After a pass during the sweep: true when the tree shows a folder, its
// top opened for the user to see.
bool DeepScanJob::ShowFirstFolders()
{
    auto lk = results_.Lock();
    bool any = false;
    for (const RecoveredFolder* f = results_.FirstFolder(); f && !any; f = f->next)
        any = f->selfId != kMiscFolderId;
    if (!any)
        return false;
    TreeModel& tree = results_.Tree();
    if (tree.RootItem() != kNoTreeNode)
        tree.RequestExpand(tree.RootItem());
    return true;
}

void DeepScanJob::SweepChunks(DeepSweepContext& ctx)
{
    const std::uint64_t start = partition_.Descriptor.StartSector;
    const std::uint64_t end = partition_.Descriptor.EndSector;
    Device& device = ctx.device;
    // A range shorter than a chunk (a small card, a test, a fuzz input)
    // needs no chunk-sized buffer.
    const std::uint64_t bufferSectors = end > start ? std::min<std::uint64_t>(chunkSectors_, end - start) : 1;
    // Not cleared: only sectors a read has just filled are ever examined.
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[static_cast<std::size_t>(bufferSectors) * kSectorSize]);
    const std::chrono::milliseconds interval = InterimInterval();
    auto lastPass = std::chrono::steady_clock::now();
    // The first pass comes as soon as the sweep has found a folder, so that
    // the tree does not stay empty while the counter shows folders. A pass
    // places a folder only once its volume is known (two of its folders
    // tell its layout): until one did, another comes each time the folders
    // found have doubled. Then one every period.
    bool treeShown = false;
    std::uint64_t foundAtLastPass = 0;

    for (std::uint64_t p = start; p < end;) {
        if (StopRequested())
            return;
        const std::uint64_t n = std::min<std::uint64_t>(chunkSectors_, end - p);
        results_.CurrentScanSector = p;
        Progress().done = p;
        if (sink_)
            sink_->Progress(p);
        const std::uint64_t found = results_.FoundFolderCount.load();
        const bool early = !treeShown && found > foundAtLastPass && found >= 2 * foundAtLastPass;
        if (interval.count() > 0 && (early || std::chrono::steady_clock::now() - lastPass >= interval)) {
            {
                std::optional<ReadCacheScope> cached;
                if (ctx.readCache)
                    cached.emplace(*ctx.readCache);
                sweeper_->TimedPass(ctx);
            }
            lastPass = std::chrono::steady_clock::now();
            foundAtLastPass = found;
            if (!treeShown)
                treeShown = ShowFirstFolders();
        }

        const std::size_t bytes = static_cast<std::size_t>(n) * kSectorSize;
        // The sector reader finds the bad sectors of a failed chunk exactly
        // (and remembers them); only whole sectors that were really read are
        // examined, never the zeros that stand for the bad ones.
        std::vector<std::uint64_t> badAt;
        SectorReadReport report;
        report.unreadableAt = &badAt;
        ReadBytesFrom(device, p * kSectorSize, buffer.get(), bytes, &report);
        if (report.unreadableSectors == 0 && report.bytesRead == bytes) {
            sweeper_->Chunk(ctx, p, buffer.get(), static_cast<std::size_t>(n));
            p += n;
            continue;
        }
        unreadable_ += report.unreadableSectors;
        // Sectors the device gave: up to where it ended, less the bad ones.
        const std::uint64_t readEnd = report.reachedEnd ? p + report.bytesRead / kSectorSize + badAt.size() : p + n;
        std::uint64_t runStart = p;
        std::size_t b = 0;
        for (std::uint64_t s = p; s <= std::min(readEnd, p + n); ++s) {
            const bool bad = b < badAt.size() && badAt[b] == s * kSectorSize;
            if (s == std::min(readEnd, p + n) || bad) {
                if (s > runStart)
                    sweeper_->Chunk(ctx, runStart, buffer.get() + (runStart - p) * kSectorSize,
                                    static_cast<std::size_t>(s - runStart));
                runStart = s + 1;
                if (bad)
                    ++b;
            }
        }
        const bool deviceEnded = report.reachedEnd;
        if (deviceEnded)
            return;
        p += n;
    }
    results_.CurrentScanSector = end;
    Progress().done = end;
}

}  // namespace torvane
