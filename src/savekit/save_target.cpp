#include "savekit/save_target.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace torvane {
namespace {

class PosixFile final : public TargetFile {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Write(const void* data, std::size_t length) override
    {
        const char* p = static_cast<const char*>(data);
        while (length > 0) {
            ssize_t n = ::write(fd_, p, length);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (n == 0)
                return ENOSPC;
            p += n;
            length -= static_cast<std::size_t>(n);
        }
        return 0;
    }
    int Close() override
    {
        int fd = fd_;
        fd_ = -1;
        if (fd < 0)
            return 0;
        return ::close(fd) == 0 ? 0 : errno;
    }
    int Truncate(std::uint64_t length) override
    {
        if (fd_ < 0)
            return EBADF;
        if (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
            return errno;
        return ::lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0 ? errno : 0;
    }

private:
    int fd_;
};

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Opens a folder (relative to `at`, or a path when `at` is AT_FDCWD) and
// counts it; Close gives it back.
int OpenFolderAt(int at, const char* name, bool noFollow, FolderDescriptorCounts* counts)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    const int fd = ::openat(at, name, flags);
    if (fd >= 0 && counts) {
        ++counts->opened;
        const std::int64_t now = ++counts->openNow;
        std::int64_t most = counts->mostOpen.load();
        while (now > most && !counts->mostOpen.compare_exchange_weak(most, now)) {
        }
    }
    return fd;
}

void CloseFolder(int fd, FolderDescriptorCounts* counts)
{
    if (fd < 0)
        return;
    ::close(fd);
    if (counts)
        --counts->openNow;
}

// The folders of the last path one thread opened below a trusted folder,
// from the trusted folder down, each kept open: the next path is reached from
// the deepest of them that leads to it. The levels kept are bounded: past
// kMostKeptFolders, every other one of the older levels is closed (the
// deepest few stay), so a folder deep down is reopened from a kept level a
// few steps above it, never from the trusted folder.
//
// A trusted folder opened again by its path within one walk (the chain was
// dropped: another folder was trusted) must be the folder it was: where the
// destination's file system went away under its mount point (umount -l), the
// path now leads to the empty folder beneath, and what is saved there would
// land on another disk without a word. It is refused with ENODEV.
class OpenFolderChain {
public:
    ~OpenFolderChain() { Clear(); }

    // The descriptor of the folder `parent` (a path at or below `root`, the
    // trusted folder it lies in), kept in the chain; -1 with `error` set when
    // it cannot be opened. `owner` and `generation` name the file system and
    // its state: a chain of another is dropped first.
    int Open(std::uint64_t owner, std::uint64_t generation, const std::shared_ptr<FolderDescriptorCounts>& counts,
             const std::string& root, const std::string& parent, int& error)
    {
        if (owner != owner_ || generation != generation_ || levels_.empty() || root != path_.substr(0, levels_[0].end)) {
            Clear();
            owner_ = owner;
            generation_ = generation;
            counts_ = counts;
            const int fd = OpenFolderAt(AT_FDCWD, root.c_str(), false, counts_.get());
            if (fd < 0) {
                error = errno;
                owner_ = 0;
                counts_.reset();
                return -1;
            }
            if (!SameRootAsBefore(owner, root, fd)) {
                CloseFolder(fd, counts_.get());
                error = ENODEV;
                owner_ = 0;
                counts_.reset();
                return -1;
            }
            path_ = root;
            levels_.push_back(Level{root.size(), fd});
        }
        // The deepest kept level that is a folder of `parent`'s own path.
        std::size_t common = 0;
        const std::size_t most = std::min(parent.size(), path_.size());
        while (common < most && parent[common] == path_[common])
            ++common;
        std::size_t keep = levels_.size();
        while (keep > 1) {
            const std::size_t end = levels_[keep - 1].end;
            if (end <= common && (end == parent.size() || parent[end] == '/' || end == 0 || parent[end - 1] == '/'))
                break;
            --keep;
        }
        while (levels_.size() > keep) {
            CloseFolder(levels_.back().fd, counts_.get());
            levels_.pop_back();
        }
        // Down from there, one level at a time, no link followed.
        std::size_t pos = levels_.back().end;
        path_.assign(parent, 0, pos);
        while (pos < parent.size()) {
            if (parent[pos] == '/') {
                ++pos;
                continue;
            }
            std::size_t end = parent.find('/', pos);
            if (end == std::string::npos)
                end = parent.size();
            const std::string part = parent.substr(pos, end - pos);
            if (part == "..") {
                error = EINVAL;
                return -1;
            }
            if (part != ".") {
                const int fd = OpenFolderAt(levels_.back().fd, part.c_str(), true, counts_.get());
                if (fd < 0) {
                    error = errno;
                    return -1;
                }
                path_.assign(parent, 0, end);
                levels_.push_back(Level{end, fd});
                ThinOut();
            }
            pos = end;
        }
        path_ = parent;
        return levels_.back().fd;
    }

    std::uint64_t Owner() const { return owner_; }

    // The walk is over: the trusted folders it opened may be other folders
    // at the next walk.
    void ForgetRoots()
    {
        roots_.clear();
        rootsOwner_ = 0;
    }

    void Clear()
    {
        for (const Level& level : levels_)
            CloseFolder(level.fd, counts_.get());
        levels_.clear();
        path_.clear();
        owner_ = 0;
        counts_.reset();
    }

private:
    struct Level {
        std::size_t end;   // the folder is path_'s first `end` bytes
        int fd;
    };

    // Past the bound: every other level between the trusted folder and the
    // deepest few is closed.
    void ThinOut()
    {
        constexpr std::size_t kDeepestKept = 8;
        if (levels_.size() <= kMostKeptFolders)
            return;
        std::vector<Level> kept;
        kept.reserve(levels_.size());
        const std::size_t older = levels_.size() - kDeepestKept;
        for (std::size_t i = 0; i < levels_.size(); ++i) {
            if (i == 0 || i >= older || i % 2 == 0)
                kept.push_back(levels_[i]);
            else
                CloseFolder(levels_[i].fd, counts_.get());
        }
        levels_.swap(kept);
    }

    // Whether the trusted folder `root`, just opened as `fd`, is the folder
    // this walk opened under that path before (or the first it opens).
    bool SameRootAsBefore(std::uint64_t owner, const std::string& root, int fd)
    {
        if (rootsOwner_ != owner) {
            roots_.clear();
            rootsOwner_ = owner;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return true;
        const auto [it, first] = roots_.emplace(root, std::make_pair(st.st_dev, st.st_ino));
        return first || it->second == std::make_pair(st.st_dev, st.st_ino);
    }

    std::uint64_t owner_ = 0;
    std::uint64_t generation_ = 0;
    std::shared_ptr<FolderDescriptorCounts> counts_;
    std::string path_;            // the last folder path opened
    std::vector<Level> levels_;   // levels_[0]: the trusted folder
    // The trusted folders this walk opened (device, inode), of file system `rootsOwner_`.
    std::map<std::string, std::pair<dev_t, ino_t>> roots_;
    std::uint64_t rootsOwner_ = 0;
};

OpenFolderChain& ThisThreadsChain()
{
    thread_local OpenFolderChain chain;
    return chain;
}

std::atomic<std::uint64_t> nextFileSystemId{1};

class PosixFileSystem final : public TargetFileSystem {
public:
    explicit PosixFileSystem(std::shared_ptr<FolderDescriptorCounts> counts = {}) : counts_(std::move(counts)) {}
    ~PosixFileSystem() override
    {
        // This thread's chain of this file system goes now; other threads
        // drop theirs when they next open a path (another owner).
        OpenFolderChain& chain = ThisThreadsChain();
        if (chain.Owner() == id_)
            chain.Clear();
    }

    bool Exists(const std::string& path) override
    {
        struct stat st;
        return Stat(path, st) == 0;
    }
    bool IsDirectory(const std::string& path) override
    {
        // A link is no folder here, whatever it points at.
        struct stat st;
        return Stat(path, st) == 0 && S_ISDIR(st.st_mode);
    }
    bool IsSymbolicLink(const std::string& path) override
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    int MakeDirectory(const std::string& path) override
    {
        std::string leaf;
        int error = 0;
        Parent parent = OpenParent(path, leaf, error);
        if (parent.fd < 0)
            return error;
        return ::mkdirat(parent.fd, leaf.c_str(), 0777) == 0 ? 0 : errno;
    }
    std::unique_ptr<TargetFile> Create(const std::string& path, int& error) override
    {
        std::string leaf;
        Parent parent = OpenParent(path, leaf, error);
        if (parent.fd < 0)
            return nullptr;
        int fd = ::openat(parent.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        error = 0;
        return std::make_unique<PosixFile>(fd);
    }
    int RemoveFile(const std::string& path) override
    {
        std::string leaf;
        int error = 0;
        Parent parent = OpenParent(path, leaf, error);
        if (parent.fd < 0)
            return error;
        return ::unlinkat(parent.fd, leaf.c_str(), 0) == 0 ? 0 : errno;
    }
    int RemoveDirectory(const std::string& path) override
    {
        std::string leaf;
        int error = 0;
        int result = 0;
        {
            Parent parent = OpenParent(path, leaf, error);
            if (parent.fd < 0)
                return error;
            result = ::unlinkat(parent.fd, leaf.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
        }
        // A folder kept open may be the one removed: every chain starts anew.
        ++generation_;
        ThisThreadsChain().Clear();
        return result;
    }
    void TrustFolder(const std::string& folder) override
    {
        const std::string f = WithoutTrailingSlashes(folder);
        if (f.empty())
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (trusted_.insert(f).second)
            ++generation_;
    }
    void ReleaseOpenFolders() override
    {
        OpenFolderChain& chain = ThisThreadsChain();
        if (chain.Owner() == id_)
            chain.Clear();
        chain.ForgetRoots();
    }

private:
    // The folder a call works in: kept in this thread's chain, or opened for
    // the call alone (a path outside every trusted folder).
    struct Parent {
        int fd = -1;
        bool owned = false;
        FolderDescriptorCounts* counts = nullptr;
        Parent() = default;
        Parent(const Parent&) = delete;
        Parent& operator=(const Parent&) = delete;
        Parent(Parent&& o) noexcept : fd(o.fd), owned(o.owned), counts(o.counts) { o.fd = -1; }
        ~Parent()
        {
            if (owned)
                CloseFolder(fd, counts);
        }
    };

    // The trusted folder that `path` lies in (the longest one), or "".
    std::string TrustedRootOf(const std::string& path) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string best;
        for (const std::string& root : trusted_) {
            const bool inside = path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                                (root == "/" || path[root.size()] == '/');
            if ((inside || path == root) && root.size() > best.size())
                best = root;
        }
        return best;
    }

    // Opens the folder that holds `path` and gives the last component in
    // `leaf`. Up to a trusted folder the path is opened as given; below it,
    // each level with O_NOFOLLOW, so no link is followed. A path outside every
    // trusted folder is opened as given (the caller's own choice).
    Parent OpenParent(const std::string& pathIn, std::string& leaf, int& error) const
    {
        const std::string path = WithoutTrailingSlashes(pathIn);
        if (path.size() >= kPathLimitBytes) {
            error = ENAMETOOLONG;
            return {};
        }
        const std::size_t slash = path.rfind('/');
        leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        if (leaf.empty() || leaf == "." || leaf == "..") {
            error = EINVAL;
            return {};
        }
        const std::string root = TrustedRootOf(parent);
        Parent out;
        out.counts = counts_.get();
        if (root.empty()) {
            out.fd = OpenFolderAt(AT_FDCWD, parent.c_str(), false, counts_.get());
            out.owned = true;
            if (out.fd < 0)
                error = errno;
            return out;
        }
        out.fd = ThisThreadsChain().Open(id_, generation_.load(), counts_, root, parent, error);
        return out;
    }

    bool IsTrustedFolder(const std::string& path) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return trusted_.count(WithoutTrailingSlashes(path)) != 0;
    }

    int Stat(const std::string& path, struct stat& st) const
    {
        // A chosen folder is taken as given, link or not.
        if (IsTrustedFolder(path))
            return ::stat(path.c_str(), &st);
        std::string leaf;
        int error = 0;
        Parent parent = OpenParent(path, leaf, error);
        if (parent.fd < 0) {
            errno = error;
            return -1;
        }
        return ::fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    }

    const std::uint64_t id_ = nextFileSystemId++;
    std::atomic<std::uint64_t> generation_{0};
    std::shared_ptr<FolderDescriptorCounts> counts_;
    mutable std::mutex mutex_;
    std::set<std::string> trusted_;
};

}  // namespace

TargetFileSystem& PosixTargetFileSystem()
{
    static PosixFileSystem fs;
    return fs;
}

std::unique_ptr<TargetFileSystem> MakePosixTargetFileSystem(std::shared_ptr<FolderDescriptorCounts> counts)
{
    return std::make_unique<PosixFileSystem>(std::move(counts));
}

}  // namespace torvane
