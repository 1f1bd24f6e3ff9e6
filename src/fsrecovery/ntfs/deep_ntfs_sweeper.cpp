#include "fsrecovery/ntfs/deep_ntfs_sweeper.h"

#include "fsrecovery/deep/deep_tables.h"

namespace torvane {

void DeepNtfsSweeper::Begin(DeepSweepContext& ctx)
{
    if (ScanSink* sink = ctx.control.Sink())
        sink->StatusText(DeepSweepStatusText(ctx.partition.Descriptor.EndSector));
    scan_.emplace(ctx.results);
    scan_->Begin(ctx.partition, ctx.device);
    // A boot sector at the range's start names the file system before the sweep.
    ctx.tables.PublishOne(DeepNtfsFoundFileSystem(ctx.partition, &ctx.device, 0));
}

void DeepNtfsSweeper::Chunk(DeepSweepContext& /*ctx*/, std::uint64_t firstSector, const std::uint8_t* data,
                            std::size_t sectorCount)
{
    if (scan_)
        scan_->Chunk(firstSector, data, sectorCount);
}

void DeepNtfsSweeper::TimedPass(DeepSweepContext& ctx)
{
    if (scan_)
        scan_->TimedPass([&ctx] { return ctx.control.StopRequested(); });
}

void DeepNtfsSweeper::Finish(DeepSweepContext& ctx, bool /*stopped*/)
{
    if (!scan_) {
        scan_.emplace(ctx.results);
        scan_->Begin(ctx.partition, ctx.device);
    }
    if (ScanSink* sink = ctx.control.Sink())
        sink->LoadingTree(true);
    volume_ = scan_->Finish(ctx.partition, ctx.control.Sink());
    ctx.tables.PublishOne(DeepNtfsFoundFileSystem(ctx.partition, &ctx.device, volume_ ? volume_->Key() : 0));
    // The sweep's table (a row and a name per record and index entry found)
    // has served: the results and the volume hold what was found.
    scan_.reset();
}

std::vector<std::shared_ptr<FileSystemVolume>> DeepNtfsSweeper::Volumes()
{
    if (!volume_)
        return {};
    return {volume_};
}

}  // namespace torvane
