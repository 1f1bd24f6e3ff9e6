/*
 * Runs a deep NTFS sweep over a partition, given an NTFS volume's location on it. RunDeepNtfsScan
 * reads the partition in chunks of kChunkSectors and feeds each readable chunk through Chunk to
 * the sweep, which fills the Deep NTFS table. From time to time the assembler turns the newly
 * found records into results. Finish then derives the layout, writes it into the partition's
 * geometry and completes the results tree. Begin must come before any Chunk, and Finish comes
 * last. DeepNtfsFoundFileSystem separately reports where a known volume ends, judged by its boot
 * record or that record's backup.
 */
#include "fsrecovery/ntfs/deep_ntfs_scan.h"

#include "base/saturating.h"
#include "disk/boot_record.h"
#include "disk/sector_bytes.h"
#include "disk/sector_reader.h"
#include "fsrecovery/ntfs/ntfs_module.h"

#include <algorithm>
#include <vector>

namespace torvane {
namespace {

constexpr std::uint32_t kChunkSectors = 1024;

// True only when all `count` sectors came back in full and none was reported unreadable, so a
// single bad sector fails the whole range.
bool ReadWhole(Device& device, std::uint64_t first, std::uint32_t count, std::uint8_t* out)
{
    const std::size_t want = static_cast<std::size_t>(count) * kSectorSize;
    SectorReadReport report;
    return ReadBytesFrom(device, first * kSectorSize, out, want, &report) == want && report.unreadableSectors == 0;
}

// The boot record at `sector` when it is an NTFS one of 512-byte sectors.
std::optional<NtfsBootRecord> NtfsBootRecordAt(Device& device, std::uint64_t sector)
{
    SectorBytes bytes;
    if (!ReadOneSector(device, sector, bytes))
        return std::nullopt;
    std::optional<NtfsBootRecord> r = ReadNtfsBootRecord(bytes.View());
    // Rejected when the record lacks the NTFS name, uses another sector size or gives a zero size.
    if (!r || !r->named || r->bytesPerSector != kSectorSize || r->totalSectors == 0)
        return std::nullopt;
    return r;
}

// The sector of cluster `lcn` of a volume at `cluster0`; nullopt past 2^64.
std::optional<std::uint64_t> ClusterSector(std::uint64_t cluster0, std::uint64_t lcn, std::uint64_t spc)
{
    // Guards cluster0 + lcn * spc against wrapping, using integer division; e.g. cluster0 2048,
    // lcn 4, spc 8 gives sector 2080.
    if (spc == 0 || lcn > (kU64Max - cluster0) / spc)
        return std::nullopt;
    return cluster0 + lcn * spc;
}

}  // namespace

std::optional<DeepFoundFileSystem> DeepNtfsFoundFileSystem(const CurrentPartition& partition, Device* device,
                                                           std::uint64_t fsKey)
{
    const VolumeGeometry& g = partition.Geometry;
    // Without a $MFT or $MFTMirr position the partition is not reported as a found NTFS volume.
    if (g.MftStart == 0 && g.MftMirrStart == 0)
        return std::nullopt;
    const std::uint64_t c0 = g.Cluster0Start;
    DeepFoundFileSystem found{"NTFS", fsKey, c0, 0, g.SectorsPerCluster};
    if (!device)
        return found;
    // A boot record of this volume: its cluster size, and its $MFT or $MFTMirr where the layout has them.
    auto describesVolume = [&](const NtfsBootRecord& boot) {
        // A failed ClusterSector (nullopt) never equals a sector, so an overflowing cluster number
        // does not match.
        return boot.sectorsPerCluster == g.SectorsPerCluster &&
               ((g.MftStart != 0 && ClusterSector(c0, boot.mftLcn, g.SectorsPerCluster) == g.MftStart) ||
                (g.MftMirrStart != 0 && ClusterSector(c0, boot.mftMirrLcn, g.SectorsPerCluster) == g.MftMirrStart));
    };
    const std::optional<NtfsBootRecord> boot = NtfsBootRecordAt(*device, c0);
    if (boot && describesVolume(*boot)) {
        // E.g. c0 2048 and 1000000 sectors give end 1002048; a matching backup at 1002048 (same
        // size and serial) makes the end 1002049.
        found.endSector = SaturatingAdd(c0, boot->totalSectors);
        // The backup boot sector right behind the volume belongs to its partition.
        if (found.endSector != kU64Max)
            if (const std::optional<NtfsBootRecord> backup = NtfsBootRecordAt(*device, found.endSector))
                if (backup->totalSectors == boot->totalSectors && backup->serial == boot->serial)
                    ++found.endSector;
        return found;
    }
    // The boot sector gone: its backup at the range's last sector, where the
    // volume reader looks for it, when it lies where its own size puts it.
    const std::uint64_t last = partition.Descriptor.EndSector;
    // Needs at least two sectors between c0 and the range's end, so that last - 1 lies beyond c0;
    // the backup counts only when c0 plus its size is exactly last - 1.
    if (last > c0 && last - c0 > 1)
        if (const std::optional<NtfsBootRecord> backup = NtfsBootRecordAt(*device, last - 1))
            if (describesVolume(*backup) && SaturatingAdd(c0, backup->totalSectors) == last - 1)
                found.endSector = last;
    return found;
}

DeepNtfsScan::DeepNtfsScan(ScanResults& results) : results_(results), assembler_(results, table_) {}

void DeepNtfsScan::Begin(const CurrentPartition& partition, Device& device)
{
    device_ = &device;
    table_.Clear();
    const VolumeGeometry& g = partition.Geometry;
    known_ = DeepNtfsKnownGeometry{};
    // The geometry counts as known only with a cluster size and at least one $MFT position.
    if (g.SectorsPerCluster != 0 && (g.MftStart != 0 || g.MftMirrStart != 0)) {
        known_.fromBootSector = true;
        known_.cluster0 = g.Cluster0Start;
        known_.sectorsPerCluster = g.SectorsPerCluster;
        known_.mftStart = g.MftStart;
        known_.mftMirrStart = g.MftMirrStart;
    }
    // With the boot sector's $MFT, sectors before the $MFT start are not examined by Chunk;
    // otherwise examination starts at sector 0.
    firstExamined_ = known_.fromBootSector && g.MftStart != 0 ? g.MftStart : 0;
    const std::uint64_t end = partition.Descriptor.EndSector;
    // The reader captures `device` by reference, so the device must outlive the sweep; reads are
    // bounded by the partition's end.
    sweep_.emplace(table_, [&device](std::uint64_t first, std::uint32_t count, std::uint8_t* out) {
        return ReadWhole(device, first, count, out);
    }, end);
    // With the boot sector's $MFT the records are numbered by their slots
    // from the start.
    if (known_.fromBootSector) {
        NtfsVolume volume;
        volume.device = &device;
        volume.cluster0Sector = known_.cluster0;
        volume.sectorsPerCluster = known_.sectorsPerCluster;
        volume.endSector = end;
        // When the run table comes out empty, the assembler keeps numbering records by their own
        // numbers until Finish sets a layout.
        auto mft = std::make_shared<MftRunTable>(BuildMftRunTable(volume, known_.mftStart, known_.mftMirrStart));
        if (!mft->Empty())
            assembler_.SetMftTable(mft);
    }
    // The root item exists before any interim pass places folders under it.
    results_.EnsureRootItem();
}

void DeepNtfsScan::Chunk(std::uint64_t firstSector, const std::uint8_t* data, std::size_t sectorCount)
{
    if (!sweep_ || sectorCount == 0)
        return;
    // A chunk wholly below firstExamined_ is dropped; a straddling one is trimmed, e.g. first
    // 1000, count 1024, firstExamined_ 1500 examines 524 sectors from 1500.
    if (firstSector + sectorCount <= firstExamined_)
        return;
    if (firstSector < firstExamined_) {
        const std::uint64_t skip = firstExamined_ - firstSector;
        data += skip * kSectorSize;
        sectorCount -= static_cast<std::size_t>(skip);
        firstSector = firstExamined_;
    }
    sweep_->ExamineChunk(data, sectorCount * kSectorSize, firstSector);
}

void DeepNtfsScan::TimedPass(const StopTest& stop) { assembler_.InterimPass(stop); }

std::shared_ptr<FileSystemVolume> DeepNtfsScan::Finish(CurrentPartition& partition, ScanSink* sink)
{
    if (sink)
        sink->StepText(kDeepNtfsStep1Of6Text);
    const std::uint64_t end = partition.Descriptor.EndSector;
    // The layout is derived only after the sweep, from everything the table gathered; a non-empty
    // $MFT table replaces the one set in Begin.
    layout_ = DeriveDeepNtfsLayout(table_, device_, end, known_, partition.Descriptor.StartSector);
    if (!layout_.mft->Empty())
        assembler_.SetMftTable(layout_.mft);

    VolumeGeometry& g = partition.Geometry;
    g.Cluster0Start = layout_.cluster0;
    g.SectorsPerCluster = layout_.sectorsPerCluster;
    // A missing $MFT start is filled from the sector of record 0's slot.
    if (!layout_.mft->Empty() && g.MftStart == 0)
        g.MftStart = layout_.mft->MftRecordToSector(0);
    partition.Descriptor.CopyGeometry(g, true);
    partition.Descriptor.Kind = FsKind::Ntfs;
    results_.SetFsKind(FsKind::Ntfs);

    NtfsVolume volume;
    volume.device = device_;
    volume.cluster0Sector = layout_.cluster0;
    volume.sectorsPerCluster = layout_.sectorsPerCluster;
    volume.endSector = end;
    // The partition's size in bytes becomes the size limit, so index entries claiming larger files
    // are left out; an empty range gives 0, meaning no limit.
    const std::uint64_t extent = end > partition.Descriptor.StartSector ? end - partition.Descriptor.StartSector : 0;
    assembler_.Finish(volume, extent * kSectorSize, sink);
    return MakeNtfsFileSystemVolume(partition, layout_.mft);
}

std::shared_ptr<FileSystemVolume> RunDeepNtfsScan(ScanResults& results, CurrentPartition& partition,
                                                  const DeepNtfsScanControl& control)
{
    DeepNtfsScan scan(results);
    if (!partition.Device)
        return nullptr;
    Device& device = *partition.Device;
    scan.Begin(partition, device);
    // The sweep also stops at the device's end when the partition claims more.
    const std::uint64_t end = std::min<std::uint64_t>(partition.Descriptor.EndSector, device.SizeBytes() / kSectorSize);
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(kChunkSectors) * kSectorSize);
    auto lastPass = std::chrono::steady_clock::now();
    for (std::uint64_t at = partition.Descriptor.StartSector; at < end; at += kChunkSectors) {
        if (control.stop && control.stop())
            break;
        // The last chunk may be shorter than kChunkSectors.
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkSectors, end - at));
        results.CurrentScanSector = at;
        // When the whole chunk fails, each sector is retried alone so that only unreadable sectors
        // are missed.
        if (ReadWhole(device, at, n, chunk.data())) {
            scan.Chunk(at, chunk.data(), n);
        } else {
            // Sector by sector: only what cannot be read is left out.
            for (std::uint32_t i = 0; i < n; ++i)
                if (ReadWhole(device, at + i, 1, chunk.data()))
                    scan.Chunk(at + i, chunk.data(), 1);
        }
        if (control.sink)
            control.sink->Progress(at + n);
        // A zero interval disables interim passes; otherwise they run at most once per interval,
        // between chunks.
        if (control.passInterval.count() > 0 &&
            std::chrono::steady_clock::now() - lastPass >= control.passInterval) {
            scan.TimedPass(control.stop);
            lastPass = std::chrono::steady_clock::now();
        }
    }
    // Reached after a stop too, so the records found so far still become results.
    return scan.Finish(partition, control.sink);
}

}  // namespace torvane
