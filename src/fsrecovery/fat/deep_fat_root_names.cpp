/*
 * Reads the root directories of found FAT volumes and turns their entries into names.
 * WalkFatRootDirectory reads the range's own root: the FAT32 root's cluster chain, or the FAT16
 * fixed root area. It reports whether at least two non-blank names turn up.
 * CollectRootDirectoryNames reads each file system's root once and adds each named entry to the
 * shared root-name table under the results lock, keyed by the volume's cluster-0 sector. The
 * folder-placing steps later take names from that table.
 */
#include "fsrecovery/fat/deep_fat_assign.h"

#include "disk/sector_reader.h"
#include "fsrecovery/fat/fat_chain.h"
#include "fsrecovery/fat/fat_directory.h"
#include "fsrecovery/fat/fat_folder_clusters.h"
#include "fsrecovery/fat/fat_headerless_folders.h"
#include "fsrecovery/fat/fat_volume.h"
#include "fsrecovery/store/name_rules.h"

#include <algorithm>
#include <string>
#include <vector>

namespace torvane {

// Returns 2 as soon as a second non-blank name is parsed, else 0. Other file system kinds, or a
// FAT32 root start or cluster size of zero, return 0 without reading anything.
int WalkFatRootDirectory(DeepFatStepContext& ctx)
{
    const PartitionDescriptor& d = ctx.partition.Descriptor;
    FatVolume volume = FatVolumeFromDescriptor(d);
    volume.fs = d.Kind;
    volume.kind = FatKindOf(volume.fs);
    std::vector<std::uint64_t> sectors;
    if (d.Kind == FsKind::Fat32 && d.RootStart != 0 && d.SectorsPerCluster != 0) {
        ChainWalkOptions options;
        options.maxNodes = 4096;
        // A cluster's first sector is c * SectorsPerCluster + Cluster0Start; for example, cluster
        // 5 with 8 sectors per cluster and cluster 0 at sector 1000 starts at 1040.
        for (std::uint32_t c : BuildVolumeClusterChain(ctx.device, volume, d.RootStart, options))
            for (std::uint32_t k = 0; k < d.SectorsPerCluster && sectors.size() < 65536; ++k)
                sectors.push_back(static_cast<std::uint64_t>(c) * d.SectorsPerCluster + d.Cluster0Start + k);
    } else if (d.Kind == FsKind::Fat16) {
        // The FAT16 root is one contiguous run from RootStart, capped at 4096 sectors.
        for (std::uint32_t k = 0; k < d.RootSectors && k < 4096; ++k)
            sectors.push_back(static_cast<std::uint64_t>(d.RootStart) + k);
    } else {
        return 0;
    }
    FatEntryRules rules;
    rules.mode = FatEntryMode::Directory;
    int named = 0;
    std::uint8_t data[512];
    for (std::uint64_t s : sectors) {
        if (!ReadSectorsFrom(ctx.device, 1, s, data))
            continue;
        for (int i = 0; i < kFatEntriesPerSector; ++i) {
            FatEntryResult r;
            std::string name = ParseFatDirEntry(data, i, s, rules, {}, r);
            // This break leaves only the current sector; the loop still reads the next one.
            if (r.endOfDirectory)
                break;
            if (!TrimWhite(name).empty() && ++named == 2)
                return 2;
        }
    }
    return 0;
}

void CollectRootDirectoryNames(DeepFatStepContext& ctx, bool quick)
{
    DeepTables& t = ctx.tables;
    if (t.fileSystems.empty())
        return;
    // The first file system's during the sweep (the passes place its
    // folders alone), every file system's at its end; each one once, so
    // that no name stands twice and none waits for a read that never comes.
    const std::size_t n = quick ? 1 : t.fileSystems.size();
    FatEntryRules rules;
    rules.mode = FatEntryMode::Directory;
    // A root entry names a folder only where a folder found by its "." and
    // ".." entries has its cluster: a damaged name byte leaves it the
    // folder's name, with "_" for the byte.
    rules.keepDamaged = true;
    std::uint8_t data[512];
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = t.fileSystems[i].cluster0Start;
        if (std::find(t.rootNamesRead.begin(), t.rootNamesRead.end(), key) != t.rootNamesRead.end())
            continue;
        // Fills ctx.partition.Descriptor with row i's geometry, which every following line reads,
        // so it must come first.
        LoadFileSystemRow(ctx, i);
        const PartitionDescriptor& d = ctx.partition.Descriptor;
        FatVolume volume = FatVolumeFromDescriptor(d);
        volume.fs = d.Kind;
        volume.kind = FatKindOf(volume.fs);
        std::vector<std::uint64_t> sectors;
        if (d.Kind == FsKind::Fat32) {
            // Cluster numbers below 2 are not data clusters, so such a root cannot be read.
            if (d.SectorsPerCluster == 0 || d.RootStart < 2)
                continue;
            // The root read on where the FAT gives no next cluster, as it is listed.
            FatFolderClusterOptions options;
            options.stop = ctx.stop;
            for (std::uint32_t c : BuildFatFolderClusters(ctx.device, volume, d.RootStart, options).clusters)
                for (std::uint32_t k = 0; k < d.SectorsPerCluster && sectors.size() < (1u << 20); ++k)
                    sectors.push_back(static_cast<std::uint64_t>(c) * d.SectorsPerCluster + d.Cluster0Start + k);
        } else if (d.Kind == FsKind::Fat16) {
            for (std::uint32_t k = 0; k < d.RootSectors && k < 4096; ++k)
                sectors.push_back(static_cast<std::uint64_t>(d.RootStart) + k);
        } else {
            continue;
        }
        // The key is recorded only after a usable sector list is built, so a volume skipped above
        // is tried again on a later call.
        t.rootNamesRead.push_back(key);
        const SectorFetch previous =
            d.Kind == FsKind::Fat16 ? FixedRootPrevious(ctx.device, d.RootStart) : DeviceOrderPrevious(ctx.device);
        for (std::uint64_t s : sectors) {
            if (!ReadSectorsFrom(ctx.device, 1, s, data))
                continue;
            for (int e = 0; e < kFatEntriesPerSector; ++e) {
                FatEntryResult r;
                std::string name = TrimWhite(ParseFatDirEntry(data, e, s, rules, previous, r));
                if (r.endOfDirectory)
                    break;
                if (name.empty())
                    continue;
                // Offsets 22 and 24 of the 32-byte entry hold its time and date words.
                const std::uint8_t* entry = data + e * kFatEntrySize;
                RootDirectoryName row;
                row.self = FatEntryFirstCluster(entry);
                row.name = name;
                row.date = FatEntryBytes(entry).U16(24);
                row.time = FatEntryBytes(entry).U16(22);
                row.sector = s;
                row.deleted = r.deleted;
                row.fsKey = key;
                // The lock is taken per row because PlaceDirRow and ClassifyDeepFatSectors also
                // lock to take names from this table.
                auto lk = ctx.results.Lock();
                ctx.results.RootDirectoryNames().Add(std::move(row));
            }
        }
    }
}

}  // namespace torvane
