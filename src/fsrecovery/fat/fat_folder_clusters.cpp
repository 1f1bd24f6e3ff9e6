#include "fsrecovery/fat/fat_folder_clusters.h"

#include "disk/sector_reader.h"
#include "fsrecovery/fat/fat_chain.h"
#include "fsrecovery/fat/fat_directory.h"
#include "fsrecovery/store/name_rules.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace torvane {
namespace {

// Sectors of one cluster read at most (a cluster of 128 KiB).
constexpr std::uint32_t kMaxClusterSectorsRead = 256;

bool IsForbiddenNameByte(std::uint8_t c)
{
    return c < 0x20 || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr;
}

bool IsWellFormedEntry(ByteView e)
{
    const std::uint8_t b0 = e.U8(0);
    const std::uint8_t attribute = e.U8(11);
    if (attribute == 0x0F) {
        // A long-name slot: type 0, no cluster, a position from 1 to 20
        // (+ 0x40 on the last slot), or deleted.
        if (e.U8(12) != 0 || e.U16(26) != 0)
            return false;
        if (b0 == 0xE5)
            return true;
        const unsigned order = b0 & ~0x40u;
        return order >= 1 && order <= 20;
    }
    if ((attribute & 0xC0) != 0 || b0 == ' ' || b0 == '.')
        return false;
    for (unsigned i = 0; i < 11; ++i) {
        const std::uint8_t c = e.U8(i);
        if (i == 0 && (c == 0xE5 || c == 0x05))
            continue;
        if (IsForbiddenNameByte(c))
            return false;
    }
    if ((attribute & 0x10) != 0 && e.U32(28) != 0)
        return false;
    return IsValidFatDateTime(e.U16(24), e.U16(22));
}

// The FAT cells of a volume, both copies.
class VolumeCells {
public:
    VolumeCells(Device& device, const FatVolume& volume)
    {
        const FatKind kind = FatKindOf(volume.fs == FsKind::Exfat ? FsKind::Fat32 : volume.fs);
        if (volume.fatStart != 0)
            first_ = std::make_unique<FatTable>(device, kind, volume.fatStart, volume.sectorsPerFat);
        if (volume.fatStart != 0 && volume.sectorsPerFat != 0)
            second_ = std::make_unique<FatTable>(device, kind, volume.fatStart + volume.sectorsPerFat,
                                                 volume.sectorsPerFat);
    }

    // True when no FAT copy that can be read gives `cluster` to a chain.
    bool Free(std::uint32_t cluster)
    {
        for (FatTable* t : {first_.get(), second_.get()}) {
            std::uint32_t v = 0;
            if (t && t->Cell(cluster, v) && v != 0)
                return false;
        }
        return true;
    }

    // The next cluster the second FAT gives `cluster` where the first FAT
    // ends the chain there with an end mark; 0 otherwise.
    std::uint32_t SecondLeadsOn(std::uint32_t cluster)
    {
        std::uint32_t v1 = 0, v2 = 0;
        if (!first_ || !second_ || !first_->Cell(cluster, v1) || v1 < 2 || !first_->IsEnd(v1) ||
            !second_->Cell(cluster, v2) || second_->IsEnd(v2))
            return 0;
        return v2;
    }

private:
    std::unique_ptr<FatTable> first_, second_;
};

class ContinuationSearch {
public:
    ContinuationSearch(Device& device, const FatVolume& volume, const FatFolderClusterOptions& options)
        : device_(device), volume_(volume), options_(options), cells_(device, volume),
          lastCluster_(volume.LastClusterInVolume())
    {
    }

    // The cluster that continues a folder whose clusters so far end with
    // `last`; 0 when none does.
    std::uint32_t Next(std::uint32_t last)
    {
        if (!cells_.Free(last))
            return 0;   // the FAT ends the folder there (or leads on: the chain did)
        std::uint64_t behind = 0;
        if (!ReadFullCluster(last, behind))
            return 0;
        const std::uint64_t b = std::max<std::uint64_t>(std::uint64_t{last} + 1, behind);
        if (Acceptable(b) && FirstSectorContinues(static_cast<std::uint32_t>(b)))
            return static_cast<std::uint32_t>(b);
        return LookAhead(b);
    }

    // The first FAT ends the folder at `last` with an end mark where the
    // second FAT leads on to a cluster that begins with directory entries
    // (the first FAT's cells overwritten, as erased flash reads): that
    // cluster; 0 when there is none.
    std::uint32_t NextInSecondFat(std::uint32_t last)
    {
        const std::uint32_t next = cells_.SecondLeadsOn(last);
        if (next < 2 || !InVolume(next) || seen_.count(next) ||
            (options_.isIndexedFolder && options_.isIndexedFolder(next)))
            return 0;
        return FirstSectorContinues(next) ? next : 0;
    }

    void Taken(std::uint32_t c) { seen_.insert(c); }
    bool FatGivesCell(std::uint32_t c) { return !cells_.Free(c); }
    bool Stopped() const { return options_.stop && options_.stop(); }

private:
    std::uint64_t ClusterBytes() const { return std::uint64_t{volume_.sectorsPerCluster} * kSectorSize; }

    bool InVolume(std::uint64_t c) const
    {
        if (c < 2 || c > 0x0FFFFFFFull)
            return false;
        if (lastCluster_ != 0 && c > lastCluster_)
            return false;
        return volume_.endSector == 0 || volume_.ClusterSector(static_cast<std::uint32_t>(c)) < volume_.endSector;
    }

    bool Acceptable(std::uint64_t c)
    {
        if (!InVolume(c))
            return false;
        const auto cluster = static_cast<std::uint32_t>(c);
        if (seen_.count(cluster) || (options_.isIndexedFolder && options_.isIndexedFolder(cluster)))
            return false;
        return cells_.Free(cluster);
    }

    // Reads cluster `c`: true when every entry is in use (no end entry).
    // `behind` gets the cluster after the data of its last entry that has
    // any (0 when none has).
    bool ReadFullCluster(std::uint32_t c, std::uint64_t& behind)
    {
        const std::uint32_t sectors = std::min(volume_.sectorsPerCluster, kMaxClusterSectorsRead);
        if (sectors == 0 || !InVolume(c))
            return false;
        buffer_.resize(std::size_t{sectors} * kSectorSize);
        if (!ReadSectorsFrom(device_, sectors, volume_.ClusterSector(c), buffer_.data()))
            return false;
        const ByteView data(buffer_.data(), buffer_.size());
        behind = 0;
        for (std::size_t off = 0; off + kFatEntrySize <= data.size(); off += kFatEntrySize) {
            const ByteView e = data.Sub(off, kFatEntrySize);
            if (e.U8(0) == 0)
                return false;   // the folder ends in this cluster
            const std::uint8_t attribute = e.U8(11);
            if (attribute == 0x0F || e.U8(0) == '.' || (attribute & 0x18) == 0x08)
                continue;
            const std::uint32_t first = FatEntryFirstCluster(e.data());
            if (first < 2)
                continue;
            std::uint64_t span = 1;
            if ((attribute & 0x10) == 0 && ClusterBytes() != 0)
                span = std::max<std::uint64_t>(1, (std::uint64_t{e.U32(28)} + ClusterBytes() - 1) / ClusterBytes());
            behind = std::uint64_t{first} + span;
        }
        return true;
    }

    bool ReadFirstSector(std::uint32_t c, std::uint8_t* out)
    {
        return ReadSectorsFrom(device_, 1, volume_.ClusterSector(c), out);
    }

    bool FirstSectorContinues(std::uint32_t c)
    {
        std::uint8_t s[kSectorSize];
        return ReadFirstSector(c, s) && IsFatContinuationSector(ByteView(s, sizeof s));
    }

    // The first short entry of cluster `c` (its first sectors, while they
    // hold only long-name slots) has its data at `b`.
    bool FirstEntryAt(std::uint32_t c, const std::uint8_t* firstSector, std::uint64_t b)
    {
        std::uint8_t s[kSectorSize];
        std::memcpy(s, firstSector, sizeof s);
        const std::uint32_t sectors = std::min(volume_.sectorsPerCluster, kMaxClusterSectorsRead);
        for (std::uint32_t k = 0; k < sectors; ++k) {
            if (k > 0 && !ReadSectorsFrom(device_, 1, volume_.ClusterSector(c) + k, s))
                return false;
            for (int i = 0; i < kFatEntriesPerSector; ++i) {
                const std::uint8_t* e = s + i * kFatEntrySize;
                if (e[0] == 0)
                    return false;
                if (e[11] == 0x0F)
                    continue;
                const std::uint32_t first = FatEntryFirstCluster(e);
                if (first == b)
                    return true;
                // A deleted FAT32 entry may have lost its high word.
                const bool highWordGone = e[0] == 0xE5 && volume_.fs == FsKind::Fat32 && (first >> 16) == 0;
                return highWordGone && first != 0 && first == (b & 0xFFFFu);
            }
        }
        return false;
    }

    // The data written before their entry: the first cluster after `b`
    // that continues a folder and whose first entry's data begin at `b`.
    std::uint32_t LookAhead(std::uint64_t b)
    {
        if (ClusterBytes() == 0 || !InVolume(b))
            return 0;
        const std::uint64_t most = std::max<std::uint64_t>(1, kMaxContinuationLookAheadBytes / ClusterBytes());
        std::uint8_t s[kSectorSize];
        for (std::uint64_t c = b + 1; c <= b + most && InVolume(c); ++c) {
            if ((c & 255) == 0 && Stopped())
                return 0;
            if (!Acceptable(c) || !ReadFirstSector(static_cast<std::uint32_t>(c), s))
                continue;
            if (IsFatContinuationSector(ByteView(s, sizeof s)) && FirstEntryAt(static_cast<std::uint32_t>(c), s, b))
                return static_cast<std::uint32_t>(c);
        }
        return 0;
    }

    Device& device_;
    const FatVolume& volume_;
    const FatFolderClusterOptions& options_;
    VolumeCells cells_;
    std::uint64_t lastCluster_;
    std::unordered_set<std::uint32_t> seen_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace

bool IsFatContinuationSector(ByteView sector)
{
    if (!sector.Has(0, kSectorSize) || sector.U8(0) == 0)
        return false;
    if (sector.Matches(0, ". ") && sector.Matches(32, ".. "))
        return false;
    bool ended = false;
    for (std::size_t off = 0; off < kSectorSize; off += kFatEntrySize) {
        const ByteView e = sector.Sub(off, kFatEntrySize);
        if (e.U8(0) == 0) {
            ended = true;
            continue;
        }
        if (ended || !IsWellFormedEntry(e))
            return false;
    }
    return true;
}

FatFolderClusters BuildFatFolderClusters(Device& device, const FatVolume& volume, std::uint32_t start,
                                         const FatFolderClusterOptions& options)
{
    FatFolderClusters out;
    ChainWalkOptions chainOptions;
    chainOptions.isIndexedFolder = options.isIndexedFolder;
    chainOptions.stop = options.stop;
    out.clusters = BuildVolumeClusterChain(device, volume, start, chainOptions);
    out.fromFat = out.clusters.size();
    if (out.clusters.empty())
        return out;
    if (volume.sectorsPerCluster == 0 || !IsFatKind(volume.fs)) {
        out.fatEnds = true;
        return out;
    }
    ContinuationSearch search(device, volume, options);
    for (std::uint32_t c : out.clusters)
        search.Taken(c);
    for (std::uint32_t k = 0; k < kMaxFolderContinuations && !search.Stopped(); ++k) {
        const std::uint32_t next = search.NextInSecondFat(out.clusters.back());
        if (next == 0)
            break;
        out.clusters.push_back(next);
        search.Taken(next);
    }
    out.fromFat = out.clusters.size();
    if (search.FatGivesCell(out.clusters.back())) {
        out.fatEnds = true;
        return out;
    }
    for (std::uint32_t k = 0; k < kMaxFolderContinuations && !search.Stopped(); ++k) {
        const std::uint32_t next = search.Next(out.clusters.back());
        if (next == 0)
            break;
        out.clusters.push_back(next);
        search.Taken(next);
    }
    return out;
}

}  // namespace torvane
