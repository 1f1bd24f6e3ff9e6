// Root-directory entries that name sub-folders, waiting to name them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace torvane {

// A root-directory entry naming a sub-folder (a row of RootDirectoryNameTable).
struct RootDirectoryName {
    std::uint32_t self = 0;       // the entry's first cluster
    std::string name;             // display name, trimmed
    std::uint16_t date = 0;       // write date (bytes 24-25)
    std::uint16_t time = 0;       // write time (bytes 22-23)
    std::uint64_t sector = 0;     // sector that holds the entry
    bool deleted = false;         // the entry is marked deleted (carried to the folder's mark)
    std::uint64_t fsKey = 0;      // Deep: the file system whose root holds the entry
};

// The root-directory entries that name sub-folders, in root-directory order;
// the sweep takes the last live row of a cluster, the drain takes the rest in
// order.
class RootDirectoryNameTable {
public:
    void Add(RootDirectoryName row);
    // Removes and returns the last live row whose self is `cluster`.
    bool TakeLast(std::uint32_t cluster, RootDirectoryName& out);
    // The same among the rows of one file system (Deep, several volumes in one range).
    bool TakeLastOf(std::uint32_t cluster, std::uint64_t fsKey, RootDirectoryName& out);
    // The live rows in order.
    std::vector<RootDirectoryName> LiveRows() const;
    std::size_t LiveCount() const { return live_; }
    void Clear();

private:
    std::vector<RootDirectoryName> rows_;
    std::vector<bool> taken_;
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> byCluster_;
    std::size_t live_ = 0;
};

}  // namespace torvane
