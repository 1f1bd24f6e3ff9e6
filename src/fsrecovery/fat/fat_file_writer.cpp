#include "fsrecovery/fat/fat_file_writer.h"

#include "fsrecovery/fat/fat_chain.h"
#include "savekit/save_destination.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace torvane {
namespace {

bool IsEndOfChainMark(FatKind kind, std::uint32_t value)
{
    return kind == FatKind::Fat16 ? (value >= 0xFFF8 && value <= 0xFFFF) : (value >= 0x0FFFFFF8);
}

std::uint64_t HighestDataCluster(const FatVolume& volume)
{
    std::uint64_t last = volume.LastClusterInVolume();
    std::uint64_t cells = volume.FatCellCapacity();
    if (cells != 0 && (last == 0 || cells - 1 < last))
        last = cells - 1;
    return last;
}

// The most chain nodes reserved at once; a longer chain grows as it is walked.
constexpr std::uint64_t kChainReserveCap = 1u << 16;

// `whole`: the chain holds `count` clusters and the last one's cell is an
// end mark (the chain ends where the file's size does).
std::vector<std::uint32_t> ChainPrefixInFat(Device& device, const FatVolume& volume, std::uint64_t fatStart,
                                            std::uint32_t first, std::uint64_t count, std::uint64_t highest,
                                            bool& whole)
{
    whole = false;
    std::vector<std::uint32_t> chain;
    FatTable table(device, volume.kind, fatStart, volume.sectorsPerFat);
    // Room for what the volume can hold, not for what the size claims: a
    // damaged entry may say 4 GB on a volume of a few clusters.
    const std::uint64_t most = highest >= 2 ? highest - 1 : count;
    chain.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({count, most, kChainReserveCap})));
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t c = first;
    while (chain.size() < count) {
        if (c < 2 || (highest != 0 && c > highest) || !seen.insert(c).second)
            break;
        chain.push_back(c);
        std::uint32_t next = 0;
        if (!table.Cell(c, next))
            break;
        if (chain.size() == count) {
            whole = IsEndOfChainMark(volume.kind, next);
            break;
        }
        if (IsEndOfChainMark(volume.kind, next) || next < 2)
            break;
        c = next;
    }
    return chain;
}

// The clusters of a deleted file, whose chain the deletion cleared: from its
// first cluster on, passing over every cluster either FAT still gives to a
// chain (another file's or folder's, or marked bad): a file written around
// others comes back whole, where taking the clusters as they follow would put
// the others' bytes into it. Only when the file's own first cell is free: a
// first cell in use means its start was taken over by a newer file, or the
// FAT is not this volume's as the geometry places it, and the clusters are
// then taken as they follow; so also when more clusters in use lie in the
// way than a bound. A cell that cannot be read counts as free.
// The two copies: a copy is read only when its own cell of the file's first
// cluster is free (a copy that still gives it out was not updated when the
// file was deleted, and would give the file's own clusters out too); a
// cluster counts as given when a copy read gives it (a wiped or damaged copy
// gives nothing the other still gives), and a cell that holds a value no
// chain holds (neither a cluster of the volume nor an end or bad mark) gives
// nothing. The second copy is read only when its first cell is a media cell,
// as every FAT's is: on a volume with one FAT, what lies behind it is no FAT.
// `cellsUnread` tells that a cell the placing needed could be read in no
// copy (the file's own first one, when it has more clusters, or one of
// those it was read from): where its clusters lie is then a guess.
constexpr std::uint64_t kMostClustersPassedOver = 65536;

template <class Add>
void AddDeletedFileClusters(Device& device, const FatVolume& volume, std::uint32_t first, std::uint64_t clusters,
                            Add& add, bool& cellsUnread)
{
    const std::uint64_t spc = volume.sectorsPerCluster;
    const std::uint64_t highest = HighestDataCluster(volume);
    const std::uint32_t bad = volume.kind == FatKind::Fat16 ? 0xFFF7u : 0x0FFFFFF7u;
    std::optional<FatTable> firstFat, secondFat;
    FatTable* copies[2] = {nullptr, nullptr};   // the copies read: those whose cell of `first` is free
    bool firstCellRead = false;                 // a copy gave the cell of `first`
    if (volume.kind != FatKind::None && volume.fatStart != 0 && highest != 0) {
        std::uint32_t cell = 0;
        FatTable& one = firstFat.emplace(device, volume.kind, volume.fatStart, volume.sectorsPerFat);
        if (one.Cell(first, cell)) {
            firstCellRead = true;
            if (cell == 0)
                copies[0] = &one;
        }
        if (volume.sectorsPerFat != 0) {
            FatTable& two = secondFat.emplace(device, volume.kind, volume.fatStart + volume.sectorsPerFat,
                                              volume.sectorsPerFat);
            if (two.BeginsWithMediaCell() && two.Cell(first, cell)) {
                firstCellRead = true;
                if (cell == 0)
                    copies[1] = &two;
            }
        }
        cellsUnread = !firstCellRead && clusters > 1;
    }
    if (!copies[0] && !copies[1]) {
        add(volume.ClusterSector(first), clusters * spc);
        return;
    }
    // Whether a value is one a chain holds, and whether it gives the cluster out.
    auto held = [&](std::uint32_t v) {
        return v == 0 || IsEndOfChainMark(volume.kind, v) || v == bad || (v >= 2 && v <= highest);
    };
    bool cellRead = false;  // a copy gave the cell givenToAChain asked for
    auto givenBy = [&](FatTable* copy, std::uint64_t c) {
        std::uint32_t v = 0;
        if (!copy || !copy->Cell(static_cast<std::uint32_t>(c), v))
            return false;
        cellRead = true;
        return v != 0 && held(v);
    };
    auto givenToAChain = [&](std::uint64_t c) {
        cellRead = false;
        const bool given = givenBy(copies[0], c) || givenBy(copies[1], c);
        cellsUnread = cellsUnread || !cellRead;
        return given;
    };
    // The clusters in use passed over are bounded, so that a full volume
    // (or a FAT of hostile values) costs a bounded read per file; past the
    // bound the clusters are taken as they follow, as without the FAT.
    std::vector<std::uint32_t> own;
    std::uint64_t passed = 0;
    for (std::uint64_t c = first; own.size() < clusters && c <= highest; ++c) {
        if (c != first && givenToAChain(c)) {
            if (++passed > kMostClustersPassedOver) {
                add(volume.ClusterSector(first), clusters * spc);
                return;
            }
            continue;
        }
        own.push_back(static_cast<std::uint32_t>(c));
    }
    for (std::uint32_t c : own)
        add(volume.ClusterSector(c), spc);
}

}  // namespace

std::vector<std::uint32_t> FatFileChainPrefix(Device& device, const FatVolume& volume, std::uint32_t firstCluster,
                                              std::uint64_t clusterCount)
{
    if (volume.kind == FatKind::None || clusterCount == 0 || volume.sectorsPerCluster == 0)
        return {};
    const std::uint64_t highest = HighestDataCluster(volume);
    bool whole = false, secondWhole = false;
    auto chain = ChainPrefixInFat(device, volume, volume.fatStart, firstCluster, clusterCount, highest, whole);
    if (!whole && volume.sectorsPerFat != 0) {
        // The first FAT's chain falls short, or runs on past the file's size
        // (damage may have sent it into other clusters): the second FAT's is
        // taken when it gives more, or ends where the file does.
        auto second = ChainPrefixInFat(device, volume, volume.fatStart + volume.sectorsPerFat, firstCluster,
                                       clusterCount, highest, secondWhole);
        if (second.size() > chain.size() || secondWhole)
            chain = std::move(second);
    }
    return chain;
}

FatDataPlan PlanFatFileData(Device& device, const FatVolume& volume, std::uint32_t firstCluster, std::uint64_t size,
                            bool deleted)
{
    FatDataPlan plan;
    if (size == 0)
        return plan;
    const std::uint64_t spc = volume.sectorsPerCluster;
    if (spc == 0 || firstCluster < 2) {
        plan.shortOfData = true;
        return plan;
    }
    const std::uint64_t clusterBytes = spc * kSectorSize;
    const std::uint64_t clusters = (size + clusterBytes - 1) / clusterBytes;
    const std::uint64_t sectorsNeeded = (size + kSectorSize - 1) / kSectorSize;
    std::vector<SectorExtent> raw;
    auto add = [&raw](std::uint64_t sector, std::uint64_t count) {
        if (!raw.empty() && raw.back().firstSector + raw.back().sectorCount == sector)
            raw.back().sectorCount += count;
        else
            raw.push_back(SectorExtent{sector, count});
    };
    // A size the volume's clusters cannot hold is a damaged size field: the
    // chain alone tells where the data are, and nothing is read past its end.
    // The volume's clusters are those its FAT can give out, where it is known
    // (a source cut short ends sooner, and its files are not damaged).
    const std::uint64_t lastCluster = volume.LastClusterInVolume(), cells = volume.FatCellCapacity();
    const std::uint64_t volumeClusters =
        std::max(lastCluster >= 2 ? lastCluster - 1 : 0, cells >= 2 ? cells - 2 : std::uint64_t{0});
    plan.sizePastVolume = !deleted && volumeClusters != 0 && clusters > volumeClusters;
    if (!deleted) {
        std::vector<std::uint32_t> chain =
            FatFileChainPrefix(device, volume, firstCluster, plan.sizePastVolume ? volumeClusters : clusters);
        if (!chain.empty() || plan.sizePastVolume) {
            plan.alongChain = true;
            for (std::uint32_t c : chain)
                add(volume.ClusterSector(c), spc);
            if (chain.size() < clusters && !plan.sizePastVolume) {
                // The FAT no longer knows the rest: the clusters that follow
                // the last one walked are the best guess, and the file says so.
                plan.chainShort = true;
                add(volume.ClusterSector(chain.back() + 1), (clusters - chain.size()) * spc);
            }
        }
    }
    if (!plan.alongChain && deleted)
        AddDeletedFileClusters(device, volume, firstCluster, clusters, add, plan.cellsUnread);
    else if (!plan.alongChain)
        add(volume.ClusterSector(firstCluster), clusters * spc);
    // Nothing past the end of the volume (or of the source) is read.
    std::uint64_t end = volume.endSector;
    if (volume.endByte != 0 && (end == 0 || volume.endByte / kSectorSize < end))
        end = volume.endByte / kSectorSize;
    std::uint64_t total = 0;
    for (SectorExtent e : raw) {
        if (end != 0) {
            if (e.firstSector >= end)
                break;
            e.sectorCount = std::min(e.sectorCount, end - e.firstSector);
        }
        plan.extents.push_back(e);
        total += e.sectorCount;
        if (e.firstSector + e.sectorCount == end && end != 0)
            break;
    }
    plan.shortOfData = total < sectorsNeeded;
    return plan;
}

FileOutcome SaveFatFile(SaveSession& session, Device& device, const FatVolume& volume, FatFileToSave file,
                        bool resolveConflict)
{
    if (!SettleTarget(session, file.target, file.name, file.size, resolveConflict))
        return FileOutcome::Skipped;
    SaveCounters& counters = session.Counters();
    counters.gatheringClusters = true;
    FatDataPlan plan = PlanFatFileData(device, volume, file.firstCluster, file.size, file.deleted);
    counters.gatheringClusters = false;
    FileOutcome failure = FileOutcome::Failed;
    std::unique_ptr<TargetFile> target = OpenRecoveredTarget(session, file.target, file.name, failure);
    if (!target)
        return failure;
    CopyResult copy = CopySectorExtents(session, device, plan.extents, file.size, *target);
    // Data that stop at the source's end say so before a chain cut short
    // (the chain ends there too: its clusters lie past the end).
    const std::string why = plan.sizePastVolume  ? kSizePastVolumeText
                            : plan.shortOfData   ? kDataPastEndText
                            : plan.chainShort    ? kChainEndsBeforeSizeText
                            : plan.cellsUnread   ? kClustersInUseUnreadText
                            : file.clusterUnsure ? kFirstClusterUnsureText
                                                 : "";
    return FinishTarget(session, std::move(target), file.target, copy, file.size, why);
}

}  // namespace torvane
