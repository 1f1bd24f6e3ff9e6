#include "savekit/found_entry_saver.h"

#include "savekit/save_destination.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace torvane {
namespace {

class FoundEntrySaver final : public FileSystemSaver {
public:
    FoundEntrySaver(ScanResults& results, DevicePtr device, std::uint64_t rootId, FoundEntryWriter writer)
        : results_(results), device_(std::move(device)), rootId_(rootId), writer_(std::move(writer))
    {
    }

    // The miscellaneous folder holds the files whose own folder was lost
    // (an NTFS folder whose FILE record is gone): they are its files.
    void SaveFolderFiles(SaveSession& session, const std::string& folderPath, const RecoveredFolder& folder) override
    {
        if (folder.selfId == 0)
            return;
        SaveEntries(session, folderPath, folder.selfId);
    }

    void SaveRootFiles(SaveSession& session, const std::string& folderPath) override
    {
        SaveEntries(session, folderPath, rootId_);
    }

    void SaveFileRow(SaveSession& session, const std::string& target, const SaveRow& row) override
    {
        ++session.Counters().filesSaved;
        FoundEntry entry;
        entry.ownId = row.id;
        entry.size = row.size;
        entry.parentId = FolderOfRow(row);
        FoundEntryStore one;
        one.push_back(entry, row.name);
        Write(session, one[0], target);
    }

    std::uint64_t CountFolderFiles(const RecoveredFolder& folder, const std::function<bool()>&) override
    {
        if (folder.selfId == 0)
            return 0;
        return results_.FoundEntryCount(folder.selfId);
    }

    std::uint64_t CountRootFiles(const std::function<bool()>&) override { return results_.FoundEntryCount(rootId_); }

private:
    // The folder a listed file is filed under (a list row does not say): the
    // folder of the store's first entry with the row's own id, size and name,
    // so that the writer meets the file as a save of its folder does. 0 when
    // the store holds no such entry. The first few rows (a file opened, a
    // few saved) are looked for along the store; a save of more rows sorts
    // the store's places by own id once.
    std::uint64_t FolderOfRow(const SaveRow& row)
    {
        auto lock = results_.Lock();
        // In folder order, which a save of a folder keeps (it sorts only
        // what is not sorted): the places below stay good for this saver.
        results_.SortFoundEntries();
        const FoundEntryStore& all = std::as_const(results_).FoundEntries();
        auto same = [&row](const FoundEntry& e) {
            return e.ownId == row.id && e.size == row.size && e.Name() == row.name;
        };
        constexpr int kRowsAlongTheStore = 4;
        if (rowsLookedFor_++ < kRowsAlongTheStore || all.size() > 0xFFFFFFFFu) {
            for (const FoundEntry& e : all)
                if (same(e))
                    return e.parentId;
            return 0;
        }
        if (byOwnId_.size() != all.size()) {
            byOwnId_.resize(all.size());
            for (std::size_t i = 0; i < all.size(); ++i)
                byOwnId_[i] = static_cast<std::uint32_t>(i);
            std::stable_sort(byOwnId_.begin(), byOwnId_.end(),
                             [&all](std::uint32_t a, std::uint32_t b) { return all[a].ownId < all[b].ownId; });
        }
        auto at = std::lower_bound(byOwnId_.begin(), byOwnId_.end(), row.id,
                                   [&all](std::uint32_t i, std::uint64_t id) { return all[i].ownId < id; });
        for (; at != byOwnId_.end() && all[*at].ownId == row.id; ++at)
            if (same(all[*at]))
                return all[*at].parentId;
        return 0;
    }

    // A copy of a folder's entries with their names (the writers run without
    // the results' lock): the entries point at copies of their names, all in
    // one block.
    struct FolderEntries {
        struct Free {
            void operator()(unsigned char* p) const { std::free(p); }
        };
        std::vector<FoundEntry> entries;
        std::unique_ptr<unsigned char, Free> names;
    };

    // The folder's entries, found through the store's folder index.
    FolderEntries Entries(std::uint64_t parentId)
    {
        auto lock = results_.Lock();
        auto [first, last] = results_.FoundEntryRange(parentId);
        const auto& all = std::as_const(results_).FoundEntries();
        FolderEntries out;
        out.entries.reserve(last - first);
        std::size_t bytes = 0;
        // The names lie in the order the scan found them, not in folder
        // order: a few are fetched ahead so their reads overlap. The entries
        // themselves are asked for further ahead still: a folder's run is
        // too short for the processor to notice it is read in order.
        constexpr std::size_t kAhead = 8;
        constexpr std::size_t kEntriesAhead = 2 * FoundEntryStore::kFetchedEntries;
        for (std::size_t i = first; i < last && i < all.size() && i < first + kAhead; ++i)
            all[i].PrefetchName();
        for (std::size_t i = first; i < last && i < all.size(); ++i) {
            if (i + kEntriesAhead < last && i + kEntriesAhead < all.size())
                __builtin_prefetch(&all[i + kEntriesAhead]);
            if (i + kAhead < last && i + kAhead < all.size())
                all[i + kAhead].PrefetchName();
            if (all[i].parentId == parentId) {
                out.entries.push_back(all[i]);
                bytes += FoundNames::RecordBytes(all[i].Name().size());
            }
        }
        if (bytes == 0)
            return out;
        out.names.reset(static_cast<unsigned char*>(std::malloc(bytes)));
        if (!out.names)
            throw std::bad_alloc();
        unsigned char* at = out.names.get();
        for (FoundEntry& e : out.entries) {
            const std::string_view name = e.Name();
            FoundNames::WriteRecord(at, name);
            FoundNames::Point(e, at);
            at += FoundNames::RecordBytes(name.size());
        }
        return out;
    }

    void SaveEntries(SaveSession& session, const std::string& folderPath, std::uint64_t parentId)
    {
        ReportUnreadableSectors(session, folderPath, parentId);
        const FolderEntries folder = Entries(parentId);
        // The names of the folder's files met so far: an index entry of one
        // of them is the same file again, as the file list has it. (Not the
        // destination's word: a FAT or exFAT stick says "IMG_1.JPG" exists
        // for another file named "img_1.jpg".)
        std::unordered_set<std::string_view> names;
        names.reserve(folder.entries.size());
        for (const FoundEntry& entry : folder.entries) {
            session.BetweenFiles();
            if (session.StopRequested())
                return;
            if (entry.Name().empty()) {
                // Scans name every entry; a scan log of older days may not.
                session.Report().Add(FileOutcome::NotSaved, JoinPath(folderPath, "(no name)"),
                                     "the entry has no name");
                continue;
            }
            // An entry taken from an index record that names a file met
            // already is a duplicate.
            if (!names.insert(entry.Name()).second && entry.FromIndex()) {
                ++session.Counters().invalidEntries;
                session.Report().Add(FileOutcome::NotSaved, JoinPath(folderPath, SanitizeNameComponent(entry.Name())),
                                     "index entry of a file saved already");
                continue;
            }
            std::string target = FileTarget(session, folderPath, std::string(entry.Name()), "");
            ++session.Counters().filesSaved;
            Write(session, entry, target);
        }
    }

    // The scan could not read some of the folder's directory sectors: the
    // files they held were never found, and the end report says so, as a
    // FAT save that meets them when it reads the folder does. Sectors the
    // scan could not place in a folder (records of the $MFT, a swept range)
    // may have held files of any folder: a save of the tree tells them once.
    void ReportUnreadableSectors(SaveSession& session, const std::string& folderPath, std::uint64_t folderId)
    {
        if (!unplacedTold_) {
            unplacedTold_ = true;
            std::string destination = session.Destination();
            if (destination.size() > 1 && destination.back() == '/')
                destination.pop_back();
            session.Report().AddUnreadableFolder(destination, results_.UnplacedUnreadableSectors());
        }
        session.Report().AddUnreadableFolder(folderPath, results_.UnreadableFolderSectorsOf(folderId));
    }

    void Write(SaveSession& session, const FoundEntry& entry, const std::string& target)
    {
        if (!writer_) {
            session.Report().Add(FileOutcome::Failed, target, "no writer for this file system");
            return;
        }
        writer_(session, *device_, entry, target, LastComponent(target));
    }

    ScanResults& results_;
    DevicePtr device_;
    std::uint64_t rootId_;
    FoundEntryWriter writer_;
    std::vector<std::uint32_t> byOwnId_;   // the store's entries by own id (FolderOfRow), made when needed
    int rowsLookedFor_ = 0;
    bool unplacedTold_ = false;  // the sectors of no known folder are in this save's report
};

}  // namespace

std::unique_ptr<FileSystemSaver> MakeFoundEntrySaver(ScanResults& results, DevicePtr device, std::uint64_t rootId,
                                                     FoundEntryWriter writer)
{
    return std::make_unique<FoundEntrySaver>(results, std::move(device), rootId, std::move(writer));
}

}  // namespace torvane
