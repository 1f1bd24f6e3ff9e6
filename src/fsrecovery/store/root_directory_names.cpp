/*
 * Keeps root-directory name rows in the order they were added, with a list of row indices per
 * cluster. Taking a row only sets its taken_ flag and lowers live_, so rows never move and the
 * stored indices stay valid. TakeLast and TakeLastOf hand out the newest untaken row for a
 * cluster, and TakeLastOf limits this to one fsKey. LiveRows copies the untaken rows in the order
 * they were added.
 */
#include "fsrecovery/store/root_directory_names.h"

namespace torvane {

// ---- RootDirectoryNameTable --------------------------------------------------

void RootDirectoryNameTable::Add(RootDirectoryName row)
{
    // The index is recorded before push_back, so it equals the new row's position.
    byCluster_[row.self].push_back(rows_.size());
    rows_.push_back(std::move(row));
    taken_.push_back(false);
    ++live_;
}

bool RootDirectoryNameTable::TakeLast(std::uint32_t cluster, RootDirectoryName& out)
{
    auto it = byCluster_.find(cluster);
    if (it == byCluster_.end())
        return false;
    auto& idx = it->second;
    // Indices already taken are trimmed lazily from the back of the list.
    while (!idx.empty() && taken_[idx.back()])
        idx.pop_back();
    if (idx.empty())
        return false;
    std::size_t i = idx.back();
    idx.pop_back();
    taken_[i] = true;
    --live_;
    out = rows_[i];
    return true;
}

bool RootDirectoryNameTable::TakeLastOf(std::uint32_t cluster, std::uint64_t fsKey, RootDirectoryName& out)
{
    auto it = byCluster_.find(cluster);
    if (it == byCluster_.end())
        return false;
    auto& idx = it->second;
    while (!idx.empty() && taken_[idx.back()])
        idx.pop_back();
    // Rows of other file systems stay for their own directories (few per cluster).
    for (std::size_t k = idx.size(); k-- > 0;) {
        const std::size_t i = idx[k];
        if (taken_[i] || rows_[i].fsKey != fsKey)
            continue;
        idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(k));
        taken_[i] = true;
        --live_;
        out = rows_[i];
        return true;
    }
    // When no row has that fsKey, nothing is taken and out is left unchanged.
    return false;
}

std::vector<RootDirectoryName> RootDirectoryNameTable::LiveRows() const
{
    std::vector<RootDirectoryName> out;
    out.reserve(live_);
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (!taken_[i])
            out.push_back(rows_[i]);
    return out;
}

void RootDirectoryNameTable::Clear()
{
    rows_.clear();
    taken_.clear();
    byCluster_.clear();
    live_ = 0;
}

}  // namespace torvane
