// Folder ids of a results tree.
//
// Folder ids: the first cluster on FAT and exFAT, the MFT record number on
// NTFS. Parent 0 is the FAT root, 5 the NTFS root, the root's own cluster the
// exFAT root (ExfatRootFolderId). A folder whose parent is unknown gets the
// miscellaneous folder "KZU_Miscellaneous" (id 0x0FFFFFFF) as its parent:
// that folder gathers the folders (and NTFS files) nobody claims. On FAT16,
// FAT32 and exFAT a real folder may sit at cluster 5: it is an ordinary
// folder there.
#pragma once

#include <cstdint>

namespace torvane {

// The miscellaneous folder's id, and so the parent id of every folder whose
// own parent is unknown.
inline constexpr std::uint32_t kMiscFolderId = 0x0FFFFFFF;
inline constexpr std::uint64_t kNtfsRootId = 5;
inline constexpr char kMiscFolderName[] = "KZU_Miscellaneous";

// The folder id under which an exFAT root's own files and folders are filed:
// the root's cluster. (Every card of 32 GiB and more has its root at cluster
// 4 and its first folder at 5.) Where the root cluster is unknown (0: a scan
// log of a volume whose geometry was derived from its folders) the root's
// children keep the id older logs give them, 5.
inline constexpr std::uint64_t kExfatUnknownRootId = 5;
inline std::uint64_t ExfatRootFolderId(std::uint32_t rootCluster)
{
    return rootCluster >= 2 ? rootCluster : kExfatUnknownRootId;
}
inline constexpr char kRootItemText[] = "Root";

}  // namespace torvane
