#include "savekit/save_destination.h"

#include "base/sort_rules.h"
#include "savekit/recovered_target.h"

#include <algorithm>
#include <cerrno>
#include <functional>

namespace torvane {
namespace {

// Removes trailing "/" (not the one of "/" itself).
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Number of bytes of the first `chars` UTF-8 characters of `text`. A
// character takes no more continuation bytes than its lead byte announces,
// and a stray continuation byte counts as a character of its own, so a name
// that is not UTF-8 never makes one "character" of hundreds of bytes.
std::size_t Utf8PrefixBytes(std::string_view text, std::size_t chars)
{
    std::size_t i = 0;
    while (i < text.size() && chars > 0) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        ++i;
        for (std::size_t k = 1; k < length && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
             ++k)
            ++i;
        --chars;
    }
    return i;
}

// Cuts UTF-8 text to at most `bytes` bytes at a character boundary.
std::string CutUtf8(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return std::string(text);
    std::size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return std::string(text.substr(0, n));
}

std::string AsciiUpper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The extension of a name, dot included, as the shell finds it: after the
// last dot, when that part holds no blank. Empty when there is none.
std::string_view NameExtension(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    std::string_view ext = name.substr(dot);
    if (ext.find(' ') != std::string_view::npos)
        return {};
    return ext;
}

// A name Windows keeps for a device, with or without an extension ("CON",
// "nul.txt", "COM1.jpg"): an NTFS volume mounted with windows_names refuses it.
bool IsDeviceName(std::string_view name)
{
    const std::string base = AsciiUpper(std::string(name.substr(0, name.find('.'))));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

// The longest extension (bytes after the dot) a renamed name keeps behind its number.
constexpr std::size_t kMostExtensionBytes = 32;

// Creates one folder; a too-long leaf is cut so that it fits. 0 or errno.
int MakeFolderFitting(SaveSession& session, std::string& path)
{
    int err = session.Fs().MakeDirectory(path);
    if (err == ENAMETOOLONG) {
        std::string leaf = LastComponent(path);
        if (leaf.size() > kNameMaxBytes) {
            path = JoinPath(ParentFolder(path), CutUtf8(leaf, kNameMaxBytes));
            err = session.Fs().MakeDirectory(path);
        }
    }
    if (err == EEXIST && session.Fs().IsDirectory(path))
        return 0;
    return err;
}

}  // namespace

std::string SanitizeNameComponent(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F)
            out += '_';
        else
            out += c;
    }
    if (out.empty() || out == "." || out == "..")
        out = "_" + out;
    return out;
}

std::string PortableNameComponent(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        switch (c) {
        case '"':
        case '*':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|': out += '_'; break;
        default: out += c; break;
        }
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    if (out.empty() || IsDeviceName(out))
        out.insert(0, "_");
    return out;
}

std::string RefusedNameReplacement(std::string_view name)
{
    std::string portable = PortableNameComponent(name);
    if (portable != name)
        return portable;
    std::string ascii;
    ascii.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); i += std::max<std::size_t>(1, Utf8PrefixBytes(name.substr(i), 1)))
        ascii += static_cast<unsigned char>(name[i]) < 0x80 ? name[i] : '_';
    return ascii != name ? ascii : std::string();
}

bool IsRefusedName(SaveSession& session, const std::string& path, int error)
{
    if (error == EINVAL || error == EILSEQ || error == EPERM)
        return true;
    if (error != ENOENT)
        return false;
    const std::string parent = ParentFolder(path);
    return !parent.empty() && session.Fs().IsDirectory(parent);
}

bool IsDestinationUnusable(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EIO:
    case ENOTCONN:  // a FUSE driver (exFAT, NTFS) that went away with its device
    case ECONNABORTED:
    case ENODEV:
    case ENXIO:
    case ESTALE: return true;
    default: return false;
    }
}

std::u32string DestinationNameKey(std::string_view name) { return FoldCaseKey(PortableNameComponent(name)); }

namespace {

// The hash of a file's path: its folder's path as the save made it (the
// save's folders of one name to the destination are kept apart already),
// and its name's key.
std::uint64_t DestinationPathHash(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(target).substr(0, slash);
    const std::string_view name =
        slash == std::string::npos ? std::string_view(target) : std::string_view(target).substr(slash + 1);
    const std::uint64_t folderHash = std::hash<std::string_view>{}(folder);
    const std::uint64_t nameHash = std::hash<std::u32string>{}(DestinationNameKey(name));
    return folderHash ^ (nameHash + 0x9E3779B97F4A7C15ull + (folderHash << 6) + (folderHash >> 2));
}

}  // namespace

void NoteFileWritten(SaveSession& session, const std::string& target)
{
    session.writtenFiles.Insert(DestinationPathHash(target));
}

bool WrittenByThisSave(SaveSession& session, const std::string& target)
{
    return !session.writtenFiles.Empty() && session.writtenFiles.Contains(DestinationPathHash(target));
}

std::string ParentFolder(std::string_view path)
{
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

std::string LastComponent(std::string_view path)
{
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string JoinPath(std::string_view folder, std::string_view name)
{
    std::string out(folder);
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += name;
    return out;
}

void ReportFolderFailure(SaveSession& session, const std::string& folder, int error)
{
    if (!session.failedFolders.insert(WithoutTrailingSlash(folder)).second)
        return;
    session.Report().Add(FileOutcome::Failed, folder,
                         error ? "the folder could not be created: " + ErrnoText(error)
                               : std::string("the folder could not be created: a file holds its place"));
}

bool PrepareDestinationRoot(SaveSession& session)
{
    const std::string root = WithoutTrailingSlash(session.Destination());
    if (session.Fs().Exists(root) && !session.Fs().IsDirectory(root)) {
        if (session.failedFolders.insert(root).second)
            session.Report().Add(FileOutcome::Failed, root, kDestinationNotAFolderText);
        return false;
    }
    const std::string replacement = CreateDestinationFolder(session, root);
    if (!replacement.empty())
        session.SetDestination(replacement);
    if (!session.Fs().IsDirectory(session.Destination())) {
        // The reason is in the report (recorded when the folder could not
        // be made): every file would fail the same way.
        ReportFolderFailure(session, session.Destination(), session.Fs().Exists(session.Destination()) ? 0 : ENOENT);
        return false;
    }
    return true;
}

std::string CreateDestinationFolder(SaveSession& session, const std::string& pathIn)
{
    const std::string path = WithoutTrailingSlash(pathIn);
    if (path.empty())
        return {};
    int err = session.Fs().MakeDirectory(path);
    if (err == 0)
        return {};
    if (err == EEXIST) {
        if (session.Fs().IsDirectory(path))
            return {};
        // A file holds the folder's name: the folder goes under a "_zq_N" name.
        std::string other = FirstFreeRename(session, path);
        const int otherErr = session.Fs().MakeDirectory(other);
        if (otherErr == 0 || session.Fs().IsDirectory(other))
            return other;
        ReportFolderFailure(session, path, otherErr == EEXIST ? 0 : otherErr);
        return {};
    }
    if (IsRefusedName(session, path, err)) {
        // The destination refuses the name (FAT, exFAT): the folder takes the
        // name it can have, and its files and folders go in there.
        const std::string portable = RefusedNameReplacement(LastComponent(path));
        if (!portable.empty()) {
            const std::string other = JoinPath(ParentFolder(path), portable);
            const std::string replacement = CreateDestinationFolder(session, other);
            if (!replacement.empty())
                return replacement;
            return session.Fs().IsDirectory(other) ? other : std::string();
        }
    }
    if (err == ENOENT) {
        int prefixErr = 0;
        std::string replacement = CreateEveryPrefix(session, path, &prefixErr);
        if (replacement.empty() && prefixErr != 0 && !session.Fs().IsDirectory(path))
            ReportFolderFailure(session, path, prefixErr);
        return replacement;
    }
    if (err == ENAMETOOLONG)
        return HandleTooLongPath(session, path);
    // No permission, a read-only file system, a file in place of a parent
    // folder, no space: nothing can be saved under it, and the user is told.
    // A destination that takes nothing more ends the save, as for a file.
    if (IsDestinationUnusable(err)) {
        session.ShowMessageOnce(kDestinationFullText);
        session.RequestStop(SaveStopCause::DestinationFull);
    }
    ReportFolderFailure(session, path, err);
    return {};
}

std::string CreateEveryPrefix(SaveSession& session, const std::string& pathIn, int* error)
{
    if (error)
        *error = 0;
    const std::string path = WithoutTrailingSlash(pathIn);
    std::string prefix;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        std::string component = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (pos == 0 && component.empty()) {
            prefix = "/";   // an absolute path starts at the root
        } else if (!component.empty()) {
            if (!prefix.empty() && prefix.back() != '/')
                prefix += '/';
            prefix += component;
            int err = session.Fs().MakeDirectory(prefix);
            if (err == ENAMETOOLONG)
                return HandleTooLongPath(session, path);
            if (err != 0 && err != EEXIST && error && *error == 0)
                *error = err;
        }
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    return {};
}

std::string HandleTooLongPath(SaveSession& session, const std::string& pathIn)
{
    const std::string path = WithoutTrailingSlash(pathIn);
    if (!session.longPathApplyAll) {
        TooLongReply reply;
        if (session.Questions())
            reply = session.Questions()->AskTooLong(path);
        switch (reply.choice) {
        case TooLongChoice::Move:
            session.longPathRedirectFolder = session.Destination() + kMiscFolderLeaf + "/";
            break;
        case TooLongChoice::Browse:
            session.longPathRedirectFolder = reply.browsedFolder;
            session.Fs().TrustFolder(reply.browsedFolder);
            if (session.longPathRedirectFolder.empty() || session.longPathRedirectFolder.back() != '/')
                session.longPathRedirectFolder += '/';
            break;
        case TooLongChoice::Ignore:
        default:
            if (reply.applyAll) {
                session.longPathApplyAll = true;
                session.longPathIgnoreAll = true;
            }
            return {};
        }
        if (reply.applyAll)
            session.longPathApplyAll = true;
    }
    if (session.longPathIgnoreAll || session.longPathRedirectFolder.empty())
        return {};
    // Make sure the redirect folder itself exists (no question can come from
    // here: it is the destination's own child or a folder the user browsed).
    {
        std::string redirect = WithoutTrailingSlash(session.longPathRedirectFolder);
        if (session.Fs().MakeDirectory(redirect) == ENOENT)
            CreateEveryPrefix(session, redirect);
    }
    std::string candidate = session.longPathRedirectFolder + SanitizeNameComponent(LastComponent(path));
    if (MakeFolderFitting(session, candidate) == 0)
        return candidate;
    std::string fallback = session.Destination() + kMiscFolderLeaf;
    if (MakeFolderFitting(session, fallback) == 0)
        return fallback;
    return {};
}

std::string MakeShortTargetName(std::string_view name)
{
    std::string_view ext = NameExtension(name);
    if (ext.size() > 32)
        ext = {};
    std::string base(name.substr(0, Utf8PrefixBytes(name, 6)));
    return AsciiUpper(base + "~(1)" + std::string(ext));
}

std::string ShortenTargetName(SaveSession& session, const std::string& fullPath, const std::string& folderPath,
                              std::string_view name, std::string_view preset)
{
    if (name.size() <= kNameMaxBytes && fullPath.size() < kPathMaxBytes)
        return {};
    std::string shortName = preset.empty() ? MakeShortTargetName(name) : std::string(preset);
    if (!preset.empty()) {
        // An 8.3 name cuts the extension to three characters: the file keeps
        // its own (".jpeg", not ".JPE") when that is all the two differ in.
        const std::string_view own = NameExtension(name);
        const std::string_view cut = NameExtension(shortName);
        if (!own.empty() && !cut.empty() && own.size() <= 32 && own.size() > cut.size() &&
            AsciiUpper(std::string(own.substr(0, cut.size()))) == AsciiUpper(std::string(cut)))
            shortName = shortName.substr(0, shortName.size() - cut.size()) + std::string(own);
    }
    shortName = SanitizeNameComponent(shortName);
    std::string target = JoinPath(folderPath, shortName);
    if (session.shortenedTargets.insert(target).second)
        return shortName;
    // Another file of this save has that short name already: count up.
    std::string_view ext = NameExtension(shortName);
    std::string stem = shortName.substr(0, shortName.size() - ext.size());
    auto tilde = stem.rfind("~(");
    if (tilde != std::string::npos && !stem.empty() && stem.back() == ')')
        stem.erase(tilde);
    // The numbers below the one last given for this stem are all taken.
    std::uint64_t& from = session.shortNameFrom[JoinPath(folderPath, stem + "~()" + std::string(ext))];
    for (std::uint64_t n = std::max<std::uint64_t>(from, 2); n < 1000000; ++n) {
        std::string candidate = stem + "~(" + std::to_string(n) + ")" + std::string(ext);
        target = JoinPath(folderPath, candidate);
        if (session.shortenedTargets.insert(target).second) {
            from = n + 1;
            return candidate;
        }
    }
    return shortName;
}

std::string NumberedName(std::string_view name, std::uint64_t n)
{
    const std::string suffix = "_zq_" + std::to_string(n);
    return CutUtf8(name, kNameMaxBytes - suffix.size()) + suffix;
}

std::string FirstFreeRename(SaveSession& session, const std::string& target)
{
    std::string folder = ParentFolder(target);
    std::string name = LastComponent(target);
    std::string base = name, ext;
    auto dot = name.rfind('.');
    // The extension stays behind the number; what follows the last dot is
    // an extension only when it is short (as for the short names), else it
    // is part of the name and cut with it.
    const bool hasExtension = dot != std::string::npos && dot != 0 && name.size() - dot - 1 <= kMostExtensionBytes;
    if (hasExtension) {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    // A long name with a number could pass NAME_MAX: cut the base.
    const std::size_t room = kNameMaxBytes - ext.size() - 32;
    if (base.size() > room)
        base = CutUtf8(base, room);
    // Every number below the one last handed out for this target is taken
    // (by this save or by what was there before it): the search goes on
    // from there. That number itself is tested again, since a name proposed
    // is not always used (the Replace question may be answered Skip).
    std::uint64_t& from = session.renameFrom[target];
    for (std::uint64_t n = from;; ++n) {
        std::string leaf = base + "_zq_" + std::to_string(n);
        if (hasExtension)
            leaf += "." + ext;
        std::string candidate = folder.empty() ? leaf : JoinPath(folder, leaf);
        if (!session.Fs().Exists(candidate)) {
            from = n;
            return candidate;
        }
    }
}

std::string ResolveNameConflict(SaveSession& session, const std::string& targetIn)
{
    std::string target = targetIn;
    // A user-edited rename may name an existing file again: ask again (bounded).
    for (int round = 0; round < 16; ++round) {
        if (!session.Fs().Exists(target))
            return target;
        if (session.replaceAnswer == ReplaceAnswer::SkipAll)
            return {};
        if (session.replaceAnswer == ReplaceAnswer::RenameAll)
            return FirstFreeRename(session, target);
        if (session.replaceAnswer == ReplaceAnswer::OverwriteAll) {
            // A folder cannot be overwritten by a file, and a file of this
            // save is not replaced by another: the file is renamed.
            if (session.Fs().IsDirectory(target) || WrittenByThisSave(session, target))
                return FirstFreeRename(session, target);
            return target;
        }
        ReplaceReply reply;
        if (session.Questions())
            reply = session.Questions()->AskReplace(target, FirstFreeRename(session, target));
        else
            reply.answer = ReplaceAnswer::Skip;
        session.replaceAnswer = reply.answer;
        switch (reply.answer) {
        case ReplaceAnswer::Skip:
        case ReplaceAnswer::SkipAll:
            return {};
        case ReplaceAnswer::Cancel:
            session.replaceAnswer = ReplaceAnswer::SkipAll;
            session.RequestStop();
            return {};
        case ReplaceAnswer::Rename:
        case ReplaceAnswer::RenameAll:
            if (reply.path.empty() || reply.path == target)
                reply.path = FirstFreeRename(session, target);
            target = reply.path;
            continue;   // test the new path again
        case ReplaceAnswer::Overwrite:
        case ReplaceAnswer::OverwriteAll:
        default:
            if (session.Fs().IsDirectory(target) || WrittenByThisSave(session, target))
                return FirstFreeRename(session, target);
            return target;
        }
    }
    return {};
}

std::string FileTarget(SaveSession& session, const std::string& folderPath, const std::string& rawName,
                       const std::string& preset)
{
    std::string name = SanitizeNameComponent(rawName);
    std::string target = JoinPath(folderPath, name);
    // No preset stays no preset (a sanitized empty name would be "_").
    const std::string safePreset = preset.empty() ? std::string() : SanitizeNameComponent(preset);
    // In a folder whose own path is too long no short name helps: the file
    // goes the too-long-path road with its own name, cut only where no file
    // system takes it (a name is never sent to the destination to fail).
    if (folderPath.size() >= kPathLimitBytes && name.size() <= kNameMaxBytes)
        return target;
    std::string shortName = ShortenTargetName(session, target, folderPath, name, safePreset);
    if (!shortName.empty())
        target = JoinPath(folderPath, shortName);
    return target;
}

}  // namespace torvane
