/*
 * Turns the found-entry store into display rows for one folder and splits a combined date/time
 * text. The listing holds the results lock for the whole pass and walks only the store range given
 * for the folder id.
 */
#include "fsrecovery/exfat/exfat_folder_listing.h"

#include "base/text_routines.h"
#include "fsrecovery/store/name_rules.h"

namespace torvane {

void SplitExfatDateTimeText(const std::string& text, std::string& date, std::string& time)
{
    // A text of 8 characters or fewer is taken as a time alone, with an empty date.
    if (text.size() <= 8) {
        date.clear();
        time = text;
        return;
    }
    // For a 19-character text, the first 11 characters, trimmed, become the date and the last 8
    // become the time.
    date = TrimWhite(std::string_view(text).substr(0, text.size() - 8));
    time = text.substr(text.size() - 8);
}

std::vector<ExfatFileRow> ListExfatFolderFiles(ScanResults& results, std::uint64_t folderId,
                                               const std::atomic<bool>* abort, bool* filesFound)
{
    std::vector<ExfatFileRow> rows;
    auto lock = results.Lock();
    const std::time_t scanTime = results.ScanTime();
    const auto& all = std::as_const(results).FoundEntries();
    if (filesFound)
        *filesFound = !all.empty();
    auto [first, last] = results.FoundEntryRange(folderId);
    for (std::size_t i = first; i < last && i < all.size(); ++i) {
        if (abort && abort->load())
            break;
        const FoundEntry& e = all[i];
        // The range can hold entries of other folders, so the parent is checked again here.
        if (e.parentId != folderId)
            continue;
        // Names are trimmed before the empty test, so a name made only of white space is left out
        // too.
        std::string name = TrimWhite(e.Name());
        if (name.empty())
            continue;
        ExfatFileRow row;
        row.name = std::move(name);
        row.size = e.size;
        row.ownId = e.ownId;
        row.sizeText = std::to_string(e.size);
        row.dateText = FormatFatDate(e.FatDate(), scanTime);
        row.timeText = FormatFatTime(e.FatTime(), scanTime);
        row.ownIdText = std::to_string(e.ownId);
        row.indexMark = std::to_string(e.FatDate());
        row.deleted = e.Deleted();
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace torvane
