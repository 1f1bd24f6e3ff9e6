#include "fsrecovery/deep/deep_tables.h"

#include <cstdio>
#include <utility>

namespace torvane {

void DeepTables::Clear()
{
    bootSectors.clear();
    folders.clear();
    continuationRuns.clear();
    fileSystems.clear();
    extents.clear();
    fatStarts.clear();
    liveContinuationSectors.clear();
    liveRuns.clear();
    sectorsOfNoVolume.clear();
    firstPairChecked = false;
    finalAnalysis = false;
    rootNamesRead.clear();
    rootWalkResult = 0;
    dirSerial = 1;
    miscFolderCreated = false;
    workersStopped = false;
    Publish({});
}

std::vector<DeepFoundFileSystem> DeepTables::FoundFileSystems() const
{
    std::lock_guard<std::mutex> lk(publishMutex_);
    return published_;
}

void DeepTables::Publish(std::vector<DeepFoundFileSystem> found)
{
    std::lock_guard<std::mutex> lk(publishMutex_);
    published_ = std::move(found);
}

void DeepTables::PublishOne(std::optional<DeepFoundFileSystem> found)
{
    std::vector<DeepFoundFileSystem> rows;
    if (found)
        rows.push_back(std::move(*found));
    Publish(std::move(rows));
}

void LoadFatVolumeRow(const FatFileSystemRow& row, PartitionDescriptor& d)
{
    d.Cluster0Start = row.cluster0Start;
    d.SectorsPerFat = row.sectorsPerFat;
    d.SectorsPerCluster = row.sectorsPerCluster;
    d.RootSectors = row.rootSectors;
    if (d.RootSectors == 0 && row.partType == "FAT16")
        d.RootSectors = 32;
    std::uint64_t rootStart = row.rootStart;
    const std::uint64_t cluster2 = d.Cluster0Start + 2ull * d.SectorsPerCluster;
    if (rootStart == 0 && row.partType == "FAT16" && d.SectorsPerCluster != 0 && d.Cluster0Start != 0 &&
        cluster2 > d.RootSectors) {
        // A FAT16 root ends where cluster 2 begins: where no boot sector
        // and no pair of FATs placed it, cluster 0 and the root's size do.
        // (Cluster 0's own sector lies inside the root's last sectors: read
        // from there, the root gave the files of the folders after it and
        // none of its own folder names.)
        rootStart = cluster2 - d.RootSectors;
    } else if (rootStart == 0 && row.partType == "FAT32") {
        // A FAT32 root is a cluster (2 on every volume a formatter made),
        // never a sector number such as cluster 0's.
        rootStart = 2;
    } else if (rootStart == 0) {
        rootStart = d.Cluster0Start != 0 ? d.Cluster0Start : 2;
        if (d.ItemStart != 0)
            rootStart = d.ItemStart;
    }
    // The FAT values of a descriptor are 32-bit (FAT volumes lie within the
    // first 2^32 sectors); a row beyond gives 0, which no reader follows.
    auto u32 = [](std::uint64_t v) { return v > 0xFFFFFFFFull ? 0u : static_cast<std::uint32_t>(v); };
    d.RootStart = u32(rootStart);
    d.ReservedSectors = row.reservedSectors;
    d.FirstFatStart = u32(row.firstFat);
    d.SecondFatStart = u32(row.secondFat);
    d.Kind = FsKindFromText(row.partType);
}

std::vector<DeepFoundFileSystem> FoundFatFileSystems(const std::vector<FatFileSystemRow>& rows)
{
    std::vector<DeepFoundFileSystem> found;
    found.reserve(rows.size());
    for (const FatFileSystemRow& r : rows)
        found.push_back(DeepFoundFileSystem{r.partType, r.cluster0Start, r.sector, r.totalSectors, r.sectorsPerCluster});
    return found;
}

}  // namespace torvane
