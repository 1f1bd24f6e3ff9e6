// A found file as a row of a scan log's file table: the layout the modules
// write their own rows in (FsModule::logRowOfEntry) and the scan log reads
// and writes (results/scan_log_document.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvane {

// 9. One found NTFS or exFAT file, as seven texts: (1) "parent|own|",
// (2) name, (3) size, (4) first text, (5) second text, (6) parent id,
// (7) third text. Older Basic logs hold six; the seventh is then empty.
using ScanLogFileRow = std::array<std::string, 7>;

// The row of one found file, numbers written "%llu".
ScanLogFileRow MakeScanLogFileRow(std::uint64_t parentId, std::uint64_t ownId, std::string_view name,
                                  std::uint64_t size, std::string_view text1, std::string_view text2,
                                  std::string_view text3);

}  // namespace torvane
