#include "fsrecovery/ntfs/ntfs_module_record.h"

#include "base/byte_view.h"
#include "disk/sector_reader.h"
#include "fsrecovery/deep/deep_tables.h"
#include "fsrecovery/ntfs/deep_ntfs_assemble.h"
#include "fsrecovery/ntfs/deep_ntfs_sweeper.h"
#include "fsrecovery/ntfs/mft_sweep.h"
#include "fsrecovery/ntfs/ntfs_module.h"
#include "fsrecovery/ntfs/ntfs_record.h"
#include "fsrecovery/store/folder_ids.h"
#include "savekit/file_type_texts.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace torvane {
namespace {

void ScanBasicNtfsRun(BasicScanRun& run) { run.volume = ScanBasicNtfs(run.control, run.partition, run.results); }

std::unique_ptr<DeepSweeper> MakeDeepNtfsSweeper() { return std::make_unique<DeepNtfsSweeper>(); }

std::shared_ptr<FileSystemVolume> LoadedNtfsVolume(const CurrentPartition& partition)
{
    auto table = std::make_shared<MftRunTable>();
    const VolumeGeometry& g = partition.Geometry;
    if (g.MftStart != 0 || g.MftMirrStart != 0)
        *table = BuildBasicMftRunTable(NtfsVolumeOf(partition), g.MftStart, g.MftMirrStart);
    return MakeNtfsFileSystemVolume(partition, std::move(table));
}

// The own number of the FILE record at `sector` (NTFS 3.1 keeps it at 44,
// before the update sequence array at 48); empty when the sector holds no
// FILE record with a number. 0 belongs to the $MFT alone and is left out.
std::optional<std::uint32_t> OwnRecordNumberAt(Device& device, std::uint64_t sector)
{
    std::uint8_t header[kSectorSize];
    if (ReadBytesFrom(device, sector * kSectorSize, header, sizeof header) != sizeof header)
        return std::nullopt;
    const ByteView record(header, sizeof header);
    if (!record.Matches(0, "FILE") || record.U16(4) < 48 || record.U32(44) == 0)
        return std::nullopt;
    return record.U32(44);
}

// The volume of a Deep NTFS log. The scan reached the records that lie
// beyond the boot sector's $MFT (the records of an older, larger $MFT on a
// volume formatted again, and the extension records of its files) by their
// own numbers, from the FILE records its sweep found. The log keeps where
// each file's record lies, not its number, nor the records that are no
// file (extension records). So the number is read back from each logged
// record beyond the $MFT table, and each run of records that lie where
// their numbers put them is followed on both sides over the FILE records
// that lie in their own slots there (a gap of up to 64 slots passed over,
// as the scan joins found records across slots it found nothing in): the
// same extents the scan made, and a file saved from the log is read as the
// scan read it.
std::shared_ptr<FileSystemVolume> LoadedDeepNtfsVolume(const CurrentPartition& p, const ScanResults& results)
{
    constexpr std::uint64_t kMaxGap = 64;
    const NtfsVolume volume = NtfsVolumeOf(p);
    auto table = std::make_shared<MftRunTable>();
    const VolumeGeometry& g = p.Geometry;
    if (g.MftStart != 0 || g.MftMirrStart != 0)
        *table = BuildBasicMftRunTable(volume, g.MftStart, g.MftMirrStart);
    const std::uint64_t first = p.Descriptor.StartSector, end = p.Descriptor.EndSector;
    std::vector<std::uint64_t> sectors;
    {
        auto lock = results.Lock();
        for (const FoundEntry& e : results.FoundEntries()) {
            // An entry taken from a folder's index holds a file reference, not a sector.
            if (e.FromIndex() || e.ownId < first || e.ownId + kMftRecordSectors > end ||
                (!table->Empty() && table->SectorToMftRecord(e.ownId)))
                continue;
            sectors.push_back(e.ownId);
        }
    }
    std::sort(sectors.begin(), sectors.end());
    sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
    std::vector<std::pair<std::uint32_t, std::uint64_t>> found;  // number, sector
    for (std::uint64_t sector : sectors)
        if (const auto number = OwnRecordNumberAt(*p.Device, sector))
            found.emplace_back(*number, sector);

    // Each record found: the slots next to it, both ways, while they hold
    // records in their own slots (the gaps between found records are read
    // once, from the record before them).
    std::vector<std::pair<std::uint32_t, std::uint64_t>> near;
    std::set<std::uint64_t> known;
    for (const auto& f : found)
        known.insert(f.second);
    for (const auto& [number, sector] : found) {
        for (const int step : {-1, 1}) {
            std::uint64_t missed = 0;
            for (std::uint64_t k = 1; missed < kMaxGap; ++k) {
                if ((step < 0 && (k > number || k * kMftRecordSectors > sector - first)))
                    break;
                const std::uint64_t n = step < 0 ? number - k : number + k;
                const std::uint64_t at = step < 0 ? sector - k * kMftRecordSectors : sector + k * kMftRecordSectors;
                if (n > 0xFFFFFFFFull || at + kMftRecordSectors > end || known.count(at))
                    break;
                const auto own = OwnRecordNumberAt(*p.Device, at);
                if (own && *own == n) {
                    near.emplace_back(*own, at);
                    known.insert(at);
                    missed = 0;
                } else {
                    ++missed;
                }
            }
        }
    }
    found.insert(found.end(), near.begin(), near.end());
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    AppendNumberedRecordExtents(std::move(found), *table);
    return MakeNtfsFileSystemVolume(p, std::move(table));
}

std::vector<std::shared_ptr<FileSystemVolume>> LoadedDeepNtfsVolumes(const CurrentPartition& partition,
                                                                     ScanResults& results, DeepTables& tables,
                                                                     const std::function<bool()>& /*stop*/)
{
    std::vector<std::shared_ptr<FileSystemVolume>> volumes;
    if (std::shared_ptr<FileSystemVolume> volume = LoadedDeepNtfsVolume(partition, results))
        volumes.push_back(std::move(volume));
    tables.PublishOne(
        DeepNtfsFoundFileSystem(partition, partition.Device.get(), volumes.empty() ? 0 : volumes.front()->Key()));
    return volumes;
}

std::uint64_t NtfsRootFolderId(const VolumeGeometry& /*geometry*/) { return kNtfsRootId; }

void NtfsFolderDateCells(const RecoveredFolder& folder, std::time_t now, std::string& date, std::string& time)
{
    FormatFileTime(folder.date, &date, &time, now);
}

// The geometry copied whole: the cluster size and the places of the $MFT and
// its mirror with the rest.
void CopyNtfsGeometry(PartitionDescriptor& descriptor, const VolumeGeometry& geometry)
{
    descriptor.CopyGeometry(geometry, true);
}

// The cluster size and the $MFT a partition search read from the $MFTMirr
// record of a volume whose boot sector is gone; records of the usual sizes
// where it gave none.
bool CompleteNtfsSearchGeometry(VolumeGeometry& g, const PartitionDescriptor& d)
{
    if (g.MftStart == 0 || g.MftStart < d.StartSector)
        return false;
    if (g.FileRecordSectors == 0)
        g.FileRecordSectors = 2;
    if (g.IndexRecordSectors == 0)
        g.IndexRecordSectors = 8;
    return true;
}

FsModule NtfsRecord()
{
    FsModule m;
    m.kind = FsKind::Ntfs;
    m.basicScan = ScanBasicNtfsRun;
    m.completeSearchGeometry = CompleteNtfsSearchGeometry;
    m.searchGeometryText = ": its cluster size and $MFT, from the $MFTMirr record";
    m.copyGeometry = CopyNtfsGeometry;
    m.makeDeepSweeper = MakeDeepNtfsSweeper;
    m.loadedVolume = LoadedNtfsVolume;
    m.loadedDeepVolumes = LoadedDeepNtfsVolumes;
    m.basicCountsMiscFolder = true;
    m.deepCountsMiscFolder = true;
    m.foundFileCount = FoundFileCountSource::Store;
    m.rootFolderId = NtfsRootFolderId;
    m.folderDateCells = NtfsFolderDateCells;
    return m;
}

}  // namespace

const FsModule& NtfsFsModule()
{
    static const FsModule record = NtfsRecord();
    return record;
}

}  // namespace torvane
