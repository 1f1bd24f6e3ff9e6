// The record behind every folder item of a results tree.
#pragma once

#include "base/tree_model.h"

#include <cstdint>
#include <string>

namespace torvane {

// The record behind every folder item of a results tree.
struct RecoveredFolder {
    std::string name;             // the item's text
    TreeNodeId treeItem = kNoTreeNode;
    std::uint32_t selfId = 0;     // low 32 bits of the folder's own id
    std::uint32_t parentId = 0;   // low 32 bits of the parent id after root normalisation
    bool fatCluster = false;      // inserted into a FAT result: its (fsKey, selfId) names a FAT folder cluster
    std::uint64_t date = 0;       // FAT date word (NTFS: a FILETIME), as passed
    std::uint64_t time = 0;       // FAT time word, as passed
    std::uint32_t named = 0;      // 1 once the naming pass of its lost sub-folders ran
    std::uint32_t deleted = 0;    // 1 when the folder's entry is marked deleted
    std::uint64_t fsKey = 0;      // Deep: cluster-0 sector of its file system; Basic: 0
    std::uint64_t fileCount = 0;  // stored by the save-side folder walker
    RecoveredFolder* next = nullptr;   // creation order
    std::uint64_t sequence = 0;   // position in creation order (0-based)
};

}  // namespace torvane
