// The folder index of a results tree.
#pragma once

#include "base/tree_model.h"
#include "fsrecovery/store/flat_id_map.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace torvane {

// The folder index: folder id -> tree item; the earliest insert wins.
class FolderIndex {
public:
    // Adds `id` -> `item` unless `id` is indexed already (then it keeps the first).
    void Add(std::uint64_t id, TreeNodeId item);
    // The item of the first folder indexed under `id`, or kNoTreeNode.
    TreeNodeId Find(std::uint64_t id) const;
    bool Contains(std::uint64_t id) const { return items_.Find(id) != nullptr; }
    std::size_t Count() const { return items_.Size(); }
    void Clear() { items_.Clear(); }
    void Reserve(std::size_t n) { items_.Reserve(n); }
    // Adds every (id, item) as Add would one after another, walking the
    // index's memory in order (a batch of many folders). Used up.
    void AddMany(std::vector<std::pair<std::uint64_t, TreeNodeId>>& entries) { items_.EmplaceMany(entries); }
    // The same for (ids[i], items[i]), i < n, in two tables; `scratchA` and
    // `scratchB` are the batch's working tables (FlatIdMap::EmplaceMany).
    void AddMany(const std::uint64_t* ids, const TreeNodeId* items, std::size_t n, std::vector<std::uint32_t>& scratchA,
                 std::vector<std::uint32_t>& scratchB)
    {
        items_.EmplaceMany(ids, items, n, scratchA, scratchB);
    }

private:
    FlatIdMap<TreeNodeId> items_;
};

}  // namespace torvane
