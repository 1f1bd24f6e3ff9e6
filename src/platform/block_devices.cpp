/*
 * Gathers facts about the block devices listed under a sysfs root, and classifies paths.
 * ReadBlockDevices walks class/block and reads each device's major:minor numbers, its parent disk
 * when it is a partition, its loop backing file and its slaves. ResolvePathAsFarAsItExists
 * canonicalises the part of a path that exists and keeps the rest. KindOfPath asks stat whether a
 * path is a block device or a regular file.
 */
#include "platform/block_devices.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

namespace torvane {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, without its line end; empty when unreadable.
std::string FirstLineOf(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    // Trailing CR, LF and spaces are dropped, so "8:1 " reads as "8:1".
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool ParseNumbers(const std::string& text, unsigned& major, unsigned& minor)
{
    const std::size_t colon = text.find(':');
    // Requires digits, a colon, then digits: "259:3" gives 259 and 3; an empty side, or text over
    // 24 characters, is refused.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || text.size() > 24)
        return false;
    const std::string a = text.substr(0, colon), b = text.substr(colon + 1);
    if (a.find_first_not_of("0123456789") != std::string::npos ||
        b.find_first_not_of("0123456789") != std::string::npos)
        return false;
    major = static_cast<unsigned>(std::stoul(a));
    minor = static_cast<unsigned>(std::stoul(b));
    return true;
}

}  // namespace

std::vector<BlockDeviceFacts> ReadBlockDevices(const std::string& sysfsRoot)
{
    std::vector<BlockDeviceFacts> out;
    std::error_code ec;
    const fs::path classDir = fs::path(sysfsRoot) / "class" / "block";
    // A directory that cannot be listed ends the walk, and the devices gathered so far are
    // returned.
    for (fs::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec)) {
        BlockDeviceFacts facts;
        facts.name = it->path().filename().string();
        const fs::path dir = it->path();
        // An entry without a readable major:minor is skipped.
        if (!ParseNumbers(FirstLineOf(dir / "dev"), facts.major, facts.minor))
            continue;
        std::error_code e2;
        if (fs::exists(dir / "partition", e2)) {
            // A partition's entry resolves to a directory inside its disk's own directory, so the
            // name of the parent directory is the disk.
            const fs::path real = fs::canonical(dir, e2);
            if (!e2)
                facts.parentDisk = real.parent_path().filename().string();
        }
        facts.loopBackingFile = FirstLineOf(dir / "loop" / "backing_file");
        // A file deleted while attached is named with " (deleted)" behind it.
        constexpr char kDeleted[] = " (deleted)";
        constexpr std::size_t kDeletedLength = sizeof kDeleted - 1;
        // Example: "/img/a.bin (deleted)" becomes "/img/a.bin"; a name that is only the suffix is
        // kept as it is.
        if (facts.loopBackingFile.size() > kDeletedLength &&
            facts.loopBackingFile.compare(facts.loopBackingFile.size() - kDeletedLength, kDeletedLength, kDeleted) == 0)
            facts.loopBackingFile.resize(facts.loopBackingFile.size() - kDeletedLength);
        // A device without a slaves directory keeps an empty list.
        for (fs::directory_iterator s(dir / "slaves", e2), send; !e2 && s != send; s.increment(e2))
            facts.slaves.push_back(s->path().filename().string());
        out.push_back(std::move(facts));
    }
    return out;
}

std::string ResolvePathAsFarAsItExists(const std::string& path)
{
    if (path.empty())
        return {};
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec)
        p = fs::path(path);
    p = p.lexically_normal();
    fs::path rest;
    fs::path existing = p;
    // Walks up, moving each last component into rest, until a prefix exists; that prefix is
    // resolved through links and rest is appended. Example: with /mnt/x a link to /data,
    // /mnt/x/new/f becomes /data/new/f.
    while (!existing.empty()) {
        std::error_code e2;
        if (fs::exists(existing, e2)) {
            const fs::path real = fs::canonical(existing, e2);
            if (!e2) {
                fs::path whole = rest.empty() ? real : real / rest;
                std::string text = whole.lexically_normal().string();
                while (text.size() > 1 && text.back() == '/')
                    text.pop_back();
                return text;
            }
        }
        // The root has been tried, so the walk stops.
        if (!existing.has_relative_path())
            break;
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    // No prefix could be resolved: the normalised absolute path, without trailing slashes, is
    // returned.
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

PathKind KindOfPath(const std::string& path)
{
    PathKind kind;
    struct stat st {};
    // stat follows links, so a link to a device counts as that device; an empty path or a failed
    // stat leaves every field at its default.
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return kind;
    if (S_ISBLK(st.st_mode)) {
        kind.blockDevice = true;
        kind.major = major(st.st_rdev);
        kind.minor = minor(st.st_rdev);
    } else if (S_ISREG(st.st_mode)) {
        kind.regularFile = true;
    }
    return kind;
}

}  // namespace torvane
