// Where a save writes: the destination file system, behind a small interface
// so that tests can put a faulty one (a full disk, a failing write) in place
// of the real one. Every call answers with an errno value (0 = success), so
// that the save can tell a full destination from a name that is too long.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace torvane {

class TargetFile {
public:
    virtual ~TargetFile() = default;
    // Writes all `length` bytes; 0 or the errno of the failure.
    virtual int Write(const void* data, std::size_t length) = 0;
    // Closes the file (flushing what is left); 0 or errno. Called once.
    virtual int Close() = 0;
    // Cuts the file to its first `length` bytes (never longer); writing goes
    // on at its end. 0 or errno; a file that cannot be cut says ENOTSUP.
    virtual int Truncate(std::uint64_t length)
    {
        (void)length;
        return ENOTSUP;
    }
};

class TargetFileSystem {
public:
    virtual ~TargetFileSystem() = default;
    // Anything (file, folder, link) of that name exists; links are not followed.
    virtual bool Exists(const std::string& path) = 0;
    virtual bool IsDirectory(const std::string& path) = 0;
    // `path` itself is a symbolic link (whatever it points to).
    virtual bool IsSymbolicLink(const std::string& /*path*/) { return false; }
    // Creates one folder; 0 or errno (EEXIST when something of that name exists).
    virtual int MakeDirectory(const std::string& path) = 0;
    // Creates or truncates a file for writing. A symbolic link at `path` is
    // not followed (a recovered name never writes outside its folder).
    virtual std::unique_ptr<TargetFile> Create(const std::string& path, int& error) = 0;
    // Removes a file; 0 or errno.
    virtual int RemoveFile(const std::string& path) = 0;
    // Removes an empty folder; 0 or errno.
    virtual int RemoveDirectory(const std::string& path) = 0;
    // `folder` was chosen by the user (the destination, or a folder picked
    // for too-long paths): what lies under it is written without following
    // any symbolic link, while the folder's own path is taken as given.
    virtual void TrustFolder(const std::string& /*folder*/) {}
    // The walk that wrote through this thread is over: what the file system
    // keeps open for it (the folders of the last path) may be closed.
    virtual void ReleaseOpenFolders() {}
};

// Folder descriptors a real file system opened, for tests that bound them.
struct FolderDescriptorCounts {
    std::atomic<std::uint64_t> opened{0};    // folders opened in all
    std::atomic<std::int64_t> openNow{0};    // open at this moment
    std::atomic<std::int64_t> mostOpen{0};   // the most open at one time
};

// The real file system (open/write/close, mkdir). Below a trusted folder
// every level is opened with O_NOFOLLOW (openat from the folder down), so a
// symbolic link that already stands in the destination (a folder link
// pointing elsewhere) is never followed: a save writes inside the folder the
// user chose or not at all (ELOOP / ENOTDIR). The program may run as root.
//
// A save goes down a folder tree one level at a time and writes many files
// into each folder: each thread keeps the folders of the last path it
// opened (a bounded number of them, spread over its levels), and the next
// path is opened from the nearest of them that leads to it, not from the
// trusted folder down. A path of kPathLimitBytes or more is refused with
// ENAMETOOLONG, as the kernel refuses it when given whole: the save then
// takes its too-long-path road rather than making folders nobody can open
// by their path. Within one walk, a trusted folder opened again by its path
// must be the folder it was (its device and inode), or ENODEV answers: the
// destination's file system went away under its mount point.
TargetFileSystem& PosixTargetFileSystem();

inline constexpr std::size_t kPathLimitBytes = 4096;
// The most folder descriptors one thread keeps open between calls.
inline constexpr std::size_t kMostKeptFolders = 32;

// Another real file system, apart from the shared one (tests); `counts`,
// when given, follows the folder descriptors it opens.
std::unique_ptr<TargetFileSystem> MakePosixTargetFileSystem(std::shared_ptr<FolderDescriptorCounts> counts = {});

}  // namespace torvane
