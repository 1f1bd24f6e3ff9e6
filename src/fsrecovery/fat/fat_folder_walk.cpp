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

FatFolderWalkResult WalkFatFolderEntries(Device& device, const FatVolume& volume, std::uint32_t cluster,
                                         const FatFolderWalkOptions& options)
{
    FatFolderWalkResult result;
    if (cluster == 0x0FFFFFFF || volume.kind == FatKind::None)
        return result;
    const bool fat32 = volume.fs == FsKind::Fat32;
    FatGuessState guess;
    guess.lastCluster = volume.LastClusterInVolume();
    std::uint64_t lastSize = 0, lastCluster = 0;
    bool fileMet = false;
    FatEntryRules rules;
    rules.mode = FatEntryMode::File;
    rules.filesOnly = true;
    // A size the volume's clusters could hold is a file's, even where the
    // source ends sooner (a cut image, a card that reads only so far): such a
    // file is saved as far as the source goes and reported incomplete.
    rules.endByte = std::max(volume.endByte, volume.FatCellCapacity() * volume.sectorsPerCluster * kSectorSize);
    rules.lastCluster = volume.LastClusterInVolume();
    // The root is a folder; another folder is known to be one when its first
    // sector holds its "." and ".." entries (not a cluster a Deep Search
    // found loose, which only its entries' look made a folder): entries
    // there with one damaged field are kept (FatEntryRules::keepDamaged).
    bool knownFolder = cluster == 0 || (fat32 && cluster == volume.rootStart);
    auto stopped = [&options] { return options.stop && options.stop(); };
    // The FAT32 root's high-word search (see the header): the last
    // sub-folder entry met before the first file.
    const bool rootSearch = cluster == 0 && fat32 && options.rootChildFolders != nullptr;
    std::uint32_t lastSubfolder = 0;
    bool rootSeeded = false;
    std::optional<FatTable> storedFat;   // read only to test a guessed high word
    bool ownSectors = true;              // the sectors walked are the folder's own (not read on past its chain)
    bool guessUnread = false;            // a sector the high-word guess would have learnt from could not be read

    // Returns false at the end of the directory. `lastSector` is the last
    // sector of the cluster being read (0: the fixed root area, where an end
    // entry ends its sector): an end entry with entries behind it in the
    // cluster is a hole that damage zeroed, not the end.
    // The sector walked last: the sector in front of the next one.
    LastDirectorySector lastWalked;
    auto walkEntries = [&](std::uint64_t sectorNo, const std::uint8_t* data, std::uint32_t chainCluster, bool withGuess,
                           const SectorFetch& previous, std::uint64_t lastSector) {
        for (int i = 0; i < kFatEntriesPerSector; ++i) {
            FatEntryResult r;
            std::string name = ParseFatDirEntry(data, i, sectorNo, rules, previous, r);
            if (r.endOfDirectory) {
                if (lastSector != 0 && FatEntriesFollowEnd(device, data, i, sectorNo, lastSector))
                    continue;
                return false;
            }
            const std::uint8_t* e = data + i * kFatEntrySize;
            if (name.empty()) {
                // Deleted folders count too: their files were written as well.
                if (rootSearch && !fileMet && e[0] != 0 && e[0] != '.' && e[11] != 0x0F && (e[11] & 0x10) != 0)
                    lastSubfolder = FatEntryFirstCluster(e);
                continue;
            }
            if (rootSearch && !rootSeeded && !fileMet && lastSubfolder != 0) {
                rootSeeded = true;
                // Sectors of the folders it reads are theirs to report; here
                // they only leave the guess short of what it rests on.
                FatFolderWalkOptions seed = options;
                seed.onUnreadableSector = [&guessUnread](std::uint64_t) { guessUnread = true; };
                SeedRootHighWordGuess(device, volume, lastSubfolder, seed, guess);
            }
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
            // Only FAT32 entries have a high cluster word to guess.
            // The guess only completes deleted entries, whose high word may have been
            // cleared; a live entry's stored cluster is what the file system uses. The
            // guess state still advances over live entries.
            if (withGuess) {
                const std::uint32_t guessed =
                    GuessDeletedFat32Cluster(guess, chainCluster, data, e, volume.sectorsPerCluster);
                f.firstCluster = f.deleted ? guessed : f.storedCluster;
                if (f.firstCluster != f.storedCluster &&
                    StoredClusterStands(device, volume, storedFat, f.storedCluster, f.firstCluster))
                    f.firstCluster = f.storedCluster;
                f.clusterUnsure = guessUnread && f.deleted && f.size != 0 && f.storedCluster != 0 &&
                                  (f.storedCluster >> 16) == 0 && volume.LastClusterInVolume() >= 0x10000;
            } else {
                f.firstCluster = f.storedCluster;
                guess.previousCluster = f.storedCluster;
                guess.previousCount = ClustersOf(f.size, volume.sectorsPerCluster);
            }
            fileMet = true;
            lastSize = f.size;
            lastCluster = f.firstCluster;
            if (options.countFiles)
                ++result.count;
            if (options.onFile)
                options.onFile(f);
        }
        return true;
    };
    auto walkSector = [&](std::uint64_t sectorNo, std::uint32_t chainCluster, bool withGuess,
                          const SectorFetch& previous, std::uint64_t lastSector) {
        if (volume.endSector != 0 && sectorNo >= volume.endSector)
            return true;
        std::uint8_t data[512];
        if (!ReadSectorsFrom(device, 1, sectorNo, data)) {
            lastWalked.Set(sectorNo, nullptr);
            guessUnread = true;
            if (ownSectors && options.onUnreadableSector)
                options.onUnreadableSector(sectorNo);
            return true;
        }
        if (!knownFolder && sectorNo == volume.ClusterSector(cluster))
            knownFolder = data[0] == '.' && data[1] == ' ' && data[32] == '.' && data[33] == '.' && data[34] == ' ';
        rules.keepDamaged = knownFolder && ownSectors;
        const bool more = walkEntries(sectorNo, data, chainCluster, withGuess, previous, lastSector);
        lastWalked.Set(sectorNo, data);
        return more;
    };

    try {
        if (cluster == 0) {
            if (fat32) {
                cluster = volume.rootStart;
            } else if (volume.fs == FsKind::Fat16) {
                // The fixed root area: an end entry ends only its sector.
                SectorFetch previous = FixedRootPrevious(device, volume.rootStart, &lastWalked);
                for (std::uint32_t i = 0; i < volume.rootSectors && !stopped(); ++i)
                    walkSector(static_cast<std::uint64_t>(volume.rootStart) + i, 0, false, previous, 0);
                cluster = 0;
            }
            if (cluster == 0) {
                result.lastFileSize = fileMet ? lastSize : 0;
                result.lastFileCluster = fileMet ? guess.previousCluster : 0;
                result.lastHighWord = fileMet ? guess.highWord : 0;
                return result;
            }
        }
        // The folder's clusters: its chain, read on where no FAT cell leads
        // on from a full last cluster (BuildFatFolderClusters). Nothing but
        // the entries themselves says a continuation belongs to the folder:
        // they pass the strict name test.
        FatFolderClusterOptions clusterOptions;
        clusterOptions.isIndexedFolder = options.isIndexedFolder;
        clusterOptions.stop = options.stop;
        std::unordered_set<std::uint32_t> walked;
        std::uint64_t lastTried = 0;
        std::uint32_t start = cluster;
        std::uint32_t continuations = 0;
        bool guessed = false;   // walking from the cluster behind the last file on
        for (;;) {
            walked.insert(start);
            const FatFolderClusters folder = BuildFatFolderClusters(device, volume, start, clusterOptions);
            bool end = false;
            SectorFetch previous = ChainOrderPrevious(device, volume, folder.clusters, &lastWalked);
            for (std::size_t k = 0; k < folder.clusters.size() && !stopped(); ++k) {
                rules.strictNames = guessed || k >= folder.fromFat;
                ownSectors = !rules.strictNames;
                const std::uint64_t first = volume.ClusterSector(folder.clusters[k]);
                bool clusterEnded = false;
                for (std::uint32_t j = 0; j < volume.sectorsPerCluster && !clusterEnded && !stopped(); ++j)
                    clusterEnded =
                        !walkSector(first + j, folder.clusters[k], fat32, previous, first + volume.sectorsPerCluster - 1);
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
                result.endOfDirectory = true;
                break;
            }
            // The Basic Search's older guess, where the FAT ends a
            // one-cluster folder with a cell of its own (a free cell is the
            // rule above's to read on from): the cluster behind its last file.
            if (!options.followContinuation || stopped() || !fileMet || !folder.fatEnds)
                break;
            std::uint32_t next = 0;
            if (!IsClusterAfterFileUnlisted(lastTried, next, folder.clusters.size(), lastSize, lastCluster,
                                            volume.sectorsPerCluster, options.basicSearch, options.isIndexedFolder))
                break;
            // A continuation that comes back to a cluster walked before would
            // go round for ever.
            if (walked.count(next) || ++continuations > options.maxContinuations)
                break;
            if (volume.LastClusterInVolume() != 0 && next > volume.LastClusterInVolume())
                break;
            // Nothing says this cluster is part of the folder: it may be any
            // file's data. Its entries must pass the strict name test.
            guessed = true;
            start = next;
        }
    } catch (const std::bad_alloc&) {
        // Out of memory is the caller's to tell (a scan, a save or a count
        // that went on without the rest of this folder would drop its files
        // without a word).
        throw;
    } catch (const std::exception&) {
        // Keep what was counted.
    }
    result.lastFileSize = fileMet ? lastSize : 0;
    result.lastFileCluster = fileMet ? guess.previousCluster : 0;
    result.lastHighWord = fileMet ? guess.highWord : 0;
    return result;
}

}  // namespace torvane
