/*
 * Makes the folder chain for one carving pass and creates each carved file under it. The
 * constructor joins the destination and the levels into cumulative paths, and MakeLevels creates
 * them in order through MakeCarvedFolder, noting each in foldersUsed_. Open takes the folder and
 * suffix from the extension's table row, makes that folder, then tries successive counter values
 * that start past both the stored counter and the highest number the folder already holds.
 * highest_ keeps that number per folder and prefix, so a folder is scanned once and later files
 * continue from it.
 */
#include "carving/carved_output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string_view>

namespace torvane {

int MakeCarvedFolder(TargetFileSystem& fs, const std::string& path)
{
    // Only EEXIST is looked into further: the existing entry is accepted when it is a real
    // directory and not a symbolic link.
    const int made = fs.MakeDirectory(path);
    if (made == 0)
        return 0;
    if (made != EEXIST)
        return made;
    if (fs.IsSymbolicLink(path))
        return ELOOP;
    if (!fs.IsDirectory(path))
        return ENOTDIR;
    return 0;
}

CarvedOutput::CarvedOutput(TargetFileSystem& fs, std::string destination, std::vector<std::string> levels,
                           ExtensionTable& table, CarvedNaming naming, std::uint64_t filesPerFolder)
    : fs_(fs), table_(table), naming_(std::move(naming)), filesPerFolder_(filesPerFolder == 0 ? 1 : filesPerFolder)
{
    std::string path = std::move(destination);
    // A lone "/" survives the trim. "/out//" with levels {"A","B"} gives "/out/A" and "/out/A/B";
    // an empty destination gives the relative "A" and "A/B".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (const std::string& level : levels) {
        if (!path.empty() && path.back() != '/')
            path.push_back('/');
        path += level;
        levelPaths_.push_back(path);
    }
    // With no levels the pass folder is the trimmed destination itself.
    passFolder_ = path;
}

int CarvedOutput::MakeLevels(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        if (const int error = MakeCarvedFolder(fs_, path); error != 0)
            return error;
        foldersUsed_.insert(path);
    }
    return 0;
}

int CarvedOutput::MakePassFolder()
{
    return MakeLevels(levelPaths_);
}

std::unique_ptr<CarvedTarget> CarvedOutput::Open(const FileType1& record, int& error, ExtensionFolderRow* row)
{
    error = 0;
    const std::string extension = CarvedExtensionText(record.extension);
    if (extension.empty()) {
        error = EINVAL;
        return nullptr;
    }
    const std::uint64_t limit = filesPerFolder_;
    ExtensionFolderChoice choice;
    std::uint64_t lastFileNo = 0;
    // The choice and the last number are copied out of the callback, since the row is only
    // reachable inside Update.
    ExtensionFolderRow counted = table_.Update(ExtensionRowKey(extension), [&](ExtensionFolderRow& r) {
        choice = ChooseExtensionFolder(r, limit);
        lastFileNo = r.lastFileNo;
    });
    const std::string folder = passFolder_ + "/" + choice.folderName;
    std::vector<std::string> paths = levelPaths_;
    paths.push_back(folder);
    // Every level is checked again for each file, so a level replaced by a link since the last
    // file is refused here.
    if (const int made = MakeLevels(paths); made != 0) {
        error = made;
        return nullptr;
    }

    const bool perPass = !naming_.prefix.empty();
    const std::string prefix = perPass ? naming_.prefix : extension;
    // The last number used; an earlier search's files in this folder come first.
    std::uint64_t counter = std::max(perPass ? passCounter_ : lastFileNo,
                                     HighestNumberIn(folder, prefix, choice.suffix, extension));
    bool tried = false;
    // Example: passCounter_ 4 and a folder already holding GNDR00007 make the first try 8; if that
    // name exists, 9 is tried next.
    for (int attempt = 0; attempt < kCarvedNameAttempts; ++attempt) {
        ++counter;
        // The pass counter also advances past names that were skipped, so they are not retried for
        // another extension.
        if (perPass)
            passCounter_ = counter;
        auto target = std::make_unique<CarvedTarget>();
        target->extension = extension;
        target->name = MakeCarvedFileName(prefix, extension, choice.suffix, counter);
        target->path = folder + "/" + target->name;
        // Never replaced: a name that is taken is passed over.
        if (fs_.Exists(target->path))
            continue;
        int refused = 0;
        target->file = fs_.Create(target->path, refused);
        if (target->file) {
            // Storing the counter here lets the next HighestNumberIn call for this folder return
            // it without scanning again.
            highest_[folder + "/" + prefix] = counter;
            if (!perPass) {
                counted = table_.Update(counted.extension, [&](ExtensionFolderRow& r) { r.lastFileNo = counter; });
            }
            if (row)
                *row = counted;
            return target;
        }
        error = refused != 0 ? refused : EIO;
        // Only a name refused for lack of permission is passed over; any
        // other refusal of the first name says the destination is unusable.
        if (!tried && error != EACCES && error != EPERM)
            return nullptr;
        tried = true;
    }
    // Error is still 0 only when every name tried already existed.
    if (error == 0)
        error = EEXIST;
    return nullptr;
}

std::uint64_t CarvedOutput::HighestNumberIn(const std::string& folder, const std::string& prefix,
                                            const std::string& suffix, const std::string& extension)
{
    const std::string key = folder + "/" + prefix;
    if (const auto it = highest_.find(key); it != highest_.end())
        return it->second;
    const auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    const std::string tail = suffix + "." + extension;
    std::uint64_t highest = 0;
    std::error_code ec;
    // An error while listing ends the scan quietly; a folder that cannot be listed counts as
    // holding no numbered files.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Prefix and tail compare case-insensitively: with prefix "jpg", no suffix and extension
        // "jpg", "JPG00012.JPG" yields 12.
        if (name.size() <= prefix.size() + tail.size() || !same(std::string_view(name).substr(0, prefix.size()), prefix))
            continue;
        const std::string_view digits =
            std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - tail.size());
        // At most 18 digits keeps stoull within the range of a 64-bit value.
        if (digits.empty() || digits.size() > 18 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            !same(std::string_view(name).substr(name.size() - tail.size()), tail))
            continue;
        highest = std::max<std::uint64_t>(highest, std::stoull(std::string(digits)));
    }
    highest_[key] = highest;
    return highest;
}

}  // namespace torvane
