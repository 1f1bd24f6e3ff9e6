#include "fsrecovery/ntfs/deep_ntfs_assemble.h"

#include "fsrecovery/ntfs/mft_sweep.h"
#include "fsrecovery/ntfs/ntfs_data_runs.h"
#include "fsrecovery/ntfs/ntfs_file_name.h"
#include "fsrecovery/ntfs/ntfs_folder_listing.h"
#include "fsrecovery/ntfs/ntfs_record.h"
#include "fsrecovery/store/name_rules.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>
#include <vector>
#include <utility>
#include <vector>

namespace torvane {
namespace {

constexpr std::size_t kMaxScoredRecords = 65536;  // records a layout candidate is checked against
constexpr std::size_t kMaxCandidates = 32;

// The first cluster of the unnamed $DATA of a fixed-up record copy.
std::optional<std::uint64_t> FirstDataCluster(const std::vector<std::uint8_t>& record)
{
    NtfsBytes view(record.data(), record.size());
    std::optional<NtfsAttribute> data = FindNtfsAttribute(view, kNtfsAttrData);
    if (!data || !data->nonResident || data->firstVcn != 0)
        return std::nullopt;
    RunList runs = DecodeRunList(view, *data);
    if (runs.runs.empty() || runs.runs.front().sparse)
        return std::nullopt;
    return runs.runs.front().lcn;
}

std::uint64_t CountInPlace(const DeepNtfsTable& table, const MftRunTable& mft)
{
    const auto& rows = table.FileRecords();
    const std::size_t step = std::max<std::size_t>(1, rows.size() / kMaxScoredRecords);
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < rows.size(); i += step) {
        const DeepNtfsFileRecord& r = rows[i];
        if (r.hasNumber && mft.MftRecordToSector(r.number) == r.sector)
            ++n;
    }
    return n;
}

}  // namespace

bool AppendNumberedRecordExtents(std::vector<std::pair<std::uint32_t, std::uint64_t>> found, MftRunTable& mft)
{
    constexpr std::size_t kMaxExtents = 1024;
    const std::uint64_t from = mft.RecordCount();
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const auto& f) {
                                   return f.first < from || (!mft.Empty() && mft.SectorToMftRecord(f.second));
                               }),
                found.end());
    if (found.empty())
        return true;
    // The first record found of each number (in sweep order: the lowest sector).
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    found.erase(std::unique(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                found.end());
    MftRunTable grown = mft;
    const std::size_t before = grown.Count();
    std::uint64_t next = from;  // the first number the table does not reach yet
    for (std::size_t i = 0; i < found.size();) {
        const std::uint64_t first = found[i].first;
        const std::uint64_t sector = found[i].second;
        std::size_t j = i + 1;
        while (j < found.size() && found[j].second >= sector &&
               found[j].second - sector == (found[j].first - first) * kMftRecordSectors)
            ++j;
        const std::uint64_t last = found[j - 1].first;
        if (first > next && !grown.AppendMftExtent(0, (first - next) * kMftRecordSectors, true))
            return false;
        if (!grown.AppendMftExtent(sector, (last - first + 1) * kMftRecordSectors) ||
            grown.Count() - before > kMaxExtents)
            return false;
        next = last + 1;
        i = j;
    }
    mft = std::move(grown);
    return true;
}

namespace {

// AppendNumberedRecordExtents of every found record that holds its own number.
bool AppendRecordNumberExtents(const DeepNtfsTable& table, MftRunTable& mft)
{
    std::vector<std::pair<std::uint32_t, std::uint64_t>> found;  // number, sector
    for (const DeepNtfsFileRecord& r : table.FileRecords())
        if (r.hasNumber)
            found.emplace_back(r.number, r.sector);
    return AppendNumberedRecordExtents(std::move(found), mft);
}

// A table of where the found records lie, from their own numbers
// (AppendRecordNumberExtents from number 0). For a volume whose record 0 is
// lost everywhere: extension records (the later pieces of a fragmented file)
// are then reached by their number.
MftRunTable MftTableFromRecordNumbers(const DeepNtfsTable& table)
{
    MftRunTable mft;
    if (!AppendRecordNumberExtents(table, mft))
        return {};
    return mft;
}

}  // namespace

std::string DeepNtfsPlaceholderName(std::uint64_t n)
{
    char text[32];
    std::snprintf(text, sizeof text, "DIR%llu", static_cast<unsigned long long>(n));
    return text;
}

DeepNtfsLayout DeriveDeepNtfsLayout(const DeepNtfsTable& table, Device* device, std::uint64_t endSector,
                                    const DeepNtfsKnownGeometry& known, std::uint64_t partitionStart)
{
    DeepNtfsLayout layout;
    layout.mft = std::make_shared<MftRunTable>();
    NtfsVolume volume;
    volume.device = device;
    volume.endSector = endSector;

    if (known.fromBootSector && known.sectorsPerCluster != 0) {
        layout.cluster0 = known.cluster0;
        layout.sectorsPerCluster = known.sectorsPerCluster;
        volume.cluster0Sector = layout.cluster0;
        volume.sectorsPerCluster = layout.sectorsPerCluster;
        if (device && (known.mftStart != 0 || known.mftMirrStart != 0))
            *layout.mft = BuildMftRunTable(volume, known.mftStart, known.mftMirrStart);
        if (!layout.mft->Empty()) {
            // Records of an older, larger $MFT beyond this one's end (a
            // volume formatted again over an old one): reached by their own
            // numbers, so that their extension records are found.
            AppendRecordNumberExtents(table, *layout.mft);
            layout.recordsInPlace = CountInPlace(table, *layout.mft);
            return layout;
        }
        // The boot sector's $MFT and mirror are both unusable: the found
        // copies of record 0 may still say where the $MFT is.
    }

    layout.derived = !known.fromBootSector;
    // The cluster size most allocations were made in.
    std::uint32_t spc = known.sectorsPerCluster;
    if (spc == 0) {
        const auto& votes = table.ClusterShiftVotes();
        unsigned best = 3;  // 4 KiB clusters when nothing tells
        std::uint64_t bestVotes = 0;
        for (unsigned s = 0; s < votes.size(); ++s)
            if (votes[s] > bestVotes) {
                bestVotes = votes[s];
                best = s;
            }
        spc = 1u << best;
    }
    layout.sectorsPerCluster = spc;
    layout.cluster0 = known.fromBootSector ? known.cluster0 : partitionStart;

    // Candidates for cluster 0: the known or partition start, then where each
    // record 0 copy would put it as the $MFT's own first record or as the
    // mirror's.
    std::vector<std::uint64_t> candidates{layout.cluster0};
    std::vector<std::uint64_t> startClusters;
    for (const DeepNtfsRecordCopy& c : table.RecordZeroCopies())
        if (std::optional<std::uint64_t> lcn = FirstDataCluster(c.record))
            startClusters.push_back(*lcn);
    for (const DeepNtfsRecordCopy& c : table.RecordOneCopies())
        if (std::optional<std::uint64_t> lcn = FirstDataCluster(c.record))
            startClusters.push_back(*lcn);
    if (!known.fromBootSector)
        for (const DeepNtfsRecordCopy& c : table.RecordZeroCopies())
            for (std::uint64_t lcn : startClusters) {
                if (lcn > (c.sector / spc))
                    continue;
                const std::uint64_t c0 = c.sector - lcn * spc;
                if (std::find(candidates.begin(), candidates.end(), c0) == candidates.end() &&
                    candidates.size() < kMaxCandidates)
                    candidates.push_back(c0);
            }

    for (std::uint64_t c0 : candidates) {
        volume.cluster0Sector = c0;
        volume.sectorsPerCluster = spc;
        for (const DeepNtfsRecordCopy& c : table.RecordZeroCopies()) {
            if (!device)
                break;
            MftRunTable mft = BuildMftRunTable(volume, c.sector);
            if (mft.Empty())
                continue;
            const std::uint64_t score = CountInPlace(table, mft);
            if (score > layout.recordsInPlace || (layout.mft->Empty() && score > 0)) {
                layout.recordsInPlace = score;
                layout.cluster0 = c0;
                *layout.mft = std::move(mft);
            }
        }
    }
    if (layout.mft->Empty()) {
        *layout.mft = MftTableFromRecordNumbers(table);
    } else {
        AppendRecordNumberExtents(table, *layout.mft);  // as above
    }
    layout.recordsInPlace = CountInPlace(table, *layout.mft);
    return layout;
}

std::optional<std::uint32_t> DeepNtfsRecordNumber(const DeepNtfsFileRecord& row, const MftRunTable* mft)
{
    if (mft && !mft->Empty())
        if (std::optional<std::uint64_t> slot = mft->SectorToMftRecord(row.sector))
            if (*slot <= 0xFFFFFFFFull)
                return static_cast<std::uint32_t>(*slot);
    if (row.hasNumber)
        return row.number;
    return std::nullopt;
}

DeepNtfsAssembler::DeepNtfsAssembler(ScanResults& results, const DeepNtfsTable& table)
    : results_(results), table_(table)
{
}

void DeepNtfsAssembler::EnsureMiscFolder()
{
    if (results_.FolderCount() != 0)
        return;
    const TreeNodeId root = results_.EnsureRootItem();
    const TreeNodeId misc = results_.InsertRecoveredFolder(root, kMiscFolderName, kMiscFolderId, 0,
                                                           CurrentFatTimeWord(), kNtfsRootId, 0, 0, 0);
    results_.SetMiscFolderItem(misc);
    ++results_.FoundFolderCount;
    results_.Tree().RequestExpand(root);
}

void DeepNtfsAssembler::TakeNewRecords()
{
    auto lk = results_.Lock();
    const auto& rows = table_.FileRecords();
    const MftRunTable* mft = mft_.get();
    const TreeNodeId root = results_.EnsureRootItem();
    for (; taken_ < rows.size(); ++taken_) {
        const DeepNtfsFileRecord& row = rows[taken_];
        // An extension record's names and data belong to its base record.
        if (row.IsExtension() || !row.hasName)
            continue;
        const std::optional<std::uint32_t> number = DeepNtfsRecordNumber(row, mft);
        if (row.IsDirectory()) {
            if (row.name.empty() || row.name == "." || !number)
                continue;
            if (folders_.Find(*number) != nullptr)
                continue;
            folders_.Emplace(*number, 1);
            EnsureMiscFolder();
            const bool deleted = row.flags == 2;
            if (*number == kNtfsRootId)
                continue;
            if (row.parent == kNtfsRootId || row.parent == 0) {
                results_.InsertRecoveredFolder(root, row.name, *number, row.creationTime, 0, row.parent,
                                               deleted ? 1 : 0, 0, 0);
            } else {
                PendingDirectory p;
                p.sector = row.sector;
                p.self = *number;
                p.parent = row.parent;
                p.date = row.creationTime;
                p.deleted = deleted;
                results_.AddPendingRow(p, row.name);
            }
            ++results_.FoundFolderCount;
            continue;
        }
        if (number) {
            if (files_.Find(*number) != nullptr)
                continue;
            files_.Emplace(*number, row.sequence);
        }
        AddFoundFile(row.name, number, row.parent, row.sector, row.size, row.creationTime, !row.InUse());
    }
}

void DeepNtfsAssembler::AddFoundFile(const std::string& name, std::optional<std::uint32_t> number,
                                     std::uint64_t parent, std::uint64_t sector, std::uint64_t size,
                                     std::uint64_t stamp, bool deleted)
{
    std::string cleaned = CleanNtfsFileName(name);
    if (cleaned.empty() && number)
        cleaned = NtfsUnnamedFileName(*number);
    FoundEntry entry;
    entry.parentId = parent;
    entry.ownId = sector;
    entry.size = size;   // 0: completed from the record when saved or counted
    entry.stamp = stamp;
    entry.SetDeleted(deleted);
    results_.FoundEntries().push_back(entry, cleaned);
    ++results_.FoundFileCount;
}

void DeepNtfsAssembler::TakeNamesFromExtensionRecords()
{
    // A file with many attributes (a large, fragmented one) may keep its
    // $FILE_NAME in an extension record only: its base record, which holds
    // the data, gave no entry for want of a name, and its folder's index may
    // be resident in the folder's record, which the sweep does not read. The
    // extension record names the base record: the entry is the base
    // record's, under the extension's name.
    auto lk = results_.Lock();
    const auto& rows = table_.FileRecords();
    const MftRunTable* mft = mft_.get();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DeepNtfsFileRecord& ext = rows[i];
        if (!ext.IsExtension() || !ext.hasName || ext.name.empty())
            continue;
        const std::uint64_t baseNumber = MftReferenceRecord(ext.baseReference);
        if (baseNumber > 0xFFFFFFFFull || files_.Find(static_cast<std::uint32_t>(baseNumber)) != nullptr)
            continue;
        const std::int64_t at = table_.FirstRowOfNumber(static_cast<std::uint32_t>(baseNumber));
        if (at < 0)
            continue;
        const DeepNtfsFileRecord& base = rows[static_cast<std::size_t>(at)];
        const std::uint16_t sequence = MftReferenceSequence(ext.baseReference);
        if (base.hasName || base.IsDirectory() || (sequence != 0 && sequence != base.sequence) ||
            DeepNtfsRecordNumber(base, mft) != std::optional<std::uint32_t>(static_cast<std::uint32_t>(baseNumber)))
            continue;
        files_.Emplace(static_cast<std::uint32_t>(baseNumber), base.sequence);
        AddFoundFile(ext.name, static_cast<std::uint32_t>(baseNumber), ext.parent, base.sector, base.size,
                     ext.creationTime, !base.InUse());
    }
}

void DeepNtfsAssembler::TakeRecordsWithoutName()
{
    // A file whose names all lived in extension records that are lost
    // (zeroed, unreadable, reused) while its base record, with its data and
    // its list, is intact: unless an index entry gave it, it is listed under a
    // name made from its number, in "KZU_Miscellaneous".
    auto lk = results_.Lock();
    const auto& rows = table_.FileRecords();
    const MftRunTable* mft = mft_.get();
    std::optional<std::unordered_set<std::uint64_t>> fromIndex;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DeepNtfsFileRecord& row = rows[i];
        if (row.IsExtension() || row.hasName || !row.hasAttributeList || row.IsDirectory())
            continue;
        const std::optional<std::uint32_t> number = DeepNtfsRecordNumber(row, mft);
        if (!number || files_.Find(*number) != nullptr)
            continue;
        if (!fromIndex) {
            fromIndex.emplace();
            for (const FoundEntry& e : std::as_const(results_).FoundEntries())
                if (e.FromIndex())
                    fromIndex->insert(MftReferenceRecord(e.ownId));
        }
        if (fromIndex->count(*number) != 0)
            continue;
        files_.Emplace(*number, row.sequence);
        AddFoundFile("", number, kMiscFolderId, row.sector, row.size, 0, !row.InUse());   // named by its number
    }
}

void DeepNtfsAssembler::InterimPass(const StopTest& stop)
{
    TakeNewRecords();
    ArrangeLostDirectories(results_, false, nullptr, true, stop);
}

bool DeepNtfsAssembler::NamesDeletedRecordsFile(const DeepNtfsIndexEntry& e, std::uint32_t number) const
{
    const std::int64_t at = table_.FirstRowOfNumber(number);
    if (at < 0)
        return false;
    const DeepNtfsFileRecord& row = table_.FileRecords()[static_cast<std::size_t>(at)];
    // Freeing a record gives it the next sequence number (0 is never used).
    std::uint16_t next = static_cast<std::uint16_t>(MftReferenceSequence(e.reference) + 1);
    if (next == 0)
        next = 1;
    return (row.flags & 1) == 0 && row.sequence == next && row.hasName && row.name == e.name &&
           row.parent == e.parent && DeepNtfsRecordNumber(row, mft_.get()) == std::optional<std::uint32_t>(number);
}

void DeepNtfsAssembler::TakeIndexEntries(std::uint64_t sizeLimit)
{
    auto lk = results_.Lock();
    std::optional<std::uint32_t> previousFolder;
    for (const DeepNtfsIndexEntry& e : table_.IndexEntries()) {
        const std::uint32_t number = static_cast<std::uint32_t>(MftReferenceRecord(e.reference));
        if (e.directory) {
            const bool repeat = previousFolder && *previousFolder == number;
            previousFolder = number;
            if (repeat || e.name == "." || results_.IndexedFolders().Contains(number) ||
                folders_.Find(number) != nullptr)
                continue;
            if (!e.name.empty() && !IsPlausibleIndexEntryName(e.name))
                continue;
            folders_.Emplace(number, 1);
            EnsureMiscFolder();
            PendingDirectory p;
            p.sector = e.indexSector;
            p.self = number;
            p.parent = e.parent;
            p.date = e.creationTime;
            results_.AddPendingRow(p, e.name.empty() ? DeepNtfsPlaceholderName(++namelessDirs_) : e.name);
            ++results_.FoundFolderCount;
            continue;
        }
        if (e.name == "." || e.name.find('~') != std::string::npos || !IsPlausibleIndexEntryName(e.name))
            continue;
        if (sizeLimit != 0 && e.size >= sizeLimit)
            continue;
        // The file's own record was found: it gave the entry already; also
        // when the entry is one its deletion left behind. A record found
        // with another sequence number was freed and taken again since: the
        // file the entry names is deleted.
        const std::uint16_t* seq = files_.Find(number);
        if (seq)
            if (*seq == MftReferenceSequence(e.reference) || MftReferenceSequence(e.reference) == 0 ||
                NamesDeletedRecordsFile(e, number))
                continue;
        const std::string cleaned = CleanNtfsFileName(e.name);
        if (cleaned.empty())
            continue;
        FoundEntry entry;
        entry.parentId = e.parent;
        entry.ownId = e.reference;
        entry.size = e.size;
        entry.stamp = e.creationTime;
        entry.SetFromIndex(true);
        entry.SetDeleted(seq != nullptr);
        results_.FoundEntries().push_back(entry, cleaned);
    }
}

void DeepNtfsAssembler::AddMissingParentFolders()
{
    auto lk = results_.Lock();
    results_.SortFoundEntries();
    std::unordered_set<std::uint64_t> pending;
    for (const PendingDirectory& row : results_.PendingDirectories().Rows())
        if (!row.placed)
            pending.insert(row.self);
    std::optional<std::uint64_t> last;
    for (const FoundEntry& e : std::as_const(results_).FoundEntries()) {
        if (last && *last == e.parentId)
            continue;
        last = e.parentId;
        if (e.parentId == kNtfsRootId || e.parentId == kMiscFolderId ||
            results_.IndexedFolders().Contains(e.parentId) || pending.count(e.parentId) != 0)
            continue;
        PendingDirectory p;
        p.self = e.parentId;
        p.parent = kMiscFolderId;
        results_.AddPendingRow(p, DeepNtfsPlaceholderName(++namelessDirs_));
        pending.insert(e.parentId);
        ++results_.FoundFolderCount;
    }
}

void DeepNtfsAssembler::Finish(const NtfsVolume& volume, std::uint64_t sizeLimit, ScanSink* sink)
{
    {
        // Room for the records not taken yet, made once: the stores do not
        // grow through one fresh table after another.
        auto lk = results_.Lock();
        const auto& rows = table_.FileRecords();
        std::size_t files = 0, folders = 0;
        for (std::size_t i = taken_; i < rows.size(); ++i)
            ++(rows[i].IsDirectory() ? folders : files);
        results_.FoundEntries().reserve(results_.FoundEntries().size() + files);
        results_.PendingDirectories().Reserve(results_.PendingDirectories().Count() + folders);
    }
    TakeNewRecords();
    TakeNamesFromExtensionRecords();
    {
        auto lk = results_.Lock();
        results_.SortFoundEntries();
        if (!table_.FileRecords().empty() || !table_.IndexEntries().empty())
            EnsureMiscFolder();
    }
    results_.PurgePlacedPendingDirectories(sink);
    if (sink)
        sink->StepText(kDeepNtfsStep2Of6Text);
    TakeIndexEntries(sizeLimit);
    TakeRecordsWithoutName();
    if (volume.device != nullptr) {
        // Files whose record does not hold their size (the $DATA lives in
        // extension records) are completed from the record: picked under the
        // results' lock, read without it (the window takes it to show what
        // was found), written back under it. Only this thread changes the
        // store meanwhile.
        std::vector<std::pair<std::size_t, FoundEntry>> incomplete;
        {
            auto lk = results_.Lock();
            const FoundEntryStore& entries = std::as_const(results_).FoundEntries();
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (entries[i].size == 0 && !entries[i].FromIndex())
                    incomplete.emplace_back(i, entries[i]);
        }
        std::vector<NtfsEntryCompletion> completions;
        completions.reserve(incomplete.size());
        for (const auto& [i, entry] : incomplete)
            completions.push_back(ReadNtfsEntryCompletion(entry, volume, mft_.get()));
        auto lk = results_.Lock();
        FoundEntryStore& entries = results_.FoundEntries();
        for (std::size_t k = 0; k < completions.size(); ++k)
            ApplyNtfsEntryCompletion(entries, incomplete[k].first, completions[k]);
    }
    results_.SortFoundEntries();
    results_.SortPendingDirectories();
    if (sink)
        sink->StepText(kDeepNtfsStep3Of6Text);
    ArrangeLostDirectories(results_, true, sink, false, {}, [this] { AddMissingParentFolders(); });
    FileOrphanedNtfsEntries(results_);
    {
        auto lk = results_.Lock();
        results_.FoundFileCount = results_.FoundEntries().size();
    }
    if (sink)
        sink->StepText("");
}

}  // namespace torvane
