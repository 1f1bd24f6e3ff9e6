/*
 * Builds the FatVolume view of a partition from its descriptor and derives two sizes from it: how
 * many cells the FAT can hold and the highest cluster number the data area reaches. FatKindOf
 * picks the cell width from the file-system kind, and FatVolumeFromDescriptor stores that choice
 * beside the copied geometry.
 */
#include "fsrecovery/fat/fat_volume.h"

namespace torvane {

FatKind FatKindOf(FsKind fs)
{
    if (fs == FsKind::Fat16)
        return FatKind::Fat16;
    // exFAT is given the FAT32 kind, so it is measured with 4-byte FAT cells.
    if (fs == FsKind::Fat32 || fs == FsKind::Exfat)
        return FatKind::Fat32;
    return FatKind::None;
}

std::uint64_t FatVolume::FatCellCapacity() const
{
    // Zero sectors per FAT yields zero cells rather than a guess.
    if (sectorsPerFat == 0)
        return 0;
    // The factors are 512-byte sectors split into 2-byte (FAT16) or 4-byte cells: for example, 200
    // sectors per FAT on FAT16 give 51200 cells, and on FAT32 give 25600.
    return static_cast<std::uint64_t>(sectorsPerFat) * (kind == FatKind::Fat16 ? 256u : 128u);
}

std::uint64_t FatVolume::LastClusterInVolume() const
{
    // Zero is also returned when the cluster size is unknown or the data area would be empty, so
    // callers cannot tell that case from a last cluster of 0.
    if (sectorsPerCluster == 0 || endSector <= cluster0Start)
        return 0;
    // endSector is exclusive: with cluster0Start 1000, endSector 1064 and 8 sectors per cluster,
    // (1063 - 1000) / 8 gives 7.
    return (endSector - 1 - cluster0Start) / sectorsPerCluster;
}

FatVolume FatVolumeFromDescriptor(const PartitionDescriptor& d)
{
    FatVolume v;
    v.fs = d.VolumeKind();
    v.kind = FatKindOf(v.fs);
    v.startSector = d.StartSector;
    v.endSector = d.EndSector;
    // A descriptor without an end byte falls back to the end sector times 512.
    v.endByte = d.EndByte ? d.EndByte : d.EndSector * 512;
    v.fatStart = d.FirstFatStart;
    v.sectorsPerFat = d.SectorsPerFat;
    v.sectorsPerCluster = d.SectorsPerCluster;
    v.cluster0Start = d.Cluster0Start;
    v.rootStart = d.RootStart;
    v.rootSectors = d.RootSectors;
    return v;
}

FatVolume FatVolumeFromPartition(const CurrentPartition& p)
{
    return FatVolumeFromDescriptor(p.Descriptor);
}

}  // namespace torvane
