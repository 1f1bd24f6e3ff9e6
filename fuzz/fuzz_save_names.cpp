// The save's names and paths with hostile names: a results tree of folders
// and files whose names come from the input ("..", "/", control characters,
// names of any length, invalid UTF-8, the same name twice, deep paths) is
// saved by the save job, as the program saves a scan's results, into a
// destination in memory (fuzz_memory_target.h), by the tree road and by the
// list road, and a second time into the same destination.
//
// What must hold, whatever the names (the target aborts otherwise):
//  - no path leaves the destination; no component is empty, "." or "..",
//    or holds a control character; no file name over 255 bytes reaches the
//    file system (the memory target checks every call);
//  - every file the save meets has an outcome in the end report;
//  - with the Rename answers no file overwrites another: every file written
//    is a file of its own in the destination; with the too-long question
//    answered Move for all, every file with a name is written;
//  - a save into a destination that holds the files of an earlier save
//    never truncates one of them unless the answer was Overwrite;
//  - the folder names of the tree items, and the target of every file, are
//    clean in the same way.
//
// Input: byte 0 the answers: bits 0-2 the Replace answer (0 Overwrite,
// 1 Skip, 2 Overwrite all, 3 Skip all, 4 Rename, 5 Rename all, 6 Cancel,
// 7 Rename all), bits 3-4 the too-long answer (0 Ignore, 1 Move, 2 Browse,
// 3 Move), bit 5 "for all", bit 6 the list road too, bit 7 a second save.
// Then records, one byte each and a name: bits 0-1 0 a folder in the
// current folder (which it becomes), 1 a file in the current folder, 2 back
// to the parent folder (no name), 3 a file in the root; bit 2 deleted; bit 3
// the name's length in two bytes (at most 2000), else in one; bits 4-7 the
// file's size in 300-byte steps. Then the name's bytes.
#include "fuzz_memory_target.h"

#include "base/job.h"
#include "fsrecovery/module/file_system_volume.h"
#include "fsrecovery/store/found_entry.h"
#include "fsrecovery/store/recovered_folder.h"
#include "fsrecovery/store/scan_results.h"
#include "platform/device.h"
#include "results/save_job.h"
#include "results/save_walkers.h"
#include "savekit/found_entry_saver.h"
#include "savekit/recovered_target.h"
#include "savekit/save_destination.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace torvane;
using torvane::fuzz::MemoryTarget;
using torvane::fuzz::Require;

constexpr char kDestination[] = "/fuzz/dest";
constexpr char kBrowsed[] = "/fuzz/browsed";
constexpr std::uint64_t kRootId = 5;
constexpr std::size_t kMostRecords = 160;
constexpr std::size_t kDeepest = 40;
constexpr std::uint64_t kDeviceSectors = 64;

// A file of the input: its name, folder and size.
struct InputFile {
    std::string name;
    std::uint64_t parentId = kRootId;
    std::uint64_t size = 0;
    bool deleted = false;
};

struct InputTree {
    ReplaceAnswer replace = ReplaceAnswer::RenameAll;
    TooLongChoice tooLong = TooLongChoice::Ignore;
    bool tooLongForAll = false;
    bool listRoad = false;
    bool secondSave = false;
    std::vector<InputFile> files;
    std::vector<TreeNodeId> topFolders;
};

// Writes a found entry as the FAT writer does: the conflict, the target,
// then the bytes of some sectors of the device.
FileOutcome WriteEntry(SaveSession& session, Device& device, const FoundEntry& entry, const std::string& targetIn,
                       const std::string& nameIn)
{
    std::string target = targetIn, name = nameIn;
    if (!SettleTarget(session, target, name, entry.size, true))
        return FileOutcome::Skipped;
    FileOutcome failure = FileOutcome::Failed;
    std::unique_ptr<TargetFile> file = OpenRecoveredTarget(session, target, name, failure);
    if (!file)
        return failure;
    const std::vector<SectorExtent> extents{{entry.ownId % kDeviceSectors, kDeviceSectors}};
    const CopyResult copy = CopySectorExtents(session, device, extents, entry.size, *file);
    return FinishTarget(session, std::move(file), target, copy, entry.size, "");
}

class NamesVolume final : public FileSystemVolume {
public:
    explicit NamesVolume(CurrentPartition partition) : FileSystemVolume(FsKind::Ntfs, std::move(partition)) {}
    std::uint64_t RootFolderId() const override { return kRootId; }
    std::uint64_t ListFolderFiles(ScanResults&, std::uint64_t, const FolderListing&) override { return 0; }
    std::unique_ptr<FileSystemSaver> MakeSaver(ScanResults& results, bool) override
    {
        return MakeFoundEntrySaver(results, Device(), kRootId, WriteEntry);
    }
};

// The answers of the input, every time the save asks.
class Answers final : public JobEvents {
public:
    explicit Answers(const InputTree& input) : input_(input) {}
    void Attach(SaveJob* job) { job_ = job; }
    void OnQuestion(const JobQuestion& q, std::function<void(int)> reply) override
    {
        if (q.kind == "replace") {
            reply(static_cast<int>(input_.replace));
        } else if (q.kind == "too-long-path") {
            if (input_.tooLong == TooLongChoice::Browse && job_)
                job_->SetReplyText(kBrowsed);
            reply(static_cast<int>(input_.tooLong) | (input_.tooLongForAll ? kApplyToAllBit : 0));
        } else {
            reply(0);
        }
    }

private:
    const InputTree& input_;
    SaveJob* job_ = nullptr;
};

InputTree ReadInput(const std::uint8_t* data, std::size_t size, ScanResults& results)
{
    InputTree in;
    const std::uint8_t answers = data[0];
    const int replace = answers & 7;
    in.replace = replace == 7 ? ReplaceAnswer::RenameAll : static_cast<ReplaceAnswer>(replace);
    const int tooLong = (answers >> 3) & 3;
    in.tooLong = tooLong == 2 ? TooLongChoice::Browse : tooLong == 0 ? TooLongChoice::Ignore : TooLongChoice::Move;
    in.tooLongForAll = (answers & 0x20) != 0;
    in.listRoad = (answers & 0x40) != 0;
    in.secondSave = (answers & 0x80) != 0;

    results.SetFsKind(FsKind::Ntfs);
    const TreeNodeId root = results.EnsureRootItem();
    // The current folder path: items and ids.
    std::vector<std::pair<TreeNodeId, std::uint64_t>> path{{root, kRootId}};
    std::uint32_t nextId = 0x100;
    std::size_t at = 1;
    for (std::size_t records = 0; at < size && records < kMostRecords; ++records) {
        const std::uint8_t op = data[at++];
        const int kind = op & 3;
        if (kind == 2) {
            if (path.size() > 1)
                path.pop_back();
            continue;
        }
        std::size_t length = 0;
        if (op & 8) {
            length = at + 1 < size ? (data[at] | data[at + 1] << 8) % 2001 : 0;
            at += 2;
        } else if (at < size) {
            length = data[at++];
        }
        const std::size_t from = std::min(at, size);
        const std::size_t to = std::min(from + length, size);
        std::string name(reinterpret_cast<const char*>(data + from), to - from);
        at = to;
        const bool deleted = (op & 4) != 0;
        if (kind == 0) {
            if (path.size() > kDeepest)
                continue;
            const std::uint32_t id = nextId++;
            const TreeNodeId item = results.InsertRecoveredFolder(path.back().first, name, id, 0, 0,
                                                                  path.back().second, deleted ? 1 : 0, 0, 0);
            if (item == kNoTreeNode)
                continue;   // refused: a folder of the miscellaneous folder's name
            if (path.size() == 1)
                in.topFolders.push_back(item);
            path.emplace_back(item, id);
        } else {
            InputFile f;
            f.name = std::move(name);
            f.parentId = kind == 3 ? kRootId : path.back().second;
            f.size = static_cast<std::uint64_t>(op >> 4) * 300;
            f.deleted = deleted;
            in.files.push_back(std::move(f));
        }
    }
    std::uint64_t own = 0;
    for (const InputFile& f : in.files) {
        FoundEntry e;
        e.parentId = f.parentId;
        e.ownId = own++;
        e.size = f.size;
        results.FoundEntries().push_back(e, f.name);
    }
    results.SortFoundEntries();
    return in;
}

bool RenameAnswer(ReplaceAnswer a) { return a == ReplaceAnswer::Rename || a == ReplaceAnswer::RenameAll; }

// The files of a save's end report that were written, whole or not.
std::uint64_t WrittenFiles(const SaveReport& report)
{
    return report.Count(FileOutcome::Written) + report.Count(FileOutcome::Unreadable) +
           report.Count(FileOutcome::Incomplete);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 64 * 1024)
        return 0;
    ScanResults results;
    const InputTree input = ReadInput(data, size, results);
    TreeModel& tree = results.Tree();
    const TreeNodeId root = tree.RootItem();

    // The folder names and every file's target, as the walkers make them.
    for (TreeNodeId n = root; n != kNoTreeNode; n = tree.NextPreOrder(n, root))
        for (const auto& [child, name] : ChildFolderNames(results, n))
            MemoryTarget::CheckComponent(name, name);
    {
        MemoryTarget scratch(kDestination, 0, 0);
        SaveSession session(scratch);
        session.SetDestination(kDestination);
        for (const InputFile& f : input.files) {
            const std::string target = FileTarget(session, std::string(kDestination) + "/a", f.name, "");
            const std::string leaf = LastComponent(target);
            Require(leaf.size() <= kNameMaxBytes, "a file target over 255 bytes", target);
            Require(ParentFolder(target) == std::string(kDestination) + "/a", "a file target in another folder",
                    target);
            MemoryTarget::CheckComponent(leaf, target);
        }
    }

    std::string bytes(kDeviceSectors * kSectorSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    CurrentPartition partition;
    partition.Device = MakeMemoryDevice("fuzz", std::move(bytes));
    partition.Descriptor.EndSector = kDeviceSectors;
    auto volumes = std::make_shared<VolumeSet>();
    volumes->Add(std::make_shared<NamesVolume>(partition));

    std::uint64_t named = 0;
    for (const InputFile& f : input.files)
        named += f.name.empty() ? 0 : 1;

    MemoryTarget fs(kDestination, 1u << 20, 8u << 20);
    const bool overwrite = input.replace == ReplaceAnswer::Overwrite || input.replace == ReplaceAnswer::OverwriteAll;
    fs.AllowOverwrite(overwrite);
    // After a save into a destination that held files: none of them was
    // written again unless the answer was Overwrite.
    auto checkKept = [&] {
        if (!overwrite)
            for (const auto& [path, node] : fs.Nodes())
                Require(node.folder || !(node.existedBefore && node.openedThisRun),
                        "a file of an earlier save was overwritten", path);
    };
    tree.SetSubtreeCheck(root, CheckState::Checked);
    auto save = [&](SaveSource source, std::vector<SaveRow> rows) {
        SaveRequest request;
        request.results = &results;
        request.volumes = volumes;
        request.source = source;
        request.rows = std::move(rows);
        request.destination = kDestination;
        Answers answers(input);
        auto job = std::make_unique<SaveJob>(request, &answers, fs);
        answers.Attach(job.get());
        Require(job->RunHere() && !job->Failed(), "the save failed");
        return job;
    };

    // The tree road into the empty destination.
    {
        const std::uint64_t before = fs.Files();
        auto job = save(SaveSource::Tree, {});
        const SaveReport& report = job->Session().Report();
        const bool stopped = job->EndedStopped() || fs.Full();
        if (!stopped) {
            Require(report.Files() >= input.files.size(), "a file without an outcome");
            if (RenameAnswer(input.replace))
                Require(fs.Files() - before == WrittenFiles(report), "a file written over another");
            if (RenameAnswer(input.replace) && input.tooLong == TooLongChoice::Move)
                Require(WrittenFiles(report) == named, "a file with a name was not written");
        }
    }
    // The list road: every file as a row, and the top folders as rows.
    if (input.listRoad) {
        std::vector<SaveRow> rows;
        std::uint64_t own = 0;
        for (const InputFile& f : input.files) {
            SaveRow row;
            row.name = f.name;
            row.size = f.size;
            row.id = own++;
            row.deleted = f.deleted;
            rows.push_back(std::move(row));
        }
        for (TreeNodeId item : input.topFolders) {
            SaveRow row;
            row.name = tree.Text(item);
            row.isFolder = true;
            row.item = item;
            const RecoveredFolder* folder = results.FolderOfItem(item);
            row.deleted = folder && folder->deleted;
            rows.push_back(std::move(row));
        }
        fs.NewRun();
        auto job = save(SaveSource::List, std::move(rows));
        if (!job->EndedStopped() && !fs.Full())
            Require(job->Session().Report().Files() >= input.files.size(), "a row without an outcome");
        checkKept();
    }
    // The tree road again into the same destination: what is there is
    // overwritten only when the answer says so.
    if (input.secondSave) {
        fs.NewRun();
        save(SaveSource::Tree, {});
        checkKept();
    }
    return 0;
}
