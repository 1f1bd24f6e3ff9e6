/*
 * Maps folder ids to tree items through a FlatIdMap, where a repeated id keeps the item added
 * first.
 */
#include "fsrecovery/store/folder_index.h"

namespace torvane {

// ---- FolderIndex -------------------------------------------------------------

void FolderIndex::Add(std::uint64_t id, TreeNodeId item)
{
    items_.Emplace(id, item);
}

TreeNodeId FolderIndex::Find(std::uint64_t id) const
{
    const TreeNodeId* item = items_.Find(id);
    // An id never added gives kNoTreeNode instead of a null pointer.
    return item ? *item : kNoTreeNode;
}

}  // namespace torvane
