#include "fsrecovery/exfat/exfat_deep_directory_search.h"

#include "base/byte_view.h"
#include "disk/sector_reader.h"
#include "fsrecovery/exfat/exfat_directory_start.h"
#include "fsrecovery/exfat/exfat_directory_walk.h"
#include "fsrecovery/exfat/exfat_format.h"
#include "fsrecovery/exfat/exfat_volume_derivation.h"

#include <algorithm>
#include <new>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace torvane {

ExfatScanReport SearchExfatDirectories(ScanResults& results, CurrentPartition& partition, Device& device,
                                       ExfatFileIndex* index, const ExfatScanControl& control)
{
    ExfatScanReport report;
    const std::uint64_t end = ExfatDeviceEnd(partition, device);
    const std::uint64_t start = partition.Descriptor.StartSector;
    const std::uint64_t volumeByte = start * 512;
    if (end <= volumeByte)
        return report;
    AddExfatMiscFolder(results);
    std::optional<ExfatWalker> walker;
    try {
        // The geometry: the boot sector, its backup (sector 12 of the boot
        // region), or the directory contents.
        ExfatVolume volume;
        bool known = ExfatVolumeFromBootSector(device, start, volumeByte, end, volume) ||
                     ExfatVolumeFromBootSector(device, start + 12, volumeByte, end, volume);
        report.bootSectorUsed = known;
        std::uint64_t sweepFrom = volumeByte;
        if (!known) {
            // The first sector that begins like a root directory (volume
            // label or bitmap entries) and derives a volume; on the way, the
            // directory sectors and the first clusters their folder sets name.
            ExfatFolderEvidence evidence;
            std::vector<std::uint8_t> chunk(ExfatSweepChunkBytes(volumeByte, end));
            for (std::uint64_t b = volumeByte; b < end && !known; b += chunk.size()) {
                if (control.stop && control.stop()) {
                    report.stopped = true;
                    return report;
                }
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - b));
                if (ReadBytesFrom(device, b, chunk.data(), n) == 0)
                    continue;
                for (std::size_t s = 0; s + 512 <= n; s += 512) {
                    const std::uint8_t* sec = chunk.data() + s;
                    const std::uint8_t e0 = sec[0];
                    if ((e0 == 0x83 || e0 == 0x03 || e0 == 0x81) &&
                        DeriveExfatVolumeFromRoot(device, volumeByte, end, b + s, ByteView(sec, 512), volume)) {
                        known = true;
                        report.geometryDerived = true;
                        break;
                    }
                    evidence.Take(sec, (b + s) / 512);
                }
            }
            if (!known && DeriveExfatVolumeFromFolders(device, volumeByte, end, evidence.startSectors, evidence.folders,
                                                       evidence.chainedFolders, volume)) {
                known = true;
                report.geometryDerived = true;
            }
        }
        if (!known || !volume.Usable())
            return report;
        if (report.geometryDerived)
            StoreExfatGeometry(partition, volume);
        sweepFrom = volume.heapByte;

        walker.emplace(results, volume, index, control, report);
        walker->SweepFollows();
        walker->WalkRoot(volume.rootCluster);
        walker->WalkQueue();
        walker->WalkRootRest();
        walker->WalkQueue();

        // The sweep: every sector of the heap; clusters walked already are passed.
        // A sector that cannot be read may have begun a folder, or held the
        // entries of files: those outside the folders walked are counted for
        // the end of the scan (the walk tells its folders' own).
        std::vector<std::uint8_t> chunk(ExfatSweepChunkBytes(sweepFrom, end));
        std::vector<std::uint64_t> unreadableAt;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> lostStarts;  // (cluster, byte) of the chunk's lost folders
        std::uint64_t unreadable = 0;
        for (std::uint64_t b = sweepFrom; b < end; b += chunk.size()) {
            if (walker->Stopped())
                break;
            walker->Between();
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - b));
            results.CurrentScanSector = b / 512;
            report.sectorsSwept += n / 512;
            unreadableAt.clear();
            lostStarts.clear();
            SectorReadReport read;
            read.unreadableAt = &unreadableAt;
            // Counted once the chunk's folders are walked: a sector the walk
            // of its folder read is told by the walk; one before the sector a
            // lost folder's walk began at, or outside every folder, here.
            auto countUnreadable = [&] {
                for (const std::uint64_t at : unreadableAt) {
                    const auto cluster = volume.ClusterOfByte(at);
                    bool toldByWalk = cluster && walker->IsWalked(*cluster);
                    for (const auto& [c, from] : lostStarts)
                        if (cluster && c == *cluster && from > at)
                            toldByWalk = false;
                    if (!toldByWalk)
                        ++unreadable;
                }
            };
            if (ReadBytesFrom(device, b, chunk.data(), n, &read) == 0) {
                countUnreadable();
                continue;
            }
            for (std::size_t s = 0; s + 512 <= n; s += 512) {
                auto cluster = volume.ClusterOfByte(b + s);
                if (!cluster || walker->IsWalked(*cluster))
                    continue;
                if (!IsExfatDirectoryStart(chunk.data() + s))
                    continue;
                if (!unreadableAt.empty())
                    lostStarts.emplace_back(*cluster, b + s);
                walker->WalkLost(*cluster, b + s);
                walker->WalkQueue();
            }
            countUnreadable();
        }
        report.sweptSectorsUnreadable = unreadable;
        results.AddUnplacedUnreadableSectors(unreadable);
        if (unreadable != 0 && control.unreadableFolder)
            control.unreadableFolder(UnreadableFolderSectors{std::string(), unreadable});
        // The sets cut between clusters that lie apart, joined where the
        // rest of one was found.
        walker->FinishCutSets();
        walker->WalkQueue();
        walker->FlushBatch();
        if (index)
            index->Compact();
    } catch (const std::bad_alloc&) {
        // Out of memory: what was found stays, and the search says it ended early.
        report.outOfMemory = true;
        KeepExfatFound(walker);
    } catch (...) {
        KeepExfatFound(walker);
        throw;
    }
    return report;
}

}  // namespace torvane
