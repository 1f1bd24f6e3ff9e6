/*
 * Builds the end-of-scan message for folder sectors that could not be read. Named folders are
 * listed with their counts. Sectors under an empty path are reported after them, in words that
 * depend on whether a deep search swept the range.
 */
#include "fsrecovery/store/scan_sink.h"

#include "fsrecovery/store/folder_ids.h"

namespace torvane {

std::string UnreadableFolderSectorsText(const std::vector<UnreadableFolderSectors>& folders, bool deepSearch)
{
    // total counts every sector and maybe counts only those under an empty path, so total - maybe
    // is what the named folders hold.
    std::uint64_t total = 0, maybe = 0;
    for (const UnreadableFolderSectors& f : folders) {
        total += f.sectors;
        if (f.folder.empty())
            maybe += f.sectors;
    }
    if (total == 0)
        return {};
    auto sectors = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " sector" : " sectors"); };
    std::string text;
    if (total > maybe) {
        text = sectors(total - maybe) + " of folders could not be read; the files and folders they held are "
                                        "missing from the results:";
        std::size_t listed = 0;
        for (const UnreadableFolderSectors& f : folders) {
            if (f.folder.empty() || f.sectors == 0)
                continue;
            // At most 20 folders are listed; the 21st folder with sectors adds an ellipsis line
            // and ends the list.
            if (++listed > 20) {
                text += "\n  ...";
                break;
            }
            text += "\n  " + f.folder + " (" + sectors(f.sectors) + ")";
        }
    }
    if (maybe > 0) {
        if (!text.empty())
            text += "\n\n";
        if (deepSearch)
            text += sectors(maybe) +
                    " of the range could not be read; the rest of the range was searched. Files and folders "
                    "whose entries lay in those sectors are missing from the results, and folders found inside a "
                    "folder that began there are under " +
                    kMiscFolderName + ".";
        else
            text += sectors(maybe) + " where folders may have begun could not be read.";
    }
    return text;
}

}  // namespace torvane
