// The colour the program draws a deleted file or folder in, wherever it
// shows one: the background of its file-list row and of its results-tree
// item, on every file system and in both searches.
#pragma once

#include <cstdint>

namespace torvane {

// COLORREF (0x00BBGGRR): a light red.
inline constexpr std::uint32_t kDeletedMarkColor = 0x00E0E0FF;

}  // namespace torvane
