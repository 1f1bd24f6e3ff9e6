/*
 * Sweeps an exFAT volume for the Deep Search. It does not work chunk by chunk; it runs the exFAT
 * directory search in a single Sweep call. Begin resets the tables and creates a fresh file index.
 * Sweep hands the search callbacks for stopping, for finding the root, for the timed passes
 * between folders and for unreadable folders. Finish sorts the pending folders, arranges them into
 * the tree and makes the one volume around the same index. The root folder id learned during Sweep
 * guides both the timed passes and the final arrangement.
 */
#include "fsrecovery/exfat/deep_exfat_sweep.h"

#include "base/saturating.h"
#include "fsrecovery/deep/deep_arrangement.h"
#include "fsrecovery/exfat/exfat_deep_directory_search.h"
#include "fsrecovery/exfat/exfat_file_index.h"
#include "fsrecovery/exfat/exfat_module.h"
#include "fsrecovery/exfat/exfat_scan.h"
#include "fsrecovery/exfat/exfat_volume_derivation.h"

#include <chrono>
#include <limits>

namespace torvane {
namespace {

class DeepExfatSweeper final : public DeepSweeper {
public:
    void Begin(DeepSweepContext& ctx) override
    {
        // workersStopped stays false until Finish sets it.
        ctx.tables.dirSerial = 1;
        ctx.tables.workersStopped = false;
        if (ScanSink* sink = ctx.control.Sink()) {
            sink->StatusText(kReadingExfatDriveText);
            sink->ProgressRange(ctx.partition.Descriptor.StartSector, ctx.partition.Descriptor.EndSector);
        }
        // Each Begin starts a new index. The search fills it, and Finish hands it to the volume it
        // makes.
        index_ = std::make_shared<ExfatFileIndex>();
        rootFolderId_ = kExfatUnknownRootId;
    }

    // Because this returns true, the work happens in Sweep, and Chunk below does nothing.
    bool SweepsItself() const override { return true; }

    // This period applies unless the job was given one of its own.
    std::chrono::milliseconds TimedPassInterval() const override { return std::chrono::seconds(10); }

    // The folders found so far whose parent is known go into the tree (the
    // root's first), as the finishing steps would place them.
    void TimedPass(DeepSweepContext& ctx) override
    {
        ctx.results.EnsureRootItem();
        DeepArrangeOptions options;
        // Quick passes keep passIndex_ from one pass to the next, while Finish arranges with a
        // fresh index of its own.
        options.quick = true;
        options.exfat = true;
        options.rootFolderId = rootFolderId_;
        ArrangeDeepPendingDirectories(ctx.results, passIndex_, options);
    }

    void Sweep(DeepSweepContext& ctx) override
    {
        if (ScanSink* sink = ctx.control.Sink())
            sink->StatusText(ExfatScanStatusText(ctx.partition.Descriptor.EndSector));
        ExfatScanControl control;
        ScanControl& job = ctx.control;
        // The callbacks capture locals and ctx by reference, so they are valid only during the
        // SearchExfatDirectories call below.
        control.stop = [&job] { return job.StopRequested(); };
        // The root is published with key 0 because no volume exists yet; Finish publishes it again
        // under the volume's key.
        control.rootFound = [this, &ctx](std::uint32_t cluster) {
            rootFolderId_ = ExfatRootFolderId(cluster);
            // The volume is known once its root is: listed while the search goes on.
            ctx.tables.PublishOne(DeepExfatFoundFileSystem(ctx.partition, ctx.device, 0));
        };
        // The search reads the volume its own way: the passes that grow the
        // tree run between its folders and its chunks.
        const std::chrono::milliseconds interval = job.InterimInterval();
        auto lastPass = std::chrono::steady_clock::now();
        // With an interval of zero or less, no between callback is set, so no passes run during
        // the search.
        if (interval.count() > 0)
            control.between = [this, &ctx, interval, &lastPass] {
                // This throttles the passes. With a 10 s interval, a call 4 s after the last pass
                // returns at once, and a call at 10 s or later runs a pass and restarts the clock.
                // No pass runs once a stop is requested.
                if (std::chrono::steady_clock::now() - lastPass < interval || ctx.control.StopRequested())
                    return;
                TimedPass(ctx);
                lastPass = std::chrono::steady_clock::now();
            };
        control.unreadableFolder = [&job](const UnreadableFolderSectors& folder) {
            if (ScanSink* sink = job.Sink())
                sink->UnreadableFolder(folder);
        };
        const ExfatScanReport report =
            SearchExfatDirectories(ctx.results, ctx.partition, ctx.device, index_.get(), control);
        if (report.outOfMemory)
            ctx.control.ReportEndedByError(kScanOutOfMemoryText);
        // A rootCluster of 0 means no root was found, so the geometry keeps its earlier RootStart.
        if (report.rootCluster != 0) {
            ctx.partition.Geometry.RootStart = report.rootCluster;
            ctx.partition.Descriptor.RootStart = report.rootCluster;
        }
    }

    void Chunk(DeepSweepContext&, std::uint64_t, const std::uint8_t*, std::size_t) override {}

    // A stopped sweep goes through the same finishing steps, on whatever was found so far.
    void Finish(DeepSweepContext& ctx, bool /*stopped*/) override
    {
        ScanSink* sink = ctx.control.Sink();
        ctx.tables.workersStopped = true;
        if (sink) {
            sink->StepText(kDeepStep1Of7Text);
            sink->LoadingTree(true);
        }
        ScanResults& results = ctx.results;
        results.SortFoundEntries();
        results.EnsureRootItem();
        if (sink)
            sink->StepText(kDeepStep2Of7Text);
        results.SortPendingDirectories();
        if (sink)
            sink->StepText(kDeepStep4Of7Text);
        DeepFolderIndex index;
        DeepArrangeOptions options;
        options.exfat = true;
        options.rootFolderId = rootFolderId_;
        options.sink = sink;
        // The final arrangement uses a fresh DeepFolderIndex and full options, not the quick
        // passes' index.
        ArrangeDeepPendingDirectories(results, index, options);
        if (sink)
            sink->StepText("");
        // The kind is set before the volume is made from the partition.
        ctx.partition.Descriptor.Kind = FsKind::Exfat;
        volumes_.clear();
        volumes_.push_back(MakeExfatFileSystemVolume(ctx.partition, index_));
        // This replaces the row published with key 0 by one carrying the volume's key.
        ctx.tables.PublishOne(DeepExfatFoundFileSystem(ctx.partition, ctx.device, volumes_.back()->Key()));
    }

    std::vector<std::shared_ptr<FileSystemVolume>> Volumes() override { return volumes_; }

private:
    std::shared_ptr<ExfatFileIndex> index_;
    DeepFolderIndex passIndex_;
    // The folder id of the root's own folders, from the root the search walks.
    std::uint64_t rootFolderId_ = kExfatUnknownRootId;
    std::vector<std::shared_ptr<FileSystemVolume>> volumes_;
};

}  // namespace

std::optional<DeepFoundFileSystem> DeepExfatFoundFileSystem(const CurrentPartition& partition, Device& device,
                                                            std::uint64_t fsKey)
{
    const std::uint64_t start = partition.Descriptor.StartSector;
    // The guard keeps start + 12 and its byte offset from overflowing.
    if (start <= std::numeric_limits<std::uint64_t>::max() / kSectorSize - 12) {
        const std::uint64_t end = ExfatDeviceEnd(partition, device);
        // The main boot sector is tried first, then the backup boot region, which exFAT places 12
        // sectors into the volume.
        for (const std::uint64_t boot : {start, start + 12}) {
            ExfatVolume volume;
            ExfatBootRecord record;
            if (!ExfatVolumeFromBootSector(device, boot, start * kSectorSize, end, volume, &record))
                continue;
            // volumeLength counts the record's own sectors. If kSectorSize is 512, a 4096-byte
            // record gives unit 8, so a length of 1000 becomes 8000. A unit of 0, or a product
            // that would overflow, saturates the length.
            const std::uint64_t unit = record.bytesPerSector / kSectorSize;
            const std::uint64_t length =
                unit != 0 && record.volumeLength <= kU64Max / unit ? record.volumeLength * unit : kU64Max;
            return DeepFoundFileSystem{"exFAT", fsKey, start, SaturatingAdd(start, length), volume.SectorsPerCluster()};
        }
    }
    // With no readable boot sector, a known cluster size still yields a row, with start and end
    // set to 0.
    if (partition.Geometry.SectorsPerCluster != 0)
        return DeepFoundFileSystem{"exFAT", fsKey, 0, 0, partition.Geometry.SectorsPerCluster};
    return std::nullopt;
}

std::unique_ptr<DeepSweeper> MakeDeepExfatSweeper()
{
    return std::make_unique<DeepExfatSweeper>();
}

}  // namespace torvane
