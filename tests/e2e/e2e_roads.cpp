#include "e2e_roads.h"
#include "e2e_scan_log.h"
#include "e2e_unreadable.h"

#include "results/file_list_rows.h"
#include "results/save_job.h"
#include "results/save_walkers.h"
#include "savekit/save_destination.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace torvane::e2e {
namespace {

class E2eEvents final : public JobEvents {
public:
    explicit E2eEvents(ReplaceAnswer onConflict) : onConflict_(onConflict) {}
    void OnStatusText(const std::string& text) override { std::cerr << "status: " << text << "\n"; }
    void OnError(const std::string& what) override { std::cerr << "error: " << what << "\n"; }
    void OnQuestion(const JobQuestion& q, std::function<void(int)> reply) override
    {
        if (q.kind == "replace")
            reply(static_cast<int>(onConflict_));
        else if (q.kind == "too-long-path")
            reply(static_cast<int>(TooLongChoice::Move) | kApplyToAllBit);
        else {
            std::cerr << "message: " << q.text << "\n";
            reply(0);
        }
    }

private:
    ReplaceAnswer onConflict_;
};

// The same answers for the folders the list road places itself.
class E2eAnswers final : public SaveQuestions {
public:
    explicit E2eAnswers(ReplaceAnswer onConflict) : onConflict_(onConflict) {}
    ReplaceReply AskReplace(const std::string& /*existing*/, const std::string& proposed) override
    {
        return ReplaceReply{onConflict_, proposed};
    }
    TooLongReply AskTooLong(const std::string& /*path*/) override
    {
        TooLongReply reply;
        reply.choice = TooLongChoice::Move;
        reply.applyAll = true;
        return reply;
    }
    void ShowMessage(const std::string& text) override { std::cerr << "message: " << text << "\n"; }

private:
    ReplaceAnswer onConflict_;
};

const char* OutcomeText(FileOutcome o)
{
    switch (o) {
    case FileOutcome::Written: return "written";
    case FileOutcome::Unreadable: return "unreadable-sectors";
    case FileOutcome::Incomplete: return "incomplete";
    case FileOutcome::Skipped: return "skipped";
    case FileOutcome::GivenUp: return "given-up";
    case FileOutcome::Failed: return "failed";
    case FileOutcome::NotSaved: return "not-saved";
    }
    return "?";
}

constexpr FileOutcome kOutcomes[] = {FileOutcome::Written, FileOutcome::Unreadable, FileOutcome::Incomplete,
                                     FileOutcome::Skipped, FileOutcome::GivenUp,    FileOutcome::Failed,
                                     FileOutcome::NotSaved};

// What every save of one run did, told as one save.
struct Totals {
    SaveReport report;
    std::uint64_t counted = 0;   // files the countings found
    std::uint64_t folders = 0;
    std::uint64_t bytes = 0;
    bool stopped = false;
};

// Adds the outcomes of `report` to the run's, listing its problems on
// standard error.
void Merge(Totals& totals, const SaveReport& report)
{
    std::map<FileOutcome, std::uint64_t> listed;
    for (const SaveProblem& p : report.Problems()) {
        std::cerr << OutcomeText(p.outcome) << "\t" << p.path << "\t" << p.detail << "\n";
        totals.report.Add(p.outcome, p.path, p.detail);
        ++listed[p.outcome];
    }
    for (FileOutcome o : kOutcomes)
        for (std::uint64_t n = listed[o]; n < report.Count(o); ++n)
            totals.report.Add(o, {});
    for (const UnreadableSaveFolder& f : report.UnreadableFolders()) {
        std::cerr << "unreadable-folder\t" << f.path << "\t" << f.sectors << " sectors\n";
        totals.report.AddUnreadableFolder(f.path, f.sectors);
    }
}

// Counts what `request` selects and saves it, as the saving dialog does.
bool CountAndSave(const SaveRequest& request, ReplaceAnswer onConflict, Totals& totals, bool countFolders)
{
    E2eEvents events(onConflict);
    SaveJob save(request, &events);
    CountSelectionJob count(request, save.Session().Counters());
    if (!count.RunHere() || count.Failed()) {
        std::cerr << "the counting failed: " << count.ErrorText() << "\n";
        return false;
    }
    if (!save.RunHere() || save.Failed()) {
        std::cerr << "the save failed: " << save.ErrorText() << "\n";
        return false;
    }
    SaveSession& session = save.Session();
    totals.counted += session.Counters().totalFiles.load();
    if (countFolders)
        totals.folders += session.Counters().foldersSaved.load();
    totals.bytes += session.Counters().bytesWritten.load();
    totals.stopped = totals.stopped || save.EndedStopped();
    Merge(totals, session.Report());
    return true;
}

// The file rows of `item`'s folder, listed through the session as the
// dialog lists a folder selected in the tree, read back by the session.
std::vector<SaveRow> ListFileRows(SearchSession& search, TreeNodeId item)
{
    if (!search.RunListingHere(item)) {
        std::cerr << "the listing of folder \"" << search.Results().Tree().Text(item) << "\" did not run\n";
        return {};
    }
    // Sectors of the folder the listing could not read (the files they held
    // are not listed): the window says so beside the counts; here a line.
    if (const FileListPopulationJob* job = search.ListJob(); job && job->UnreadableSectorCount() != 0)
        std::cerr << "unlisted-sectors\t" << search.Results().Tree().Text(item) << "\t" << job->UnreadableSectorCount()
                  << " sectors\n";
    ListRowModel& rows = search.FileRows();
    std::vector<int> files;
    for (int r = 0; r < rows.RowCount(); ++r)
        if (IsFileListRow(rows, r))
            files.push_back(r);
    return search.SaveRowsOfList(files);
}

// One folder of the result, as the list road met it: where its files go
// (relative to the destination; empty for the root) and its file rows.
struct ListedFolder {
    std::string path;
    std::vector<SaveRow> files;
};

// Lists every folder of the result in the order the tree road saves them
// (folders first, in tree order, each before its sub-folders; the root's own
// files last) under the names the tree road gives them. `place` makes the
// folder of a path and answers where it went; `visit` gets each folder's
// path and file rows. A miscellaneous folder that gathered nothing is
// passed over, as the tree road makes no folder for it.
void WalkFolders(SearchSession& search, const std::string& out,
                 const std::function<std::string(const std::string&)>& place,
                 const std::function<void(const std::string&, std::vector<SaveRow>)>& visit)
{
    ScanResults& results = search.Results();
    TreeModel& tree = results.Tree();
    const TreeNodeId root = tree.RootItem();
    if (root == kNoTreeNode)
        return;
    struct Visit {
        TreeNodeId item;
        std::string parentPath;
        std::string name;
    };
    std::vector<Visit> stack;
    auto pushChildren = [&](TreeNodeId node, const std::string& path) {
        auto children = ChildFolderNames(results, node);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(Visit{it->first, path, std::move(it->second)});
    };
    pushChildren(root, out);
    while (!stack.empty()) {
        Visit v = std::move(stack.back());
        stack.pop_back();
        std::vector<SaveRow> files = ListFileRows(search, v.item);
        const RecoveredFolder* folder = results.FolderOfItem(v.item);
        if (folder && folder->selfId == kMiscFolderId && tree.ChildCount(v.item) == 0 && files.empty())
            continue;
        const std::string path = place(JoinPath(v.parentPath, v.name));
        visit(path, std::move(files));
        pushChildren(v.item, path);
    }
    visit(out, ListFileRows(search, root));
}

std::string RelativeTo(const std::string& out, const std::string& path)
{
    if (path.size() >= out.size() && path.compare(0, out.size(), out) == 0) {
        std::string rest = path.substr(out.size());
        while (!rest.empty() && rest.front() == '/')
            rest.erase(0, 1);
        return rest;
    }
    return path;
}

// Every file row of the result through the list's Save: each folder's rows
// saved into its own folder below `out`.
bool SaveByListRoad(SearchSession& search, const std::string& out, ReplaceAnswer onConflict, Totals& totals,
                    std::vector<ListedFolder>& listed)
{
    E2eAnswers answers(onConflict);
    SaveSession folders(PosixTargetFileSystem(), &answers);
    folders.SetDestination(out);
    bool ok = true;
    WalkFolders(
        search, out,
        [&](const std::string& path) {
            std::string replacement = CreateDestinationFolder(folders, path);
            ++totals.folders;
            return replacement.empty() ? path : replacement;
        },
        [&](const std::string& path, std::vector<SaveRow> files) {
            if (!files.empty()) {
                SaveRequest request = search.ListSaveRequest(files);
                request.destination = path;
                ok = CountAndSave(request, onConflict, totals, false) && ok;
            }
            listed.push_back(ListedFolder{RelativeTo(out, path), std::move(files)});
        });
    Merge(totals, folders.Report());
    return ok;
}

// The file rows of every folder, for the opens after a tree-road save.
std::vector<ListedFolder> ListEveryFolder(SearchSession& search, const std::string& out)
{
    std::vector<ListedFolder> listed;
    WalkFolders(
        search, out, [](const std::string& path) { return path; },
        [&](const std::string& path, std::vector<SaveRow> files) {
            listed.push_back(ListedFolder{RelativeTo(out, path), std::move(files)});
        });
    return listed;
}

// Copies `count` of the listed files, spread evenly over them in listing
// order, through the Open road into out/.open/<folder path>/<name>.
void OpenSpread(SearchSession& search, const std::string& out, const std::vector<ListedFolder>& listed, int count,
                ReplaceAnswer onConflict)
{
    std::vector<std::pair<const ListedFolder*, const SaveRow*>> all;
    for (const ListedFolder& folder : listed)
        for (const SaveRow& row : folder.files)
            all.emplace_back(&folder, &row);
    if (all.empty() || count <= 0)
        return;
    const std::uint64_t total = all.size();
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), total);
    E2eAnswers answers(onConflict);
    SaveSession names(PosixTargetFileSystem(), &answers);
    const std::string openRoot = JoinPath(out, ".open");
    names.SetDestination(openRoot);
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto& [folder, row] = all[i * total / n];
        const std::string dir = folder->path.empty() ? openRoot : JoinPath(openRoot, folder->path);
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::string target = JoinPath(dir, SanitizeNameComponent(row->name));
        if (!search.RunOpenFileHere(*row, dir + "/")) {
            const OpenFoundFileJob* job = search.OpenFileJob();
            std::cerr << "open-failed\t" << target << "\t" << (job ? job->Message() : std::string("refused")) << "\n";
            continue;
        }
        if (std::filesystem::exists(target, ec))
            target = FirstFreeRename(names, target);
        std::filesystem::rename(search.OpenFileJob()->Path(), target, ec);
        if (ec)
            std::cerr << "open-failed\t" << target << "\t" << ec.message() << "\n";
    }
}

// The end text on standard output, a line at a time.
void PrintEndText(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        std::printf("end: %s\n", line.c_str());
}

}  // namespace

int SaveEverythingAndReport(SearchSession& search, const std::string& out, ReplaceAnswer onConflict,
                            const SaveRoads& roads)
{
    PrintReadCountPhase("the scan");
    // A destination on the disk being recovered is refused before anything
    // is made there, as the dialogs refuse it.
    {
        SaveRequest request = search.TreeSaveRequest();
        request.destination = out;
        if (const std::string refusal = RefuseSaveDestination(request); !refusal.empty()) {
            std::cerr << refusal << "\n";
            return 1;
        }
    }
    TreeModel& tree = search.Results().Tree();
    const TreeNodeId root = tree.RootItem();
    Totals totals;
    bool saved = false;
    if (root != kNoTreeNode) {
        std::vector<ListedFolder> listed;
        if (roads.listRoad) {
            if (!SaveByListRoad(search, out, onConflict, totals, listed))
                return 1;
        } else {
            tree.SetSubtreeCheck(root, CheckState::Checked);
            SaveRequest request = search.TreeSaveRequest();
            request.destination = out;
            if (!CountAndSave(request, onConflict, totals, true))
                return 1;
            if (roads.open > 0)
                listed = ListEveryFolder(search, out);
        }
        saved = true;
        if (roads.open > 0)
            OpenSpread(search, out, listed, roads.open, onConflict);
    }
    const std::uint64_t files = totals.report.Count(FileOutcome::Written) +
                                totals.report.Count(FileOutcome::Unreadable) +
                                totals.report.Count(FileOutcome::Incomplete);
    PrintReadCountPhase("the save");
    std::printf("files %llu folders %llu bytes %llu\n", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(totals.folders), static_cast<unsigned long long>(totals.bytes));
    if (saved)
        PrintEndText(totals.report.CompletionText(totals.stopped, totals.counted));
    return 0;
}

}  // namespace torvane::e2e
