/*
 * Converts a search session's results into a scan log document and converts a loaded document back
 * into results. For saving, ScanLogSourceFactsOf records where the scan read, and
 * MakeScanLogDocument copies the partition, the geometry, the tree and the file rows while holding
 * the results lock; ScanLogFoundEntryRows can instead hand the writer the rows one at a time. For
 * loading, ScanLogPartitionOf rebuilds the partition, and ScanLogResultsInsertion works in a fixed
 * order: InsertTree empties the results and places the folders, then AddFile takes the rows, then
 * Finish stores the counts and ends the loading state. Row layout is left to the file system's
 * module when it has the matching hook; otherwise a generic seven-text layout is used.
 */
#include "fsrecovery/scan_log_session.h"

#include "base/text_routines.h"
#include "disk/fs_kind.h"
#include "fsrecovery/fs_module_table.h"
#include "fsrecovery/store/name_rules.h"
#include "platform/device_registry.h"
#include "results/tree_item_walk.h"

#include <array>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace torvane {
namespace {

// The number after the last "|" of an identity text, or -1.
int IdentityNumber(const std::string& identity)
{
    // rfind takes the last bar, so a "model||capacity||sectors||2" identity yields 2.
    const std::size_t bar = identity.rfind('|');
    if (bar == std::string::npos)
        return -1;
    // The tail is trimmed first, so "| 12 " gives 12. More than three digits, any non-digit, or an
    // empty tail gives -1, which keeps std::stoi far from overflow.
    const std::string tail = TrimWhite(identity.substr(bar + 1));
    if (tail.empty() || tail.find_first_not_of("0123456789") != std::string::npos || tail.size() > 3)
        return -1;
    return std::stoi(tail);
}

// This is a field-for-field copy and must stay the mirror of VolumeGeometryOf, so that a geometry
// survives a save and a load unchanged. A field added to one must be added to the other.
ScanLogGeometry LogGeometryOf(const VolumeGeometry& g)
{
    ScanLogGeometry l;
    l.sectorsPerFat = g.SectorsPerFat;
    l.sectorsPerCluster = g.SectorsPerCluster;
    l.rootSectors = g.RootSectors;
    l.rootStart = g.RootStart;
    l.reservedSectors = g.ReservedSectors;
    l.cluster0Start = g.Cluster0Start;
    l.firstFatStart = g.FirstFatStart;
    l.secondFatStart = g.SecondFatStart;
    l.mftStart = g.MftStart;
    l.mftMirrStart = g.MftMirrStart;
    l.fileRecordSectors = g.FileRecordSectors;
    l.indexRecordSectors = g.IndexRecordSectors;
    return l;
}

VolumeGeometry VolumeGeometryOf(const ScanLogGeometry& l)
{
    VolumeGeometry g;
    g.SectorsPerFat = l.sectorsPerFat;
    g.SectorsPerCluster = l.sectorsPerCluster;
    g.RootSectors = l.rootSectors;
    g.RootStart = l.rootStart;
    g.ReservedSectors = l.reservedSectors;
    g.Cluster0Start = l.cluster0Start;
    g.FirstFatStart = l.firstFatStart;
    g.SecondFatStart = l.secondFatStart;
    g.MftStart = l.mftStart;
    g.MftMirrStart = l.mftMirrStart;
    g.FileRecordSectors = l.fileRecordSectors;
    g.IndexRecordSectors = l.indexRecordSectors;
    return g;
}

// fsKey is always copied, but InsertTree passes it on only for a Deep load.
ScanLogFolderRecord RecordOf(const RecoveredFolder& f)
{
    ScanLogFolderRecord r;
    r.name = f.name;
    r.ownId = f.selfId;
    r.parentId = f.parentId;
    r.date = f.date;
    r.time = f.time;
    r.deleted = f.deleted;
    r.fsKey = f.fsKey;
    r.fileCount = f.fileCount;
    return r;
}

// The caller holds the results lock. Preorder visits a parent before its children, so
// depth[parent] is already set when a child reads it. An item with no folder record is written
// without one, and a load then gives it a default record.
std::vector<ScanLogTreeItem> TreeItemsOf(ScanResults& results)
{
    std::vector<ScanLogTreeItem> items;
    const TreeModel& tree = results.Tree();
    std::unordered_map<TreeNodeId, std::size_t> depth;
    for (TreeNodeId n = GetNextTreeItemPreorder(tree, kNoTreeNode); n != kNoTreeNode;
         n = GetNextTreeItemPreorder(tree, n)) {
        const TreeNodeId parent = tree.Parent(n);
        // For example, the root gets 0, a folder under it gets 1, and that folder's child gets 2.
        const std::size_t d = parent == kNoTreeNode ? 0 : depth[parent] + 1;
        depth[n] = d;
        ScanLogTreeItem item;
        item.depth = d;
        item.text = tree.Text(n);
        if (items.empty()) {
            // The first item is the root: its record is always the root record.
            item.record = MakeScanLogRootRecord();
        } else if (const RecoveredFolder* f = results.FolderOfItem(n)) {
            item.record = RecordOf(*f);
        }
        items.push_back(std::move(item));
    }
    return items;
}

// The index of a match becomes tm_mon, so "JAN" gives 0. The compare is case-sensitive.
constexpr std::array<const char*, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Reads exactly n digits starting at `at`, most significant first, so "07" gives 7. It fails past
// the end or at any non-digit, and `value` may then hold a partial number.
bool Digits(std::string_view text, std::size_t at, std::size_t n, int& value)
{
    if (at + n > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "DD-MON-YYYY" at the start of `text`.
bool ParseDateText(std::string_view text, std::tm& tm)
{
    int day = 0, year = 0;
    // Expected layout: day at 0–1, '-' at 2, month at 3–5, '-' at 6, year at 7–10.
    if (text.size() < 11 || !Digits(text, 0, 2, day) || text[2] != '-' || text[6] != '-' || !Digits(text, 7, 4, year))
        return false;
    for (std::size_t m = 0; m < kMonths.size(); ++m) {
        if (text.substr(3, 3) == kMonths[m]) {
            tm.tm_mday = day;
            tm.tm_mon = static_cast<int>(m);
            tm.tm_year = year - 1900;
            // The day is checked only against 1–31, whatever the month; mktime in Time normalises
            // the rest.
            return day >= 1 && day <= 31;
        }
    }
    return false;
}

// "HH:MM:SS" right after the 11 characters of the date.
bool ParseTimeText(std::string_view text, std::tm& tm)
{
    int h = 0, m = 0, s = 0;
    // Hour at 11–12, minute at 14–15 and second at 17–18, with colons at 13 and 16. The character
    // at 10 is not read. A second of 60 is accepted.
    if (text.size() < 19 || !Digits(text, 11, 2, h) || text[13] != ':' || !Digits(text, 14, 2, m) ||
        text[16] != ':' || !Digits(text, 17, 2, s) || h > 23 || m > 59 || s > 60)
        return false;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    return true;
}

}  // namespace

ScanLogSourceFacts ScanLogSourceFactsOf(const CurrentPartition& partition,
                                        const std::vector<std::string>& diskIdentities, std::string description)
{
    ScanLogSourceFacts f;
    const PartitionDescriptor& d = partition.Descriptor;
    // An empty kind is recorded as a partition.
    f.sourceKind = partition.SelectedSourceKind.empty() ? std::string("part") : partition.SelectedSourceKind;
    const int disk = ParsePhysicalDriveNumber(partition.DevicePath);
    // A volume kind read through a disk path was read through its disk.
    f.throughDisk = disk >= 0 || ParseVolumeLetter(partition.DevicePath) == 0;
    // The number comes from the device path when the path names a physical drive, and from the
    // descriptor otherwise. It is narrowed to 16 bits.
    f.diskNumber = static_cast<std::uint16_t>(disk >= 0 ? disk : d.DiskNumber);
    f.diskIdentity = d.DiskIdentity;
    // The first attached identity whose trailing number equals the disk number replaces the
    // descriptor's identity. For disk 1 with identities ending "||0" and "||1", the second is
    // taken. With no match, the descriptor's identity stays.
    for (const std::string& identity : diskIdentities) {
        if (IdentityNumber(identity) == f.diskNumber) {
            f.diskIdentity = identity;
            break;
        }
    }
    f.driveDescription = d.DiskModelText;
    if (f.driveDescription.empty())
        f.driveDescription = f.diskIdentity.substr(0, f.diskIdentity.find("||"));
    f.volumePath = partition.DevicePath;
    // The volume's size is taken from the descriptor's ItemEnd.
    f.volumeSectors = d.ItemEnd;
    f.description = std::move(description);
    f.selectedVolumeStart = partition.VolumeExtent.StartSector;
    return f;
}

// A module that supplies logRowOfEntry decides the whole row. Otherwise the row is parent id, own
// id, name, size, the decimal stamp, "1" for an index entry, and "".
ScanLogFileRow ScanLogRowOfEntry(const FoundEntry& e, const std::string& fsName, std::time_t scanTime)
{
    if (const FsModule* module = FindFsModule(FsKindFromText(fsName)); module && module->logRowOfEntry)
        return module->logRowOfEntry(e, scanTime);
    return MakeScanLogFileRow(e.parentId, e.ownId, e.Name(), e.size, std::to_string(e.stamp), e.FromIndex() ? "1" : "",
                              "");
}

// Ids and size always come from the generic accessors. The name is not set here, because
// FoundEntryStore::push_back takes it from row[1].
FoundEntry EntryOfScanLogRow(const ScanLogFileRow& row, const std::string& fsName, std::uint32_t exfatRoot,
                             bool folderAtCluster5)
{
    FoundEntry e;
    e.parentId = ScanLogFileRowParentId(row);
    e.ownId = ScanLogFileRowOwnId(row);
    e.size = ScanLogFileRowSize(row);
    if (const FsModule* module = FindFsModule(FsKindFromText(fsName)); module && module->readLogRow) {
        module->readLogRow(row, ScanLogRowRules{exfatRoot, folderAtCluster5}, e);
    } else {
        // Fallback layout: text 4 is the stamp, text 5 is the index flag, and text 7 is the
        // deleted mark.
        e.stamp = ParseDecimalU64(row[3]);
        e.SetFromIndex(TrimWhite(row[4]) == "1");
        e.SetDeleted(TrimWhite(row[6]) == kScanLogNtfsDeletedMark);
    }
    return e;
}

void ExfatScanTimeOfRows::See(const ScanLogFileRow& row)
{
    // Once both the day and the clock are known, later rows are ignored.
    if (haveDay_ && haveClock_)
        return;
    // A row whose date word (text 5) is "0" carries the scan day in text 4. If that text does not
    // parse, haveDay_ stays false, so a later row can still supply the day.
    if (!haveDay_ && TrimWhite(row[4]) == "0")
        haveDay_ = ParseDateText(row[3], day_);
    // A time word of 0 (also a deleted file's, marked 65536) shows the clock.
    if (!haveClock_ && (TrimWhite(row[6]) == "0" || TrimWhite(row[6]) == "65536"))
        haveClock_ = ParseTimeText(row[3], clock_);
}

std::time_t ExfatScanTimeOfRows::Time() const
{
    // Without a day the time is unknown (0). Without a clock, noon is used.
    if (!haveDay_)
        return 0;
    std::tm day = day_;
    day.tm_hour = haveClock_ ? clock_.tm_hour : 12;
    day.tm_min = haveClock_ ? clock_.tm_min : 0;
    day.tm_sec = haveClock_ ? clock_.tm_sec : 0;
    // -1 lets mktime decide on daylight saving. A failed mktime also gives 0, so callers can treat
    // 0 as "no time".
    day.tm_isdst = -1;
    const std::time_t t = std::mktime(&day);
    return t == static_cast<std::time_t>(-1) ? 0 : t;
}

std::time_t ScanTimeOfExfatRows(const std::vector<ScanLogFileRow>& rows)
{
    ExfatScanTimeOfRows time;
    for (const ScanLogFileRow& row : rows)
        time.See(row);
    return time.Time();
}

// The scan time is read once here and used for every row this object produces.
ScanLogFoundEntryRows::ScanLogFoundEntryRows(ScanResults& results, std::string fsName)
    : results_(results), fsName_(std::move(fsName)), scanTime_(results.ScanTime())
{
}

std::uint64_t ScanLogFoundEntryRows::Count() const
{
    // The lock is taken on each call, so the writer never holds it across rows.
    auto lock = results_.Lock();
    return std::as_const(results_).FoundEntries().size();
}

void ScanLogFoundEntryRows::Row(std::uint64_t i, ScanLogFileRow& row) const
{
    auto lock = results_.Lock();
    const FoundEntryStore& entries = std::as_const(results_).FoundEntries();
    // An index past the end gives an empty row instead of touching the store.
    row = i < entries.size() ? ScanLogRowOfEntry(entries[static_cast<std::size_t>(i)], fsName_, scanTime_)
                             : ScanLogFileRow{};
}

ScanLogDocument MakeScanLogDocument(ScanResults& results, const CurrentPartition& partition, RecoveryMode mode,
                                    const ScanLogSourceFacts& facts, const ScanLogDeepTables* deep, bool withFiles)
{
    ScanLogDocument doc;
    const PartitionDescriptor& d = partition.Descriptor;
    doc.header.sourceKind = facts.sourceKind;
    doc.header.driveDescription = facts.driveDescription;
    doc.header.mode = mode == RecoveryMode::Deep ? kScanLogDeepMode : kScanLogBasicMode;

    // The source kind, the mode and throughDisk choose between recording a volume path with its
    // size and recording a disk identity with its number.
    const ScanLogSourceForm form = ChooseScanLogSourceForm(facts.sourceKind, doc.header.mode, facts.throughDisk);
    doc.source = form == ScanLogSourceForm::Logical
                     ? MakeLogicalScanLogSource(facts.volumePath, facts.volumeSectors)
                     : MakePhysicalScanLogSource(facts.diskIdentity, facts.diskNumber);

    ScanLogPartition& p = doc.partition;
    p.diskNumber = d.DiskNumber;
    p.partitionIndex = d.PartitionNumber;
    p.fsType = d.FsType;
    // The descriptor's own mode text wins; only when it is empty is a text chosen from the mode.
    p.searchMode = !d.ModeText.empty() ? d.ModeText : mode == RecoveryMode::Deep ? "Deep Search" : "Basic Search";
    p.rangeStart = d.StartSector;
    p.rangeEnd = d.EndSector;
    p.itemStart = d.ItemStart;
    p.itemEnd = d.ItemEnd;
    p.byteLimit = d.EndByte;
    doc.geometry = LogGeometryOf(partition.Geometry);
    doc.descriptorGeometry = LogGeometryOf(d.GeometryCopy());
    // The kind's text; a loaded log's own text where it named no kind.
    doc.fsName = d.Kind != FsKind::Unknown ? std::string(FsKindText(d.Kind)) : partition.LoggedFsName;

    // The Deep tables are written only when a Deep source is given and the document's layout has
    // that section; the extents below follow the same rule.
    if (deep && HasFileSystemRows(doc))
        doc.fileSystemRows = deep->FileSystemRows();

    {
        // The folder count, the tree and the file rows are read under one lock, so they describe
        // the same moment.
        auto lock = results.Lock();
        doc.folderCount = results.FolderCount();
        doc.tree = TreeItemsOf(results);
        // With withFiles false, the table stays empty and the writer pulls rows from
        // ScanLogFoundEntryRows.
        if (withFiles && HasFileTable(doc)) {
            const std::time_t scanTime = results.ScanTime();
            const FoundEntryStore& entries = std::as_const(results).FoundEntries();
            doc.files.reserve(entries.size());
            for (const FoundEntry& e : entries)
                doc.files.push_back(ScanLogRowOfEntry(e, doc.fsName, scanTime));
        }
    }
    doc.sortedFlag = 1;
    if (deep && HasExtentRows(doc))
        doc.extents = deep->ExtentRows();

    doc.trailer.sourceDescription = facts.description;
    doc.trailer.selectedVolumeStart = facts.selectedVolumeStart;
    return doc;
}

// Reverses the partition part of MakeScanLogDocument; the device is left unset. LoggedFsName is
// set only for a name that maps to no kind, so a re-save writes that name back and
// MakeLoadedVolume builds no volume.
CurrentPartition ScanLogPartitionOf(const ScanLogDocument& doc)
{
    CurrentPartition part;
    PartitionDescriptor& d = part.Descriptor;
    const ScanLogPartition& p = doc.partition;
    d.DiskNumber = p.diskNumber;
    d.PartitionNumber = p.partitionIndex;
    d.FsType = p.fsType;
    d.ModeText = p.searchMode;
    d.StartSector = p.rangeStart;
    d.EndSector = p.rangeEnd;
    d.ItemStart = p.itemStart;
    d.ItemEnd = p.itemEnd;
    d.EndByte = p.byteLimit;
    part.Geometry = VolumeGeometryOf(doc.geometry);
    d.CopyGeometry(VolumeGeometryOf(doc.descriptorGeometry), true);
    d.Kind = FsKindFromText(doc.fsName);
    if (d.Kind == FsKind::Unknown)
        part.LoggedFsName = doc.fsName;
    d.DiskModelText = doc.header.driveDescription;
    part.SelectedSourceKind = doc.header.sourceKind;
    part.ScanStartFsName = p.fsType;
    part.RecoveryMode = RecoveryModeOfNumber(static_cast<int>(doc.header.mode));
    part.VolumeExtent.StartSector = doc.trailer.selectedVolumeStart;
    return part;
}

// An empty file-system name falls back to the partition's type. exfatRoot_ is the geometry's root
// start, which EntryOfScanLogRow uses to file root rows.
ScanLogResultsInsertion::ScanLogResultsInsertion(const ScanLogDocument& doc, ScanResults& results, RecoveryMode mode,
                                                 std::function<bool()> stop,
                                                 std::function<void(std::uint64_t)> progress)
    : results_(results),
      mode_(mode),
      stop_(std::move(stop)),
      progress_(std::move(progress)),
      fsName_(!doc.fsName.empty() ? doc.fsName : doc.partition.fsType),
      kind_(FsKindFromText(fsName_)),
      fileTable_(HasFileTable(doc)),
      exfat_(kind_ == FsKind::Exfat),
      exfatRoot_(doc.geometry.rootStart)
{
}

void ScanLogResultsInsertion::InsertTree(const ScanLogDocument& doc)
{
    const bool deep = mode_ == RecoveryMode::Deep;
    // Decided before the results are reset, from the kind and the load mode.
    const bool scanCountedMisc = ScanCountsMiscFolder(kind_, deep ? RecoveryMode::Deep : RecoveryMode::Basic);
    {
        // The reset and the new mode, kind, counts and flags are applied under one lock. The
        // loading flag stays set until Finish.
        auto lock = results_.Lock();
        results_.ForgetResults();
        results_.SetRecoveryMode(deep ? RecoveryMode::Deep : RecoveryMode::Basic);
        results_.SetFsKind(kind_);
        results_.SetFileSystemCount(doc.fileSystemRows.size());
        // The names are the log's: no scan-time renaming of clashing names.
        results_.SetLogLoadedFlag(true);
        results_.SetLogLoading(true);
    }
    // Called after the lock is released, and it reads the kind that was just set.
    results_.SetFolderFiling(FolderFilingOf(results_.Kind()));

    // The tree: the first item is the root; every later item goes under the
    // item its indentation names. A parent that could not be inserted (a
    // refused name) hands its children to the root.
    const std::vector<std::size_t> parents = ScanLogTreeParents(doc.tree);
    // Node ids are kept by tree index, so a child finds its parent's node through parents[i].
    std::vector<TreeNodeId> items(doc.tree.size(), kNoTreeNode);
    const TreeNodeId root = results_.EnsureRootItem();
    if (!items.empty())
        items[0] = root;
    // A stop leaves the later items as kNoTreeNode, and the loop ends.
    for (std::size_t i = 1; i < doc.tree.size(); ++i) {
        if (stop_ && stop_())
            break;
        const ScanLogTreeItem& item = doc.tree[i];
        const ScanLogFolderRecord record = item.record.value_or(ScanLogFolderRecord{});
        const TreeNodeId parent = parents[i] == kNoScanLogParent ? root : items[parents[i]];
        // The lock is taken per item, so readers can get in between insertions.
        auto lock = results_.Lock();
        const TreeNodeId inserted =
            results_.InsertRecoveredFolder(parent, record.name, record.ownId, record.date, record.time,
                                           record.parentId, record.deleted, deep ? record.fsKey : 0, record.fileCount);
        items[i] = inserted;
        if (RecoveredFolder* f = results_.FolderOfItem(inserted)) {
            f->fileCount = record.fileCount;
            // The miscellaneous folder is counted where the scan counts it:
            // the NTFS scans and the Basic FAT scan count it with the folders
            // they found, the exFAT and Deep FAT scans do not.
            if (record.ownId != kMiscFolderId || scanCountedMisc)
                ++count_.folders;
        }
        // Progress is reported for every item. done_ continues counting through the rows in
        // AddFile.
        if (progress_)
            progress_(++done_);
    }

    // Older logs filed the exFAT root's files under 0 or 5, newer ones under
    // the root's cluster; 5 is a folder of its own when the log holds one
    // there (the first folder of a card whose root is at 4).
    for (std::size_t i = 1; i < doc.tree.size() && !folderAtCluster5_; ++i)
        folderAtCluster5_ = doc.tree[i].record && doc.tree[i].record->ownId == kExfatUnknownRootId;
}

void ScanLogResultsInsertion::ReserveFiles(std::uint64_t rows)
{
    auto lock = results_.Lock();
    FoundEntryStore& entries = results_.FoundEntries();
    // Room is added to what the store already holds.
    entries.reserve(entries.size() + static_cast<std::size_t>(rows));
}

void ScanLogResultsInsertion::AddFile(const ScanLogFileRow& row)
{
    // A row skipped after a stop is neither stored nor counted.
    if (stop_ && stop_())
        return;
    {
        auto lock = results_.Lock();
        results_.FoundEntries().push_back(EntryOfScanLogRow(row, fsName_, exfatRoot_, folderAtCluster5_), row[1]);
    }
    ++count_.files;
    if (exfat_)
        scanTime_.See(row);
    // Rows report progress only at every 1000th step of done_, which also counts the tree items:
    // with 10 items, the report comes at row 990.
    if (progress_ && ++done_ % 1000 == 0)
        progress_(done_);
}

ScanLogInsertCount ScanLogResultsInsertion::Finish()
{
    auto lock = results_.Lock();
    // The scan time is replaced only for an exFAT log with a file table, and only when some row
    // gave a time.
    if (exfat_ && fileTable_)
        if (const std::time_t t = scanTime_.Time())
            results_.SetScanTime(t);
    results_.SetLogLoading(false);
    results_.FoundFolderCount = count_.folders;
    results_.FoundFileCount = count_.files;
    return count_;
}

// Runs the insertion steps in their required order over a whole document. The stop is also tested
// here, so the loop over rows ends instead of passing each remaining row to AddFile.
ScanLogInsertCount InsertScanLogResults(const ScanLogDocument& doc, ScanResults& results, RecoveryMode mode,
                                        const std::function<bool()>& stop,
                                        const std::function<void(std::uint64_t)>& progress)
{
    ScanLogResultsInsertion insertion(doc, results, mode, stop, progress);
    insertion.InsertTree(doc);
    // The file table, in the log's order (the store sorts it by folder once).
    if (HasFileTable(doc)) {
        insertion.ReserveFiles(doc.files.size());
        for (const ScanLogFileRow& row : doc.files) {
            if (stop && stop())
                break;
            insertion.AddFile(row);
        }
    }
    return insertion.Finish();
}

std::shared_ptr<FileSystemVolume> MakeLoadedVolume(const CurrentPartition& partition)
{
    if (!partition.Device)
        return nullptr;
    // A log whose file-system name names no kind has no volume to read;
    // one that names none at all is read as its listed type.
    const FsKind kind = partition.LoggedFsName.empty() ? partition.Descriptor.VolumeKind() : FsKind::Unknown;
    // Null when no module is found or the module has no loadedVolume hook.
    const FsModule* module = FindFsModule(kind);
    return module && module->loadedVolume ? module->loadedVolume(partition) : nullptr;
}

}  // namespace torvane
