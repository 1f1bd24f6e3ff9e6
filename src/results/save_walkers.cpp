#include "results/save_walkers.h"

#include "savekit/save_destination.h"

#include <cerrno>
#include <algorithm>
#include <exception>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <mutex>
#include <utility>

namespace torvane {
namespace {

// A folder the walk enters is what the saving window names; its file bar
// starts empty.
void ShowFolderInProgress(SaveSession& session, std::string name, std::string path)
{
    SaveCounters& counters = session.Counters();
    counters.fileBytesDone = 0;
    counters.fileBytesTotal = 0;
    session.SetCurrentItem(std::move(name), std::move(path));
}

// The checked or partial folders of the tree road, pre-order, with their
// paths. Siblings share their parent's path: a wide folder keeps one copy.
struct TreeVisit {
    TreeNodeId node;
    std::shared_ptr<const std::string> parentPath;
    std::string name;   // the folder's name under its parent
};

// What stands for the levels left out of a path too long to be made.
constexpr char kElidedLevels[] = "/\xE2\x80\xA6/";   // "/…/"

// The path of folder `name` below `parentPath`. A path the destination cannot
// take (kPathLimitBytes or more) is never made: its folders are given up or
// moved elsewhere by the too-long-path question, and below it the path only
// names the folder in that question and in the report. There the levels
// between the first path too long and the folder are left out ("…"), so a
// chain of folders ten thousand deep does not build a longer path for each.
std::string ChildFolderPath(const std::string& parentPath, const std::string& name)
{
    if (parentPath.size() < kPathLimitBytes)
        return JoinPath(parentPath, name);
    // The first path too long, where the levels left out begin.
    std::size_t kept = parentPath.find(kElidedLevels, kPathLimitBytes);
    if (kept == std::string::npos) {
        const std::string grandParent = ParentFolder(parentPath);
        if (grandParent.size() < kPathLimitBytes)
            return JoinPath(parentPath, name);   // the level right below it is named whole
        kept = grandParent.size();
    }
    return parentPath.substr(0, kept) + kElidedLevels + name;
}

// Closes what the file system kept open for the walk, however it ends.
struct ReleaseFoldersAtEnd {
    TargetFileSystem& fs;
    ~ReleaseFoldersAtEnd() { fs.ReleaseOpenFolders(); }
};

// Folder names that never repeat within one parent: a deleted folder and a
// live folder of the same name would be merged, and their files would take
// each other's names. A live folder keeps its name; the others get the
// conflict rule's suffix ("Photos_zq_0"), deleted ones after live ones.
// Names are alike as a FAT or exFAT destination sees them ("Photos" and
// "PHOTOS", "Dots." and "Dots"), since such a destination would merge them.
// `names` are sanitized; `deleted` tells which are deleted folders.
std::vector<std::string> DistinctFolderNames(std::vector<std::string> names, const std::vector<bool>& deleted)
{
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return deleted[a] < deleted[b]; });
    std::unordered_set<std::u32string> taken;
    std::unordered_map<std::string, std::uint64_t> nextSuffix;
    for (std::size_t i : order) {
        std::string& name = names[i];
        if (name.empty() || taken.insert(DestinationNameKey(name)).second)
            continue;
        std::uint64_t& n = nextSuffix[name];
        std::string candidate;
        do
            candidate = NumberedName(name, n++);
        while (!taken.insert(DestinationNameKey(candidate)).second);
        name = candidate;
    }
    return names;
}

// The miscellaneous folder when it gathered nothing: no folder is made for it.
bool IsEmptyMiscFolder(const TreeModel& tree, TreeNodeId node, const RecoveredFolder* folder, SaverSet& savers)
{
    if (!folder || folder->selfId != kMiscFolderId || tree.ChildCount(node) > 0)
        return false;
    FileSystemSaver* saver = savers.ForFolder(folder);
    return !saver || saver->CountFolderFiles(*folder, {}) == 0;
}

// While a folder's files are written, fetches ahead what the tree walk
// reads when it comes to the next folder: its tree item and record, the run
// of its files in the store and their first names, its children. The next
// folder is the current one's first child, or else the folder the walk
// takes up after the current subtree. One step per file written, each step
// reading only what the one before fetched, so that none waits for memory;
// a folder of few files leaves the last steps undone. Hints only: what the
// walk and the savers do does not depend on them.
class NextFolderFetch final : public BetweenFilesWork {
public:
    NextFolderFetch(SaveSession& session, ScanResults& results) : session_(session), results_(results)
    {
        session_.SetBetweenFilesWork(this);
    }
    ~NextFolderFetch() { session_.SetBetweenFilesWork(nullptr); }
    NextFolderFetch(const NextFolderFetch&) = delete;
    NextFolderFetch& operator=(const NextFolderFetch&) = delete;

    // `current`: the folder whose files come now; `afterSubtree`: the folder
    // the walk visits once the subtree of `current` is done (kNoTreeNode: none).
    void Begin(TreeNodeId current, TreeNodeId afterSubtree)
    {
        TreeModel& tree = results_.Tree();
        next_ = tree.FirstChild(current);
        if (next_ == kNoTreeNode)
            next_ = afterSubtree;
        folder_ = nullptr;
        files_ = {};
        step_ = 0;
        if (next_ != kNoTreeNode)
            tree.Prefetch(next_);
    }

    void Step() override
    {
        // Two chains of reads, each step of one a little after the step
        // before it: the tree item's (record, links, children) and the
        // store's (index slot, entries, names).
        if (next_ == kNoTreeNode)
            return;
        TreeModel& tree = results_.Tree();
        using Store = FoundEntryStore::Fetch;
        switch (++step_) {
        case 2: folder_ = static_cast<const RecoveredFolder*>(tree.Prefetch(next_, TreeModel::Fetch::Links)); break;
        case 4:
            // A folder's own id never changes once it is in the tree.
            files_.parentId = folder_ ? folder_->selfId : 0;
            if (files_.parentId != 0)
                results_.PrefetchFoundEntries(files_, Store::IndexSlot);
            tree.Prefetch(next_, TreeModel::Fetch::ChildIds);
            break;
        case 6:
            if (files_.parentId != 0)
                results_.PrefetchFoundEntries(files_, Store::Entries);
            tree.Prefetch(next_, TreeModel::Fetch::ChildNodes);
            break;
        case 7:
        case 9:
            if (files_.count != 0)
                results_.PrefetchFoundEntries(files_, step_ == 7 ? Store::MoreEntries : Store::MoreNames);
            break;
        case 8:
            if (files_.count != 0)
                results_.PrefetchFoundEntries(files_, Store::Names);
            tree.Prefetch(next_, TreeModel::Fetch::ChildLinks);
            break;
        default: break;
        }
    }

private:
    SaveSession& session_;
    ScanResults& results_;
    TreeNodeId next_ = kNoTreeNode;
    const RecoveredFolder* folder_ = nullptr;  // the next folder's record
    FoundEntryStore::FetchAhead files_;        // the next folder's
    unsigned step_ = 0;
};

}  // namespace

std::vector<std::pair<TreeNodeId, std::string>> ChildFolderNames(ScanResults& results, TreeNodeId node)
{
    TreeModel& tree = results.Tree();
    std::vector<TreeNodeId> children = tree.Children(node);
    std::vector<std::string> names(children.size());
    std::vector<bool> deleted(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        names[i] = SanitizeNameComponent(tree.Text(children[i]));
        const RecoveredFolder* f = results.FolderOfItem(children[i]);
        deleted[i] = f && f->deleted;
    }
    names = DistinctFolderNames(std::move(names), deleted);
    std::vector<std::pair<TreeNodeId, std::string>> named(children.size());
    for (std::size_t i = 0; i < children.size(); ++i)
        named[i] = {children[i], std::move(names[i])};
    return named;
}

FileSystemSaver* SaverSet::ForVolume(const std::shared_ptr<FileSystemVolume>& volume)
{
    if (!volume)
        return nullptr;
    auto it = savers_.find(volume.get());
    if (it == savers_.end())
        it = savers_.emplace(volume.get(), std::make_pair(volume, volume->MakeSaver(results_, basic_))).first;
    return it->second.second.get();
}

FileSystemSaver* SaverSet::ForFolder(const RecoveredFolder* folder)
{
    return ForVolume(volumes_.OfFolder(folder));
}

std::vector<FileSystemSaver*> SaverSet::ForRoots()
{
    std::vector<FileSystemSaver*> savers;
    for (const std::shared_ptr<FileSystemVolume>& volume : volumes_.All())
        if (FileSystemSaver* saver = ForVolume(volume))
            savers.push_back(saver);
    return savers;
}

FileSystemSaver* SaverSet::ForRow(const SaveRow& row)
{
    return ForVolume(volumes_.OfRow(row));
}

void WalkAndSaveTree(SaveSession& session, ScanResults& results, SaverSet& savers)
{
    TreeModel& tree = results.Tree();
    const TreeNodeId root = tree.RootItem();
    if (root == kNoTreeNode)
        return;
    const CheckState rootState = tree.GetCheck(root);
    if (rootState != CheckState::Checked && rootState != CheckState::Partial)
        return;
    const std::string destination = session.Destination();
    const ReleaseFoldersAtEnd release{session.Fs()};
    std::vector<TreeVisit> stack;
    auto pushChildren = [&](TreeNodeId node, std::string path) {
        auto children = ChildFolderNames(results, node);
        auto shared = std::make_shared<const std::string>(std::move(path));
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(TreeVisit{it->first, shared, std::move(it->second)});
    };
    pushChildren(root, destination);
    {
        NextFolderFetch fetchAhead(session, results);
        while (!stack.empty() && !session.StopRequested()) {
            TreeVisit visit = std::move(stack.back());
            stack.pop_back();
            const CheckState state = tree.GetCheck(visit.node);
            if (state != CheckState::Checked && state != CheckState::Partial)
                continue;
            if (IsEmptyMiscFolder(tree, visit.node, results.FolderOfItem(visit.node), savers))
                continue;
            fetchAhead.Begin(visit.node, stack.empty() ? kNoTreeNode : stack.back().node);
            std::string path = ChildFolderPath(*visit.parentPath, visit.name);
            SaveCounters& counters = session.Counters();
            ShowFolderInProgress(session, tree.Text(visit.node), path);
            if (state == CheckState::Checked) {
                std::string replacement = CreateDestinationFolder(session, path);
                if (!replacement.empty())
                    path = replacement;
                ++counters.foldersSaved;
                if (const RecoveredFolder* folder = results.FolderOfItem(visit.node))
                    if (FileSystemSaver* saver = savers.ForFolder(folder))
                        saver->SaveFolderFiles(session, path, *folder);
            } else {
                ++counters.foldersSaved;
            }
            if (FileSystemSaver* saver = savers.ForItem(visit.node))
                saver->PrepareChildren(visit.node);
            pushChildren(visit.node, std::move(path));
        }
    }
    if (rootState == CheckState::Checked)
        for (FileSystemSaver* saver : savers.ForRoots())
            if (!session.StopRequested())
                saver->SaveRootFiles(session, destination);
}

void CountCheckedTreeItems(ScanResults& results, SaverSet& savers, SaveCounters& counters,
                           const std::function<bool()>& stop)
{
    TreeModel& tree = results.Tree();
    const TreeNodeId root = tree.RootItem();
    if (root == kNoTreeNode)
        return;
    const CheckState rootState = tree.GetCheck(root);
    if (rootState != CheckState::Checked && rootState != CheckState::Partial)
        return;
    auto stopped = [&stop] { return stop && stop(); };
    std::vector<TreeNodeId> stack;
    auto pushChildren = [&](TreeNodeId node) {
        std::vector<TreeNodeId> children = tree.Children(node);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    };
    pushChildren(root);
    while (!stack.empty() && !stopped()) {
        TreeNodeId node = stack.back();
        stack.pop_back();
        const CheckState state = tree.GetCheck(node);
        if (state != CheckState::Checked && state != CheckState::Partial)
            continue;
        if (IsEmptyMiscFolder(tree, node, results.FolderOfItem(node), savers))
            continue;
        ++counters.totalFolders;
        if (state == CheckState::Checked)
            if (const RecoveredFolder* folder = results.FolderOfItem(node))
                if (FileSystemSaver* saver = savers.ForFolder(folder))
                    counters.totalFiles += saver->CountFolderFiles(*folder, stop);
        pushChildren(node);
    }
    if (rootState == CheckState::Checked)
        for (FileSystemSaver* saver : savers.ForRoots())
            if (!stopped())
                counters.totalFiles += saver->CountRootFiles(stop);
}

namespace {

// A folder row of the list road: the folder and everything below it,
// whatever the check boxes say.
void SaveFolderSubtree(SaveSession& session, ScanResults& results, SaverSet& savers, TreeNodeId item,
                       const std::string& path)
{
    std::vector<TreeVisit> stack{TreeVisit{item, std::make_shared<const std::string>(path), {}}};
    bool first = true;
    while (!stack.empty() && !session.StopRequested()) {
        TreeVisit visit = std::move(stack.back());
        stack.pop_back();
        std::string folderPath = first ? *visit.parentPath : ChildFolderPath(*visit.parentPath, visit.name);
        if (!first) {
            ++session.Counters().foldersSaved;
            ShowFolderInProgress(session, visit.name, folderPath);
        }
        first = false;
        std::string replacement = CreateDestinationFolder(session, folderPath);
        if (!replacement.empty())
            folderPath = replacement;
        const RecoveredFolder* folder = results.FolderOfItem(visit.node);
        if (FileSystemSaver* saver = savers.ForFolder(folder)) {
            if (folder)
                saver->SaveFolderFiles(session, folderPath, *folder);
            saver->PrepareChildren(visit.node);
        }
        auto children = ChildFolderNames(results, visit.node);
        auto shared = std::make_shared<const std::string>(std::move(folderPath));
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(TreeVisit{it->first, shared, std::move(it->second)});
    }
}

}  // namespace

void SaveSelectedRows(SaveSession& session, ScanResults& results, SaverSet& savers,
                      const std::vector<SaveRow>& rows)
{
    if (!PrepareDestinationRoot(session))
        return;
    const std::string destination = session.Destination();
    const ReleaseFoldersAtEnd release{session.Fs()};
    // Folder rows of one name (a deleted and a live folder) stay apart.
    std::vector<std::string> folderNames(rows.size());
    std::vector<bool> deleted(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        folderNames[i] = rows[i].isFolder ? SanitizeNameComponent(rows[i].name) : std::string();
        deleted[i] = rows[i].deleted;
    }
    folderNames = DistinctFolderNames(std::move(folderNames), deleted);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SaveRow& row = rows[i];
        if (session.StopRequested())
            break;
        if (row.isFolder) {
            ++session.Counters().foldersSaved;
            ShowFolderInProgress(session, row.name, JoinPath(destination, folderNames[i]));
            SaveFolderSubtree(session, results, savers, row.item, JoinPath(destination, folderNames[i]));
        } else {
            const std::string target = FileTarget(session, destination, row.name, row.shortName);
            if (FileSystemSaver* saver = savers.ForRow(row))
                saver->SaveFileRow(session, target, row);
            else
                session.Report().Add(FileOutcome::Failed, target, "no volume to read it from");
        }
    }
}

void CountSelectedRows(ScanResults& results, SaverSet& savers, const std::vector<SaveRow>& rows,
                       SaveCounters& counters, const std::function<bool()>& stop)
{
    auto stopped = [&stop] { return stop && stop(); };
    TreeModel& tree = results.Tree();
    for (const SaveRow& row : rows) {
        if (stopped())
            return;
        if (!row.isFolder) {
            ++counters.totalFiles;
            continue;
        }
        ++counters.totalFolders;
        std::vector<TreeNodeId> stack{row.item};
        bool first = true;
        while (!stack.empty() && !stopped()) {
            TreeNodeId node = stack.back();
            stack.pop_back();
            if (!first)
                ++counters.totalFolders;
            first = false;
            if (const RecoveredFolder* folder = results.FolderOfItem(node))
                if (FileSystemSaver* saver = savers.ForFolder(folder))
                    counters.totalFiles += saver->CountFolderFiles(*folder, stop);
            for (TreeNodeId child : tree.Children(node))
                stack.push_back(child);
        }
    }
}

std::optional<std::uint64_t> CountEveryFoundFile(ScanResults& results,
                                                 const std::vector<std::shared_ptr<FileSystemVolume>>& found,
                                                 const std::function<bool()>& stop)
{
    VolumeSet volumes;
    for (const std::shared_ptr<FileSystemVolume>& v : found)
        if (v)
            volumes.Add(v);
    if (volumes.Empty())
        return std::nullopt;
    SaverSet savers(results, volumes, false);
    const auto stopped = [&stop] { return stop && stop(); };
    std::uint64_t files = 0;
    try {
        const TreeNodeId root = results.Tree().RootItem();
        for (RecoveredFolder* folder = results.FirstFolder(); folder && !stopped(); folder = folder->next)
            if (folder->treeItem == root)
                continue;   // the root's files are the volumes' root files below
            else if (FileSystemSaver* saver = savers.ForFolder(folder))
                files += saver->CountFolderFiles(*folder, stop);
        for (FileSystemSaver* saver : savers.ForRoots())
            if (!stopped())
                files += saver->CountRootFiles(stop);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (stopped())
        return std::nullopt;
    return files;
}

}  // namespace torvane
