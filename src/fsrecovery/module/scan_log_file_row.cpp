/*
 * Builds one seven-text file row of a scan log from a found file's ids, name, size and three
 * texts. The parent id is written twice: at the start of the first cell, "parent|own|", and alone
 * as the sixth cell.
 */
#include "fsrecovery/module/scan_log_file_row.h"

namespace torvane {

ScanLogFileRow MakeScanLogFileRow(std::uint64_t parentId, std::uint64_t ownId, std::string_view name,
                                  std::uint64_t size, std::string_view text1, std::string_view text2,
                                  std::string_view text3)
{
    const std::string parent = std::to_string(parentId);
    return ScanLogFileRow{parent + "|" + std::to_string(ownId) + "|",
                          std::string(name),
                          std::to_string(size),
                          std::string(text1),
                          std::string(text2),
                          parent,
                          std::string(text3)};
}

}  // namespace torvane
