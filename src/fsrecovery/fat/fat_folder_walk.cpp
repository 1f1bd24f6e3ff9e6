#include "fsrecovery/fat/fat_folder_walk.h"

#include "disk/sector_reader.h"
#include "fsrecovery/fat/fat_directory.h"
#include "fsrecovery/fat/fat_folder_clusters.h"
#include "fsrecovery/store/name_rules.h"

#include <new>
#include <optional>
#include <unordered_set>

namespace torvane {
namespace {

std::uint64_t ClustersOf(std::uint64_t size, std::uint32_t sectorsPerCluster)
{
    std::uint64_t bytes = static_cast<std::uint64_t>(sectorsPerCluster) * 512;
    return bytes == 0 ? 0 : (size + bytes - 1) / bytes;
}

bool AllZero(const std::uint8_t* bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// The guess of a cleared high word gave `guessed` for a deleted entry that
// stores `stored` (high word 0). Not every system clears the high word on
// deletion: the stored cluster stands when the guessed one was never written
// (its first sector all zero bytes) while the stored one is free in the FAT
// and holds data. A first sector of the guessed cluster that cannot be read
// shows nothing written there either: a bad sector is no sign of the file.
// Nor is one of the stored cluster a sign that nothing was written there: a
// stored cluster whose first sector cannot be read stands against a guess
// that shows nothing written (its file is read from where its entry says,
// with that sector reported unreadable).
bool StoredClusterStands(Device& device, const FatVolume& volume, std::optional<FatTable>& fat,
                         std::uint32_t stored, std::uint32_t guessed)
{
    if (stored < 2 || volume.sectorsPerCluster == 0 || volume.fatStart == 0)
        return false;
    const std::uint64_t storedSector = volume.ClusterSector(stored);
    const std::uint64_t guessedSector = volume.ClusterSector(guessed);
    if (volume.endSector != 0 && (storedSector >= volume.endSector || guessedSector >= volume.endSector))
        return false;
    if (!fat)
        fat.emplace(device, FatKind::Fat32, volume.fatStart, volume.sectorsPerFat);
    std::uint32_t cell = 0;
    if (!fat->Cell(stored, cell) || cell != 0)
        return false;
    std::uint8_t sector[512];
    if (ReadSectorsFrom(device, 1, guessedSector, sector) && !AllZero(sector, sizeof sector))
        return false;
    if (!ReadSectorsFrom(device, 1, storedSector, sector))
        return true;
    return !AllZero(sector, sizeof sector);
}

}  // namespace

std::uint32_t GuessDeletedFat32Cluster(FatGuessState& state, std::uint32_t startCluster, const std::uint8_t* sector,
                                       const std::uint8_t* entry, std::uint32_t sectorsPerCluster,
                                       std::uint64_t* addedHighWord)
{
    const ByteView e = FatEntryBytes(entry);
    const std::uint32_t lo = e.U16(26);
    const std::uint32_t hi0 = e.U16(20);
    const std::uint32_t stored = (hi0 << 16) | lo;
    if (addedHighWord)
        *addedHighWord = 0;
    if (stored == 0)
        return 0;
    if (!state.fileMet && startCluster >= 0x10000) {
        bool deletedNear = false;
        for (int k = 0; k < 6; ++k)
            deletedNear = deletedNear || sector[k * 32] == 0xE5;
        if (deletedNear || hi0 == 0)
            state.highWord = startCluster & 0xFFFF0000u;
    }
    bool guessed = false;
    if (hi0 == 0 && (lo != state.previousCluster || (state.previousCluster >> 32) != 0)) {
        std::uint64_t previousEnd = state.previousCluster + state.previousCount;
        // A previous file whose cluster stood whole beyond the first 64 Ki
        // clusters (a live file, or one that kept its high word) tells the
        // stretch of 64 Ki clusters the folder's files are in: this low word
        // is taken in that stretch, and compared with where that file ends
        // within it. (A low word compared with the whole number would always
        // lie below it and move the guess one stretch too far.)
        if (state.previousCluster >= 0x10000 && (state.previousCluster >> 32) == 0) {
            state.highWord = state.previousCluster & 0xFFFF0000u;
            previousEnd -= state.highWord;
        }
        state.highWord = NextHighWordCandidate(lo, previousEnd, state.highWord);
        guessed = true;
    }
    std::uint32_t used = stored;
    std::uint64_t added = 0;
    if (guessed && state.highWord != 0) {
        const auto candidate = static_cast<std::uint32_t>(lo + state.highWord);
        if (state.lastCluster == 0 || candidate <= state.lastCluster) {
            used = candidate;
            added = state.highWord;
        }
    }
    state.previousCluster = added ? used - added : used;
    state.previousCount = ClustersOf(e.U32(28), sectorsPerCluster);
    state.fileMet = true;
    if (addedHighWord)
        *addedHighWord = added;
    return used;
}

bool IsClusterAfterFileUnlisted(std::uint64_t& lastTried, std::uint32_t& next, std::size_t chainSize,
                                std::uint64_t size, std::uint64_t firstCluster, std::uint32_t sectorsPerCluster,
                                bool basicSearch, const std::function<bool(std::uint32_t)>& isIndexedFolder)
{
    if (chainSize != 1 || !basicSearch || size == 0 || sectorsPerCluster == 0)
        return false;
    next = static_cast<std::uint32_t>(static_cast<std::uint32_t>(firstCluster) + ClustersOf(size, sectorsPerCluster));
    if (next == lastTried)
        return false;
    lastTried = next;
    return !(isIndexedFolder && isIndexedFolder(next));
}

bool SeedRootHighWordGuess(Device& device, const FatVolume& volume, std::uint32_t lastSubfolder,
                           const FatFolderWalkOptions& options, FatGuessState& guess)
{
    if (lastSubfolder == 0 || volume.fs != FsKind::Fat32)
        return false;
    FatFolderWalkOptions sub;
    sub.followContinuation = true;
    sub.countFiles = true;
    sub.basicSearch = options.basicSearch;
    sub.isIndexedFolder = options.isIndexedFolder;
    sub.stop = options.stop;
    sub.maxContinuations = options.maxContinuations;
    sub.onUnreadableSector = options.onUnreadableSector;
    auto seedFrom = [&](std::uint32_t folder) {
        const FatFolderWalkResult r = WalkFatFolderEntries(device, volume, folder, sub);
        if (r.count == 0)
            return false;
        guess.previousCluster = r.lastFileCluster;
        guess.previousCount = ClustersOf(r.lastFileSize, volume.sectorsPerCluster);
        guess.highWord = r.lastHighWord;
        return true;
    };
    if (lastSubfolder < 0x10000 && options.rootChildFolders) {
        for (std::uint32_t child : options.rootChildFolders()) {
            if (child < 0x10000 || (child & 0xFFFFu) != lastSubfolder || child == 0x0FFFFFFF)
                continue;
            // The first match decides, as the folder the entry named.
            if (seedFrom(child))
                return true;
            break;
        }
    }
    return seedFrom(lastSubfolder);
}

namespace {

// One walk of a folder's entries (WalkFatFolderEntries): the state its steps
// share, and the steps.
class FolderEntryWalk {
public:
    FolderEntryWalk(Device& device, const FatVolume& volume, std::uint32_t cluster,
                    const FatFolderWalkOptions& options);
    FatFolderWalkResult Run();

private:
    bool Stopped() const { return options_.stop && options_.stop(); }
    bool WalkEntries(std::uint64_t sectorNo, const std::uint8_t* data, std::uint32_t chainCluster, bool withGuess,
                     const SectorFetch& previous, std::uint64_t lastSector);
    void SeedRootGuess();
    void TakeCluster(FatFileEntry& f, const std::uint8_t* data, const std::uint8_t* e, std::uint32_t chainCluster,
                     bool withGuess);
    bool WalkSector(std::uint64_t sectorNo, std::uint32_t chainCluster, bool withGuess, const SectorFetch& previous,
                    std::uint64_t lastSector);
    bool WalkRootArea();
    void WalkClusters();
    FatFolderWalkResult Finish();

    Device& device_;
    const FatVolume& volume_;
    std::uint32_t cluster_;
    const FatFolderWalkOptions& options_;
    FatFolderWalkResult result_;
    const bool fat32_;
    FatGuessState guess_;
    std::uint64_t lastSize_ = 0, lastCluster_ = 0;
    bool fileMet_ = false;
    FatEntryRules rules_;
    // The root is a folder; another folder is known to be one when its first
    // sector holds its "." and ".." entries (not a cluster a Deep Search
    // found loose, which only its entries' look made a folder): entries
    // there with one damaged field are kept (FatEntryRules::keepDamaged).
    bool knownFolder_;
    // The FAT32 root's high-word search (see the header): the last
    // sub-folder entry met before the first file.
    const bool rootSearch_;
    std::uint32_t lastSubfolder_ = 0;
    bool rootSeeded_ = false;
    std::optional<FatTable> storedFat_;  // read only to test a guessed high word
    bool ownSectors_ = true;             // the sectors walked are the folder's own (not read on past its chain)
    bool guessUnread_ = false;           // a sector the high-word guess would have learnt from could not be read
    // The sector walked last: the sector in front of the next one.
    LastDirectorySector lastWalked_;
};

FolderEntryWalk::FolderEntryWalk(Device& device, const FatVolume& volume, std::uint32_t cluster,
                                 const FatFolderWalkOptions& options)
    : device_(device),
      volume_(volume),
      cluster_(cluster),
      options_(options),
      fat32_(volume.fs == FsKind::Fat32),
      knownFolder_(cluster == 0 || (fat32_ && cluster == volume.rootStart)),
      rootSearch_(cluster == 0 && fat32_ && options.rootChildFolders != nullptr)
{
    guess_.lastCluster = volume.LastClusterInVolume();
    rules_.mode = FatEntryMode::File;
    rules_.filesOnly = true;
    // A size the volume's clusters could hold is a file's, even where the
    // source ends sooner (a cut image, a card that reads only so far): such a
    // file is saved as far as the source goes and reported incomplete.
    rules_.endByte = std::max(volume.endByte, volume.FatCellCapacity() * volume.sectorsPerCluster * kSectorSize);
    rules_.lastCluster = volume.LastClusterInVolume();
}

// Returns false at the end of the directory. `lastSector` is the last
// sector of the cluster being read (0: the fixed root area, where an end
// entry ends its sector): an end entry with entries behind it in the
// cluster is a hole that damage zeroed, not the end.
bool FolderEntryWalk::WalkEntries(std::uint64_t sectorNo, const std::uint8_t* data, std::uint32_t chainCluster,
                                  bool withGuess, const SectorFetch& previous, std::uint64_t lastSector)
{
    for (int i = 0; i < kFatEntriesPerSector; ++i) {
        FatEntryResult r;
        std::string name = ParseFatDirEntry(data, i, sectorNo, rules_, previous, r);
        if (r.endOfDirectory) {
            if (lastSector != 0 && FatEntriesFollowEnd(device_, data, i, sectorNo, lastSector))
                continue;
            return false;
        }
        const std::uint8_t* e = data + i * kFatEntrySize;
        if (name.empty()) {
            // Deleted folders count too: their files were written as well.
            if (rootSearch_ && !fileMet_ && e[0] != 0 && e[0] != '.' && e[11] != 0x0F && (e[11] & 0x10) != 0)
                lastSubfolder_ = FatEntryFirstCluster(e);
            continue;
        }
        if (rootSearch_ && !rootSeeded_ && !fileMet_ && lastSubfolder_ != 0)
            SeedRootGuess();
        FatFileEntry f;
        f.name = name;
        f.shortName = r.shortName;
        f.deleted = r.deleted;
        f.attribute = e[11];
        f.storedCluster = FatEntryFirstCluster(e);
        f.size = FatEntryBytes(e).U32(28);
        f.date = FatEntryBytes(e).U16(24);
        f.time = FatEntryBytes(e).U16(22);
        f.sector = sectorNo;
        f.index = i;
        TakeCluster(f, data, e, chainCluster, withGuess);
        fileMet_ = true;
        lastSize_ = f.size;
        lastCluster_ = f.firstCluster;
        if (options_.countFiles)
            ++result_.count;
        if (options_.onFile)
            options_.onFile(f);
    }
    return true;
}

// The FAT32 root's high-word guess, seeded from the last sub-folder met
// before the first file.
void FolderEntryWalk::SeedRootGuess()
{
    rootSeeded_ = true;
    // Sectors of the folders it reads are theirs to report; here
    // they only leave the guess short of what it rests on.
    FatFolderWalkOptions seed = options_;
    seed.onUnreadableSector = [this](std::uint64_t) { guessUnread_ = true; };
    SeedRootHighWordGuess(device_, volume_, lastSubfolder_, seed, guess_);
}

// The first cluster of entry `e` (in sector `data`) of file `f`.
void FolderEntryWalk::TakeCluster(FatFileEntry& f, const std::uint8_t* data, const std::uint8_t* e,
                                  std::uint32_t chainCluster, bool withGuess)
{
    // Only FAT32 entries have a high cluster word to guess.
    // The guess only completes deleted entries, whose high word may have been
    // cleared; a live entry's stored cluster is what the file system uses. The
    // guess state still advances over live entries.
    if (withGuess) {
        const std::uint32_t guessed =
            GuessDeletedFat32Cluster(guess_, chainCluster, data, e, volume_.sectorsPerCluster);
        f.firstCluster = f.deleted ? guessed : f.storedCluster;
        if (f.firstCluster != f.storedCluster &&
            StoredClusterStands(device_, volume_, storedFat_, f.storedCluster, f.firstCluster))
            f.firstCluster = f.storedCluster;
        f.clusterUnsure = guessUnread_ && f.deleted && f.size != 0 && f.storedCluster != 0 &&
                          (f.storedCluster >> 16) == 0 && volume_.LastClusterInVolume() >= 0x10000;
    } else {
        f.firstCluster = f.storedCluster;
        guess_.previousCluster = f.storedCluster;
        guess_.previousCount = ClustersOf(f.size, volume_.sectorsPerCluster);
    }
}

bool FolderEntryWalk::WalkSector(std::uint64_t sectorNo, std::uint32_t chainCluster, bool withGuess,
                                 const SectorFetch& previous, std::uint64_t lastSector)
{
    if (volume_.endSector != 0 && sectorNo >= volume_.endSector)
        return true;
    std::uint8_t data[512];
    if (!ReadSectorsFrom(device_, 1, sectorNo, data)) {
        lastWalked_.Set(sectorNo, nullptr);
        guessUnread_ = true;
        if (ownSectors_ && options_.onUnreadableSector)
            options_.onUnreadableSector(sectorNo);
        return true;
    }
    if (!knownFolder_ && sectorNo == volume_.ClusterSector(cluster_))
        knownFolder_ = data[0] == '.' && data[1] == ' ' && data[32] == '.' && data[33] == '.' && data[34] == ' ';
    rules_.keepDamaged = knownFolder_ && ownSectors_;
    const bool more = WalkEntries(sectorNo, data, chainCluster, withGuess, previous, lastSector);
    lastWalked_.Set(sectorNo, data);
    return more;
}

// The root (cluster 0): the FAT32 root goes on as the folder of its first
// cluster; the FAT16 fixed root area is walked here. True when the walk is
// done.
bool FolderEntryWalk::WalkRootArea()
{
    if (fat32_) {
        cluster_ = volume_.rootStart;
    } else if (volume_.fs == FsKind::Fat16) {
        // The fixed root area: an end entry ends only its sector.
        SectorFetch previous = FixedRootPrevious(device_, volume_.rootStart, &lastWalked_);
        for (std::uint32_t i = 0; i < volume_.rootSectors && !Stopped(); ++i)
            WalkSector(static_cast<std::uint64_t>(volume_.rootStart) + i, 0, false, previous, 0);
        cluster_ = 0;
    }
    return cluster_ == 0;
}

// The folder's clusters: its chain, read on where no FAT cell leads on from
// a full last cluster (BuildFatFolderClusters). Nothing but the entries
// themselves says a continuation belongs to the folder: they pass the strict
// name test.
void FolderEntryWalk::WalkClusters()
{
    FatFolderClusterOptions clusterOptions;
    clusterOptions.isIndexedFolder = options_.isIndexedFolder;
    clusterOptions.stop = options_.stop;
    std::unordered_set<std::uint32_t> walked;
    std::uint64_t lastTried = 0;
    std::uint32_t start = cluster_;
    std::uint32_t continuations = 0;
    bool guessed = false;  // walking from the cluster behind the last file on
    for (;;) {
        walked.insert(start);
        const FatFolderClusters folder = BuildFatFolderClusters(device_, volume_, start, clusterOptions);
        bool end = false;
        SectorFetch previous = ChainOrderPrevious(device_, volume_, folder.clusters, &lastWalked_);
        for (std::size_t k = 0; k < folder.clusters.size() && !Stopped(); ++k) {
            rules_.strictNames = guessed || k >= folder.fromFat;
            ownSectors_ = !rules_.strictNames;
            const std::uint64_t first = volume_.ClusterSector(folder.clusters[k]);
            bool clusterEnded = false;
            for (std::uint32_t j = 0; j < volume_.sectorsPerCluster && !clusterEnded && !Stopped(); ++j)
                clusterEnded =
                    !WalkSector(first + j, folder.clusters[k], fat32_, previous, first + volume_.sectorsPerCluster - 1);
            if (!clusterEnded)
                continue;
            end = true;
            // An end entry ends only its cluster while the FAT chain goes
            // on: a folder cluster zeroed in the middle of the chain
            // reads as an end, and the clusters the chain gives after it
            // still hold the folder's entries (a folder's clusters are
            // zeroed when they are given to it, so a real end leaves
            // nothing behind it). Past the chain it ends the folder.
            if (k + 1 >= folder.fromFat)
                break;
        }
        if (end) {
            result_.endOfDirectory = true;
            break;
        }
        // The Basic Search's older guess, where the FAT ends a
        // one-cluster folder with a cell of its own (a free cell is the
        // rule above's to read on from): the cluster behind its last file.
        if (!options_.followContinuation || Stopped() || !fileMet_ || !folder.fatEnds)
            break;
        std::uint32_t next = 0;
        if (!IsClusterAfterFileUnlisted(lastTried, next, folder.clusters.size(), lastSize_, lastCluster_,
                                        volume_.sectorsPerCluster, options_.basicSearch, options_.isIndexedFolder))
            break;
        // A continuation that comes back to a cluster walked before would
        // go round for ever.
        if (walked.count(next) || ++continuations > options_.maxContinuations)
            break;
        if (volume_.LastClusterInVolume() != 0 && next > volume_.LastClusterInVolume())
            break;
        // Nothing says this cluster is part of the folder: it may be any
        // file's data. Its entries must pass the strict name test.
        guessed = true;
        start = next;
    }
}

FatFolderWalkResult FolderEntryWalk::Finish()
{
    result_.lastFileSize = fileMet_ ? lastSize_ : 0;
    result_.lastFileCluster = fileMet_ ? guess_.previousCluster : 0;
    result_.lastHighWord = fileMet_ ? guess_.highWord : 0;
    return result_;
}

FatFolderWalkResult FolderEntryWalk::Run()
{
    try {
        if (cluster_ == 0 && WalkRootArea())
            return Finish();
        WalkClusters();
    } catch (const std::bad_alloc&) {
        // Out of memory is the caller's to tell (a scan, a save or a count
        // that went on without the rest of this folder would drop its files
        // without a word).
        throw;
    } catch (const std::exception&) {
        // Keep what was counted.
    }
    return Finish();
}

}  // namespace

FatFolderWalkResult WalkFatFolderEntries(Device& device, const FatVolume& volume, std::uint32_t cluster,
                                         const FatFolderWalkOptions& options)
{
    if (cluster == 0x0FFFFFFF || volume.kind == FatKind::None)
        return {};
    return FolderEntryWalk(device, volume, cluster, options).Run();
}

}  // namespace torvane
