// A save destination in memory for the fuzz targets that save: folders and
// files in a map, answering as Linux does (ENAMETOOLONG for a component of
// more than 255 bytes or a path of 4096 bytes or more, ENOENT for a missing
// folder, ENOTDIR for a file in the way, EEXIST, EISDIR), so that the save's
// handling of long names, deep paths and conflicts runs as on a real disk,
// without a byte written to one.
//
// Every path the save asks for is held against what a save promises, and a
// broken promise aborts (the fuzzer reports it):
//  - it lies below the destination or below a folder the user chose;
//  - below that folder, no component is empty, ".", ".." or holds a control
//    character (a "/" cannot be in a component by construction: it would
//    be a deeper path, and every level is checked);
//  - a file is created under a name of at most 255 bytes (longer names are
//    shortened before, never sent to the file system to fail);
//  - only files this save opened for writing are removed (a partial file
//    after a write failure), never a file that was there before.
//
// Writes are counted, not kept. A file may grow to `fileLimit` bytes
// (then EFBIG) and a save may write `totalLimit` bytes (then ENOSPC, which
// stops it), so a hostile size ends quickly.
#pragma once

#include "savekit/save_target.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::fuzz {

// Aborts with a line on stderr when `ok` is false.
inline void Require(bool ok, const char* what, std::string_view path = {})
{
    if (ok)
        return;
    std::fprintf(stderr, "broken promise: %s: \"%.*s\"\n", what, static_cast<int>(path.size()), path.data());
    std::abort();
}

class MemoryTarget final : public TargetFileSystem {
public:
    struct Node {
        bool folder = false;
        std::uint64_t size = 0;
        bool openedThisRun = false;   // created or truncated since the last NewRun
        bool existedBefore = false;   // there before the last NewRun
    };

    // `destination`: the folder the user chose (made here, with its parents).
    MemoryTarget(std::string destination, std::uint64_t fileLimit, std::uint64_t totalLimit)
        : fileLimit_(fileLimit), totalLimit_(totalLimit)
    {
        nodes_["/"] = Node{true};
        std::string path;
        std::size_t pos = 1;
        while (pos <= destination.size()) {
            std::size_t slash = destination.find('/', pos);
            if (slash == std::string::npos)
                slash = destination.size();
            if (slash > pos) {
                path += "/" + destination.substr(pos, slash - pos);
                nodes_[path] = Node{true};
            }
            pos = slash + 1;
        }
        trusted_.insert(Strip(destination));
    }

    // A second save into the same destination: what is there now is old.
    void NewRun()
    {
        written_ = 0;
        for (auto& [path, node] : nodes_) {
            node.openedThisRun = false;
            node.existedBefore = true;
        }
    }

    bool Exists(const std::string& path) override { return nodes_.count(Strip(path)) != 0; }
    bool IsDirectory(const std::string& path) override
    {
        auto it = nodes_.find(Strip(path));
        return it != nodes_.end() && it->second.folder;
    }
    int MakeDirectory(const std::string& pathIn) override
    {
        const std::string path = Strip(pathIn);
        CheckBelowTrusted(path, true);
        if (int err = Reachable(path))
            return err;
        if (nodes_.count(path))
            return EEXIST;
        nodes_[path] = Node{true};
        return 0;
    }
    std::unique_ptr<TargetFile> Create(const std::string& pathIn, int& error) override
    {
        const std::string path = Strip(pathIn);
        CheckBelowTrusted(path);
        Require(LastOf(path).size() <= 255, "a file name longer than 255 bytes was sent to the file system", path);
        error = Reachable(path);
        if (error)
            return nullptr;
        auto it = nodes_.find(path);
        if (it != nodes_.end() && it->second.folder) {
            error = EISDIR;
            return nullptr;
        }
        Require(it == nodes_.end() || overwriteAllowed_, "a file was opened over another without Overwrite", path);
        Node& node = nodes_[path];
        node.size = 0;
        node.openedThisRun = true;
        ++opens_;
        return std::make_unique<File>(*this, path);
    }
    int RemoveFile(const std::string& pathIn) override
    {
        const std::string path = Strip(pathIn);
        CheckBelowTrusted(path);
        auto it = nodes_.find(path);
        if (it == nodes_.end())
            return ENOENT;
        if (it->second.folder)
            return EISDIR;
        Require(it->second.openedThisRun, "a file the save did not write was removed", path);
        nodes_.erase(it);
        return 0;
    }
    int RemoveDirectory(const std::string& pathIn) override
    {
        const std::string path = Strip(pathIn);
        CheckBelowTrusted(path);
        auto it = nodes_.find(path);
        if (it == nodes_.end())
            return ENOENT;
        if (!it->second.folder)
            return ENOTDIR;
        auto next = std::next(it);
        if (next != nodes_.end() && next->first.compare(0, path.size() + 1, path + "/") == 0)
            return ENOTEMPTY;
        nodes_.erase(it);
        return 0;
    }
    void TrustFolder(const std::string& folder) override { trusted_.insert(Strip(folder)); }

    // Whether the save may open an existing file for writing (the user
    // answered Overwrite); otherwise doing so aborts.
    void AllowOverwrite(bool allowed) { overwriteAllowed_ = allowed; }

    const std::map<std::string, Node>& Nodes() const { return nodes_; }
    std::uint64_t Files() const
    {
        std::uint64_t n = 0;
        for (const auto& [path, node] : nodes_)
            n += node.folder ? 0 : 1;
        return n;
    }
    // Files created or truncated since the last NewRun.
    std::uint64_t Opens() const { return opens_; }
    bool Full() const { return full_; }

    // The component checks, for paths the caller builds itself.
    static void CheckComponent(std::string_view c, std::string_view path)
    {
        Require(!c.empty(), "an empty component", path);
        Require(c != "." && c != "..", "a component \".\" or \"..\"", path);
        for (char ch : c) {
            const unsigned char u = static_cast<unsigned char>(ch);
            Require(u >= 0x20 && u != 0x7F, "a control character in a component", path);
        }
    }

private:
    class File final : public TargetFile {
    public:
        File(MemoryTarget& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
        int Write(const void*, std::size_t length) override
        {
            if (closed_)
                std::abort();
            if (fs_.written_ + length > fs_.totalLimit_) {
                fs_.full_ = true;
                return ENOSPC;
            }
            auto it = fs_.nodes_.find(path_);
            if (it == fs_.nodes_.end())
                return EIO;   // removed while open: not done by a save
            if (it->second.size + length > fs_.fileLimit_)
                return EFBIG;
            it->second.size += length;
            fs_.written_ += length;
            return 0;
        }
        int Close() override
        {
            if (closed_)
                std::abort();   // closed twice
            closed_ = true;
            return 0;
        }
        int Truncate(std::uint64_t length) override
        {
            auto it = fs_.nodes_.find(path_);
            if (it == fs_.nodes_.end())
                return EIO;
            if (length < it->second.size)
                it->second.size = length;
            return 0;
        }

    private:
        MemoryTarget& fs_;
        std::string path_;
        bool closed_ = false;
    };

    static std::string Strip(std::string path)
    {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }
    static std::string_view LastOf(std::string_view path)
    {
        const auto slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    }

    // Every path the save touches lies below a trusted folder, and its
    // components below it are clean. `folder`: a folder may also be made
    // above a trusted one (the parents of the destination).
    void CheckBelowTrusted(const std::string& path, bool folder = false) const
    {
        Require(!path.empty() && path[0] == '/', "a relative path", path);
        const std::string* base = nullptr;
        for (const std::string& t : trusted_)
            if (path.size() > t.size() && path.compare(0, t.size(), t) == 0 && path[t.size()] == '/' &&
                (!base || t.size() > base->size()))
                base = &t;
        if (!base) {
            // The trusted folder itself (made again), or one of its parents.
            bool above = trusted_.count(path) != 0;
            for (const std::string& t : trusted_)
                above = above || (folder && (path == "/" || (t.size() > path.size() && t.compare(0, path.size(), path) == 0 &&
                                                             t[path.size()] == '/')));
            Require(above, "a path outside the destination", path);
            return;
        }
        std::size_t pos = base->size() + 1;
        while (true) {
            const std::size_t slash = path.find('/', pos);
            const std::string_view c(path.data() + pos, (slash == std::string::npos ? path.size() : slash) - pos);
            CheckComponent(c, path);
            if (slash == std::string::npos)
                break;
            pos = slash + 1;
        }
    }

    // What Linux says before it looks at the leaf: a path too long, a
    // component too long, a missing folder or a file in the way.
    int Reachable(const std::string& path) const
    {
        if (path.size() >= 4096)
            return ENAMETOOLONG;
        std::size_t pos = 1;
        while (pos < path.size()) {
            std::size_t slash = path.find('/', pos);
            if (slash == std::string::npos)
                slash = path.size();
            if (slash - pos > 255)
                return ENAMETOOLONG;
            pos = slash + 1;
        }
        const auto slash = path.rfind('/');
        const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
        auto it = nodes_.find(parent);
        if (it == nodes_.end())
            return ENOENT;
        if (!it->second.folder)
            return ENOTDIR;
        return 0;
    }

    std::map<std::string, Node> nodes_;
    std::set<std::string> trusted_;
    std::uint64_t fileLimit_;
    std::uint64_t totalLimit_;
    std::uint64_t written_ = 0;
    std::uint64_t opens_ = 0;
    bool full_ = false;
    bool overwriteAllowed_ = true;
};

}  // namespace torvane::fuzz
