#include "fsrecovery/fat/deep_fat_steps.h"

#include "fsrecovery/deep/deep_arrangement.h"
#include "fsrecovery/fat/fat_chain.h"
#include "fsrecovery/fat/fat_folder_clusters.h"
#include "fsrecovery/fat/fat_headerless_folders.h"
#include "fsrecovery/fat/fat_lost_folder_names.h"
#include "fsrecovery/fat/fat_module.h"
#include "fsrecovery/fat/fat_volume.h"
#include "fsrecovery/store/lost_directory_arrangement.h"
#include "fsrecovery/store/name_rules.h"

#include <algorithm>
#include <unordered_set>

namespace torvane {

namespace {

// Places one folder row of the file system being arranged.
void PlaceDirRow(DeepFatStepContext& ctx, FatFolderRow& row)
{
    ScanResults& results = ctx.results;
    DeepTables& t = ctx.tables;
    if (row.cluster0Start == 0 && row.fileSystem != 0 && row.fileSystem <= t.fileSystems.size())
        row.cluster0Start = t.fileSystems[row.fileSystem - 1].cluster0Start;
    std::string name = TrimWhite(row.name);
    if (name.empty()) {
        RootDirectoryName named;
        auto lk = results.Lock();
        if (results.RootDirectoryNames().TakeLastOf(row.self, row.cluster0Start, named)) {
            name = TrimWhite(named.name);
            row.deleted = named.deleted;
        }
    }
    if (name.empty())
        name = "DIR" + std::to_string(t.dirSerial);
    if (row.parent == 0) {
        results.InsertRecoveredFolder(results.Tree().RootItem(), name, row.self, row.date, row.time, 0,
                                      row.deleted ? 1 : 0, row.cluster0Start, 0);
    } else {
        PendingDirectory p;
        p.sector = row.sector;
        p.self = row.self;
        p.parent = row.parent;
        p.date = row.date;
        p.time = row.time;
        p.cluster0Start = row.cluster0Start;
        results.AddPendingRow(p, name);
    }
    row.placed = true;
}

void AddMiscRow(DeepFatStepContext& ctx)
{
    PendingDirectory misc;
    misc.self = kMiscFolderId;
    misc.parent = 0;
    misc.time = CurrentFatTimeWord();
    ctx.results.AddPendingRow(misc, kMiscFolderName);
}

// The folders of the volume `key` (FileSystemTable row `index`) whose first
// cluster damage zeroed (FindHeaderlessFolders, from the later clusters the
// sweep noted in the sectors the volume holds): each
// becomes a pending row under the folder whose live entry names it, with
// that entry's name. The folders of the volume are read only when there is
// such a cluster.
void PlaceFoldersWithoutHeader(DeepFatStepContext& ctx, const FatVolume& volume, std::size_t index, std::uint64_t key)
{
    const DeepTables& t = ctx.tables;
    const std::vector<std::uint32_t> continuations = LiveContinuationsOfVolume(t, index);
    if (continuations.empty())
        return;
    std::vector<std::uint32_t> folders;
    std::unordered_set<std::uint32_t> known;
    {
        auto lk = ctx.results.Lock();
        for (RecoveredFolder* f = ctx.results.FirstFolder(); f; f = f->next)
            if (f->fsKey == key && f->selfId != kMiscFolderId && known.insert(f->selfId).second)
                folders.push_back(f->selfId);
        for (const PendingDirectory& row : ctx.results.PendingDirectories().Rows())
            if (row.cluster0Start == key && row.self != kMiscFolderId && row.self <= 0xFFFFFFFFu &&
                known.insert(static_cast<std::uint32_t>(row.self)).second)
                folders.push_back(static_cast<std::uint32_t>(row.self));
    }
    std::unordered_set<std::uint32_t> heads = FindHeaderlessFolders(
        ctx.device, volume, continuations, [&known](std::uint32_t c) { return known.count(c) != 0; }, ctx.stop);
    if (heads.empty())
        return;
    ScanResults& results = ctx.results;
    FolderNamingRules naming;
    naming.stop = ctx.stop;
    NameFoldersFromEntries(
        ctx.device, volume, std::move(folders), heads,
        [&results, key](const HeaderlessFolderEntry& e) {
            PendingDirectory p;
            p.sector = e.sector;
            p.self = e.self;
            p.parent = e.parent;
            p.date = e.date;
            p.time = e.time;
            p.cluster0Start = key;
            p.deleted = false;
            auto lk = results.Lock();
            results.AddPendingRow(p, e.name);
        },
        naming);
}

// The root names that met no directory: pending rows under the
// miscellaneous folder, each with its own volume's key. A live entry whose
// cluster the FAT still gives out names a folder whose first cluster lost
// its "." and ".." entries to damage: it stays in the root, with the
// entries of its later clusters and the sub-folders that name it.
void DrainRootNames(DeepFatStepContext& ctx)
{
    const std::vector<RootDirectoryName> names = [&ctx] {
        auto lk = ctx.results.Lock();
        return ctx.results.RootDirectoryNames().LiveRows();
    }();
    std::vector<bool> inRoot(names.size(), false);
    ClusterUseJudge inUse(ctx);
    for (std::size_t i = 0; i < names.size(); ++i)
        inRoot[i] = !names[i].deleted && inUse.InUse(names[i].fsKey, names[i].self);
    auto lk = ctx.results.Lock();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const RootDirectoryName& n = names[i];
        PendingDirectory p;
        p.sector = n.sector;
        p.self = n.self;
        p.parent = inRoot[i] ? 0 : kMiscFolderId;
        p.date = n.date;
        p.time = n.time;
        p.deleted = n.deleted;
        p.cluster0Start = n.fsKey;
        ctx.results.AddPendingRow(p, n.name);
    }
    ctx.results.RootDirectoryNames().Clear();
}

// Whether the folder at `start` may read on past its chain: the chain the
// first FAT gives ends at a cell that is free (or cannot be read). A folder
// the FAT still ends with an end mark is passed over without reading it.
bool MayContinue(FatTable& fat, std::uint32_t start)
{
    ChainWalkOptions options;
    options.maxNodes = fat.CellCapacity();
    const std::vector<std::uint32_t> chain = WalkClusterChain(fat, start, options);
    std::uint32_t cell = 0;
    return chain.empty() || !fat.Cell(chain.back(), cell) || cell == 0;
}

// The continuation rows (continuation runs merged into the folder rows) of a
// folder's own first cluster, and those that a folder of their own file
// system reads on into, along its chain or past it, as the folder is listed
// and saved (BuildFatFolderClusters), are that folder's clusters and no lost
// folders: their rows go. The others stay and are placed as lost folders.
void JoinFolderContinuations(DeepFatStepContext& ctx)
{
    DeepTables& t = ctx.tables;
    for (std::size_t i = 0; i < t.fileSystems.size(); ++i) {
        const auto number = static_cast<std::uint32_t>(i + 1);
        std::unordered_set<std::uint32_t> pending, folders;
        std::vector<std::uint32_t> starts;
        for (const FatFolderRow& d : t.folders) {
            if (d.placed || d.fileSystem != number)
                continue;
            if (d.continuation)
                pending.insert(d.self);
            else if (folders.insert(d.self).second)
                starts.push_back(d.self);
        }
        if (pending.empty())
            continue;
        // A folder's own first cluster: its sectors after the one holding
        // "." and ".." look like directory sectors too, and the sweep notes
        // them where the FAT does not give the cluster out (a wiped FAT).
        // The folder's row stands for the cluster.
        std::unordered_set<std::uint32_t> joined;
        for (std::uint32_t c : pending)
            if (folders.count(c) != 0)
                joined.insert(c);
        const FatVolume volume = VolumeOfRow(ctx, t.fileSystems[i]);
        if (IsFatKind(volume.fs) && volume.sectorsPerCluster != 0) {
            if (volume.fs == FsKind::Fat32 && volume.rootStart >= 2 && folders.insert(volume.rootStart).second)
                starts.insert(starts.begin(), volume.rootStart);
            FatTable fat(ctx.device, volume.kind, volume.fatStart, volume.sectorsPerFat);
            FatFolderClusterOptions options;
            options.isIndexedFolder = [&folders](std::uint32_t c) { return folders.count(c) != 0; };
            options.stop = ctx.stop;
            for (std::uint32_t start : starts) {
                if (ctx.stop && ctx.stop())
                    return;
                if (!MayContinue(fat, start))
                    continue;
                const FatFolderClusters folder = BuildFatFolderClusters(ctx.device, volume, start, options);
                // Every cluster after the first: a chain cluster the sweep took
                // for a lost folder (its cell free) is the folder's too.
                for (std::size_t k = 1; k < folder.clusters.size(); ++k)
                    if (pending.count(folder.clusters[k]))
                        joined.insert(folder.clusters[k]);
            }
        }
        if (joined.empty())
            continue;
        t.folders.erase(std::remove_if(t.folders.begin(), t.folders.end(),
                                       [&](const FatFolderRow& d) {
                                           return !d.placed && d.continuation && d.fileSystem == number &&
                                                  joined.count(d.self) != 0;
                                       }),
                        t.folders.end());
    }
}

}  // namespace

void ArrangeDeepFatDirectories(DeepFatStepContext& ctx, bool quick)
{
    DeepTables& t = ctx.tables;
    ScanResults& results = ctx.results;
    if (quick && t.workersStopped)
        return;
    if (!quick)
        PurgePlacedFolderRows(t);
    results.EnsureRootItem();
    const std::size_t n = t.folders.size();
    std::size_t m = t.fileSystems.size();
    const bool keyed = t.fileSystems.size() > 1;
    DeepFolderIndex index;
    if (!quick) {
        DeepFatStepText(ctx, kDeepStep2Of7Text);
        if (m > 1)
            std::stable_sort(t.folders.begin(), t.folders.end(), [](const FatFolderRow& a, const FatFolderRow& b) {
                return SortKey32(a.fileSystem) < SortKey32(b.fileSystem);
            });
    } else if (m > 1) {
        m = 1;
    }
    for (std::size_t i = 0; i < m; ++i) {
        if (!quick)
            DeepFatStepText(ctx, DeepStep3Of7Text(i + 1, m));
        if (i == 0 && !t.miscFolderCreated) {
            t.miscFolderCreated = true;
            AddMiscRow(ctx);
        }
        if (!quick && ctx.sink)
            ctx.sink->ProgressRange(0, n);
        const std::uint32_t number = static_cast<std::uint32_t>(i + 1);
        for (std::size_t r = 0; r < n && r < t.folders.size(); ++r) {
            if (!quick && ctx.sink)
                ctx.sink->Progress(r);
            FatFolderRow& row = t.folders[r];
            if (row.placed)
                continue;
            if (row.fileSystem == number) {
                PlaceDirRow(ctx, row);
                ++t.dirSerial;
                continue;
            }
            if (row.fileSystem == kNoFileSystem || quick)
                continue;
            // The table is sorted by file system: the rows of the next ones
            // follow. A row no pair explained (file system 0) does not end
            // the pass: it is skipped like a row of no file system.
            if (row.fileSystem > number)
                break;
        }
        FatVolume volume = VolumeOfRow(ctx, t.fileSystems[i]);
        DeepArrangeOptions options;
        options.quick = quick;
        options.keyed = keyed;
        options.sink = ctx.sink;
        if (quick) {
            ArrangeDeepPendingDirectories(results, index, options);
            return;
        }
        PurgePlacedFolderRows(t);
        // The volume's FAT, searched in full when the row has none.
        FatFileSystemRow& fsRow = t.fileSystems[i];
        LoadFileSystemRow(ctx, i);
        if (fsRow.firstFat == 0) {
            SearchFatStart(ctx, fsRow);
            LoadFileSystemRow(ctx, i);
        }
        volume = VolumeOfRow(ctx, fsRow);
        const std::uint64_t key = fsRow.cluster0Start;
        PlaceFoldersWithoutHeader(ctx, volume, i, key);
        Device& device = ctx.device;
        options.nameFolder = [&results, &device, volume, key](RecoveredFolder& rec) {
            if (rec.fsKey == key)
                NameLostSubfolders(results, device, volume, rec.treeItem);
        };
        ArrangeDeepPendingDirectories(results, index, options);
    }
    if (quick)
        return;   // what is left is placed by the finishing steps only
    DrainRootNames(ctx);
    results.SortPendingDirectories();
    DeepFatStepText(ctx, kDeepStep4Of7Text);
    DeepArrangeOptions options;
    options.keyed = keyed;
    options.sink = ctx.sink;
    ArrangeDeepPendingDirectories(results, index, options);
    if (keyed)
        BuildDeepMiscellaneousFolder(results, index, ctx.sink);
    else
        BuildMiscellaneousFolder(results, 0, false, ctx.sink, {}, ctx.partition.Descriptor.Cluster0Start);
    DeepFatStepText(ctx, kDeepStep7Of7Text);
}

void RunDeepFatQuickPasses(DeepFatStepContext& ctx)
{
    if (ctx.tables.workersStopped)
        return;
    AssignDirectoriesToFileSystems(ctx, true);
    CollectRootDirectoryNames(ctx, true);
    ArrangeDeepFatDirectories(ctx, true);
}

void RunDeepFatFinish(DeepFatStepContext& ctx, bool stopped)
{
    DeepTables& t = ctx.tables;
    if (stopped && ctx.sink)
        ctx.sink->LoadingTree(true);
    MergeContinuationRunsIntoFolders(ctx, false);
    if (t.folders.empty() && !t.bootSectors.empty()) {
        LoadGeometryFromFirstBootSector(ctx);
        t.rootWalkResult = WalkFatRootDirectory(ctx);
    }
    PurgePlacedFolderRows(t);
    AssignDirectoriesToFileSystems(ctx, false);
    if (t.fileSystems.empty()) {
        ctx.results.EnsureRootItem();
        t.workersStopped = true;
        DeepFatStepText(ctx, "");
        if (ctx.sink)
            ctx.sink->LoadingTree(false);
        return;
    }
    if (ctx.sink)
        ctx.sink->LoadingTree(true);
    ManageMultipleFileSystems(ctx);
    JoinFolderContinuations(ctx);
    LoadFileSystemRow(ctx, 0);
    CollectRootDirectoryNames(ctx, false);
    t.workersStopped = true;
    DeepFatStepText(ctx, kDeepStep1Of7Text);
    ArrangeDeepFatDirectories(ctx, false);
    LoadFileSystemRow(ctx, 0);
    DeepFatStepText(ctx, "");
}

std::vector<std::shared_ptr<FileSystemVolume>> MakeDeepFatVolumes(DeepFatStepContext& ctx)
{
    return MakeDeepFatVolumesOf(ctx.tables.fileSystems, ctx.partition);
}

std::vector<std::shared_ptr<FileSystemVolume>> MakeDeepFatVolumesOf(const std::vector<FatFileSystemRow>& rows,
                                                                    const CurrentPartition& partition)
{
    std::vector<std::shared_ptr<FileSystemVolume>> out;
    std::uint32_t number = 0;
    for (const FatFileSystemRow& row : rows) {
        ++number;
        const CurrentPartition p = VolumePartitionOfRow(row, partition);
        out.push_back(MakeFatFileSystemVolume(p, row.cluster0Start, number));
    }
    return out;
}

}  // namespace torvane
