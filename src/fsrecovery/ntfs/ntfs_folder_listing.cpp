/*
 * Builds the file list of one folder from the found-entry store in three phases: under the
 * results' lock it copies the folder's entries, then without the lock it reads the FILE records,
 * and under the lock again it writes results back. A write-back happens only where the entry at
 * the copied index still has the same parentId and ownId. ReadEntryRecord decides how an entry's
 * id reaches its record, and both ReadNtfsEntryCompletion and ReadNtfsEntryDeleted build on it.
 * ApplyNtfsEntryCompletion is the one place that writes a completion into the store.
 * LearnNtfsDeletedMarks follows the same copy, read, write-back pattern for the deleted marks.
 */
#include "fsrecovery/ntfs/ntfs_folder_listing.h"

#include "fsrecovery/ntfs/ntfs_file_name.h"
#include "fsrecovery/ntfs/ntfs_file_reader.h"
#include "fsrecovery/ntfs/ntfs_record.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>
#include <utility>

namespace torvane {
namespace {

// Strips only spaces and tabs, from both ends; empty or all-blank input gives "", which callers
// treat as having no name. Example: "  a b\t" gives a=2 and b=4, so substr(2, 3) is "a b".
std::string Trim(std::string_view s)
{
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string_view::npos)
        return {};
    const std::size_t b = s.find_last_not_of(" \t");
    return std::string(s.substr(a, b - a + 1));
}

// Reads the FILE record an entry points to: its own id is the record's first
// sector, or for an entry taken from an index record a file reference
// (resolved through the run table, with the generation it names).
MftRecordRead ReadEntryRecord(const FoundEntry& entry, const NtfsVolume& volume, const MftRunTable* mft,
                              std::uint8_t* record, std::uint16_t& wantSequence)
{
    // 0 means no generation to check, and callers compare sequences only when it is nonzero; a
    // reference whose own sequence is 0 is therefore never checked.
    wantSequence = 0;
    if (entry.FromIndex()) {
        if (mft == nullptr)
            return MftRecordRead::ReadFailed;
        wantSequence = MftReferenceSequence(entry.ownId);
        return ReadMftRecordByNumber(volume, *mft, MftReferenceRecord(entry.ownId), record);
    }
    // A sector id that the run table maps to a record number is read by that number; any other
    // sector is read directly.
    if (mft != nullptr)
        if (std::optional<std::uint64_t> number = mft->SectorToMftRecord(entry.ownId))
            return ReadMftRecordByNumber(volume, *mft, *number, record);
    return ReadMftRecord(volume, entry.ownId, record);
}

}  // namespace

NtfsEntryCompletion ReadNtfsEntryCompletion(const FoundEntry& entry, const NtfsVolume& volume,
                                            const MftRunTable* mft)
{
    NtfsEntryCompletion out;
    std::uint16_t wantSequence = 0;
    std::array<std::uint8_t, kMftRecordSize> record{};
    // read stays false on failure, so ApplyNtfsEntryCompletion leaves the entry untouched.
    if (ReadEntryRecord(entry, volume, mft, record.data(), wantSequence) != MftRecordRead::Ok)
        return out;
    NtfsBytes view(record.data(), record.size());
    NtfsRecordHeader header;
    ReadNtfsRecordHeader(view, header);
    // Only entries from an index record set wantSequence, so only they can be rejected for a
    // reused record.
    if (wantSequence != 0 && header.sequenceNumber != wantSequence)
        return out;  // the record was reused for another file

    std::optional<NtfsFileName> fn = FindNtfsFileName(view);
    std::string name(entry.Name());
    // The name and creation time come from $FILE_NAME only when the entry's own name is blank; a
    // named entry keeps its name and time but still gets its size below.
    if (Trim(name).empty() && fn) {
        out.newName = CleanNtfsFileName(fn->name);
        out.fileTime = fn->creationTime;
        name = out.newName;
    }
    // A fragmented file's $DATA may live in extension records: its size is
    // then found through the record's $ATTRIBUTE_LIST. Without any $DATA,
    // the size the $FILE_NAME recorded stands in.
    std::uint64_t number = ~std::uint64_t(0);  // the record's own field then
    if (entry.FromIndex())
        number = MftReferenceRecord(entry.ownId);
    else if (mft != nullptr)
        number = mft->SectorToMftRecord(entry.ownId).value_or(number);
    // If there is neither $DATA nor $FILE_NAME, the size becomes 0.
    out.size = NtfsRecordDataSize(volume, view, mft, number, name).value_or(fn ? fn->dataSize : 0);
    // Compares the name as completed above, so a nameless entry whose record is $MFTMirr still
    // gives the cluster-size finding.
    if (name == "$MFTMirr")
        out.sectorsPerCluster = SectorsPerClusterFromMftMirr(out.size, volume.sectorsPerCluster);
    out.read = true;
    return out;
}

std::optional<bool> ReadNtfsEntryDeleted(const FoundEntry& entry, const NtfsVolume& volume, const MftRunTable* mft)
{
    std::uint16_t wantSequence = 0;
    std::array<std::uint8_t, kMftRecordSize> record{};
    if (ReadEntryRecord(entry, volume, mft, record.data(), wantSequence) != MftRecordRead::Ok)
        return std::nullopt;
    NtfsRecordHeader header;
    ReadNtfsRecordHeader(NtfsBytes(record.data(), record.size()), header);
    // A generation mismatch counts as deleted only for index entries, the only ones with a nonzero
    // wantSequence.
    return !header.IsInUse() || (wantSequence != 0 && header.sequenceNumber != wantSequence);
}

bool LearnNtfsDeletedMarks(ScanResults& results, std::uint64_t folderId, const NtfsVolume& volume,
                           const MftRunTable* mft, const std::function<bool()>& stop)
{
    std::vector<std::pair<std::size_t, FoundEntry>> files;
    {
        auto lock = results.Lock();
        auto [first, last] = results.FoundEntryRange(folderId);
        const auto& entries = std::as_const(results).FoundEntries();
        // The bound checks both the range and the store size, and the parentId test drops any
        // entry in the range that belongs to another folder.
        for (std::size_t i = first; i < last && i < entries.size(); ++i)
            if (entries[i].parentId == folderId)
                files.emplace_back(i, entries[i]);
    }
    std::vector<std::optional<bool>> deleted;
    deleted.reserve(files.size());
    for (const auto& file : files) {
        // Stopping leaves deleted shorter than files, which makes the return value false; the
        // marks read so far are still set.
        if (stop && stop())
            break;
        deleted.push_back(ReadNtfsEntryDeleted(file.second, volume, mft));
    }
    auto lock = results.Lock();
    auto& entries = results.FoundEntries();
    for (std::size_t k = 0; k < deleted.size(); ++k) {
        const std::size_t i = files[k].first;
        const FoundEntry& was = files[k].second;
        // A nullopt result keeps the entry's mark, and the index is rechecked by parentId and
        // ownId because the store may have changed while it was unlocked.
        if (deleted[k] && i < entries.size() && entries[i].parentId == was.parentId && entries[i].ownId == was.ownId)
            entries[i].SetDeleted(*deleted[k]);
    }
    return deleted.size() == files.size();
}

void ApplyNtfsEntryCompletion(FoundEntryStore& entries, std::size_t i, const NtfsEntryCompletion& completion)
{
    if (!completion.read || i >= entries.size())
        return;
    if (!completion.newName.empty())
        entries.Rename(i, completion.newName);
    FoundEntry& entry = entries[i];
    entry.size = completion.size;
    if (completion.fileTime != 0)
        entry.stamp = completion.fileTime;
}

bool CompleteNtfsFoundEntry(FoundEntryStore& entries, std::size_t i, const NtfsVolume& volume,
                            const MftRunTable* mft, std::optional<std::uint32_t>* spcOut)
{
    const NtfsEntryCompletion completion = ReadNtfsEntryCompletion(entries[i], volume, mft);
    if (!completion.read)
        return false;
    ApplyNtfsEntryCompletion(entries, i, completion);
    // *spcOut is written only when there is a finding, so an earlier value survives a completion
    // without one.
    if (spcOut && completion.sectorsPerCluster)
        *spcOut = completion.sectorsPerCluster;
    return true;
}

NtfsListing ListNtfsFolderFiles(ScanResults& results, std::uint64_t folderId, const NtfsVolume& volume,
                                const MftRunTable* mft, const std::function<bool()>& stop)
{
    NtfsListing listing;
    // The entries to complete, copied under the lock; their records are read
    // without it, and what they give is written back under it.
    std::vector<std::pair<std::size_t, FoundEntry>> incomplete;
    {
        auto lock = results.Lock();
        // The scans leave the store sorted by folder; this sorts only when it is not.
        auto [first, last] = results.FoundEntryRange(folderId);
        const auto& entries = std::as_const(results).FoundEntries();
        for (std::size_t i = first; i < last && i < entries.size(); ++i)
            if (entries[i].parentId == folderId && (Trim(entries[i].Name()).empty() || entries[i].size == 0))
                incomplete.emplace_back(i, entries[i]);
    }
    std::vector<NtfsEntryCompletion> completions;
    completions.reserve(incomplete.size());
    for (const auto& [i, entry] : incomplete) {
        if (stop && stop()) {
            listing.stopped = true;
            break;
        }
        // After a stop, completions is shorter than incomplete, and only the completions read are
        // written back.
        completions.push_back(ReadNtfsEntryCompletion(entry, volume, mft));
    }

    auto lock = results.Lock();
    auto& entries = results.FoundEntries();
    // Written back where the entry still is (nothing else changes the store
    // while a folder is listed; an entry found elsewhere is left alone).
    for (std::size_t k = 0; k < completions.size(); ++k) {
        const std::size_t i = incomplete[k].first;
        const FoundEntry& was = incomplete[k].second;
        if (i < entries.size() && entries[i].parentId == was.parentId && entries[i].ownId == was.ownId) {
            ApplyNtfsEntryCompletion(entries, i, completions[k]);
            if (completions[k].sectorsPerCluster)
                listing.sectorsPerCluster = completions[k].sectorsPerCluster;
        }
    }
    auto [first, last] = results.FoundEntryRange(folderId);
    // Reflects whether the store holds any entries at all, not only entries of this folder.
    listing.foundAny = !entries.empty();
    std::unordered_set<std::string> listedNames;
    // If the stop test fired while the records were being read, this loop never runs, so a stopped
    // listing carries no files.
    for (std::size_t i = first; i < last && i < entries.size() && !listing.stopped; ++i) {
        if (stop && stop()) {
            listing.stopped = true;
            break;
        }
        const FoundEntry& entry = entries[i];
        if (entry.parentId != folderId)
            continue;
        const std::string name = Trim(entry.Name());
        if (name.empty())
            continue;
        // An index entry never adds a second row for a name already listed.
        if (entry.FromIndex() && listedNames.count(name) != 0)
            continue;
        listedNames.insert(name);
        NtfsListedFile file;
        file.entryIndex = i;
        file.name = name;
        file.size = entry.size;
        file.fileTime = entry.stamp;
        file.ownId = entry.ownId;
        if (entry.FromIndex())
            file.indexMark.push_back('1');
        file.deleted = entry.Deleted();
        listing.files.push_back(std::move(file));
    }
    return listing;
}

}  // namespace torvane
