// Destination folders, too-long paths and name conflicts.
//
// Paths are UTF-8 with "/" between components. A recovered name is untrusted:
// it may hold "/", control characters, or be "." or "..". Every component
// goes through SanitizeNameComponent before it becomes part of a path, so
// nothing a scanned volume holds can place a file outside the destination.
//
// Linux limits: a component of at most 255 bytes (NAME_MAX), a path below
// 4096 bytes (PATH_MAX). A file whose name or path passes them gets a short
// name ("AVERYV~(1).TXT", or its 8.3 name on FAT), made unique within the
// save; a folder that cannot be created for its length goes through the
// too-long-path question (give up, move into "KZU_Miscellaneous", or another
// folder).
//
// Destinations formatted FAT or exFAT (and NTFS mounted with windows_names)
// refuse names with some characters (a
// name an NTFS volume written from Linux holds, a damaged name a Deep Search
// found) and see names differing only in case as one: a refused name is
// written under RefusedNameReplacement, folders of one name in that sense are
// kept apart, and no file of a save is replaced by another of the same save
// without the user's word.
#pragma once

#include "savekit/save_session.h"

#include <string>
#include <string_view>

namespace torvane {

inline constexpr std::size_t kNameMaxBytes = 255;
inline constexpr std::size_t kPathMaxBytes = 4096;

// A safe file or folder name: "/" and control characters become "_"; an
// empty name, "." and ".." get a leading "_".
std::string SanitizeNameComponent(std::string_view name);

// The name a FAT or exFAT destination takes in place of `name` when it
// refuses it: each of " * : < > ? \ | becomes "_", and the dots and blanks
// at its end are dropped (a name of nothing else becomes "_"); a name Windows
// keeps for a device ("CON", "nul.txt", "COM1.jpg", which an NTFS volume
// mounted with windows_names refuses) gets a leading "_". `name` itself
// when it holds none of them. Names are sent to the destination as they are
// and changed only when it refuses them: a Linux folder keeps them whole.
std::string PortableNameComponent(std::string_view name);

// The name to try when the destination refuses `name`: its
// PortableNameComponent, or, when that is `name` itself, the name with every
// character beyond ASCII replaced by "_" (a FAT volume mounted without a
// Unicode character set takes no other); empty when neither differs.
std::string RefusedNameReplacement(std::string_view name);

// Whether `error`, from creating `path`, says that the destination refuses
// the name itself, not that it cannot write there: EINVAL or EILSEQ (the
// kernel's FAT and exFAT drivers), EPERM, or ENOENT while the folder that
// `path` goes in exists (a FUSE exFAT driver says so).
bool IsRefusedName(SaveSession& session, const std::string& path, int error);

// The key of a name under which a destination that folds case and refuses
// some characters (FAT, exFAT) sees two names as one.
std::u32string DestinationNameKey(std::string_view name);

// Marks `target` as written by this save, and tells whether it (or a name
// the destination takes for the same, see DestinationNameKey) was.
void NoteFileWritten(SaveSession& session, const std::string& target);
bool WrittenByThisSave(SaveSession& session, const std::string& target);

// A full, read-only, failing or vanished destination (ENOSPC, EDQUOT, EROFS,
// EIO; ENOTCONN or ECONNABORTED from a FUSE driver that went away with its
// device, ENODEV, ENXIO, ESTALE): nothing more can be written there, and the
// save stops with kDestinationFullText.
bool IsDestinationUnusable(int error);

// Path helpers ("/" separated).
std::string ParentFolder(std::string_view path);     // up to the last "/" (without it); "" when none
std::string LastComponent(std::string_view path);    // after the last "/"
std::string JoinPath(std::string_view folder, std::string_view name);

// Creates a destination folder. Returns the folder that takes its place when
// it had to be placed elsewhere (a redirected too-long folder, "_zq_N" when a
// file holds the name, its RefusedNameReplacement when the destination
// refuses the name), else an empty string. Missing parents are
// created first. A folder that cannot be made (no permission, a read-only
// file system, a file where a parent folder should be) goes into the report
// as a failure with the reason, once per save; a destination that is full,
// read-only or failing shows the destination message and stops the save, as
// a file that cannot be created there does.
std::string CreateDestinationFolder(SaveSession& session, const std::string& path);

// Creates every folder along `path`, first component first. Returns the
// replacement of the whole path when a component was too long and the user
// chose another place; else an empty string. `error`, when given, receives
// the reason a component could not be made (0 when none failed).
std::string CreateEveryPrefix(SaveSession& session, const std::string& path, int* error = nullptr);

// Makes the save's destination folder ready: created with its parents when
// missing. A destination that exists but is not a folder (a file the user
// named) is not replaced by another name: the report says it is no folder
// and false comes back, as for a folder that cannot be made.
bool PrepareDestinationRoot(SaveSession& session);

inline constexpr char kDestinationNotAFolderText[] = "the destination is not a folder";

// Records in the report, once per save and folder, that `folder` could not be
// created or used; `error` is its errno (0: it exists but is not a folder).
void ReportFolderFailure(SaveSession& session, const std::string& folder, int error);

// The folder that takes the place of a too-long folder path, or an empty
// string when the item is given up (asks unless an answer applies to all).
std::string HandleTooLongPath(SaveSession& session, const std::string& path);

// The first six characters of the name, "~(1)", and its extension, in upper
// case: averyverylongname.txt -> AVERYV~(1).TXT.
std::string MakeShortTargetName(std::string_view name);

// The replacement file name when `fullPath` (folder + name) is too long for
// the destination (a name above 255 bytes or a path of 4096 bytes or more),
// else an empty string. `preset` (the 8.3 name of a FAT entry) is used when
// given; when its extension is the name's own cut to three characters
// (".JPE" of ".jpeg"), the name's own extension takes its place. The name is
// kept unique within the save: a second file shortened to the same name gets
// "~(2)", "~(3)", ...
std::string ShortenTargetName(SaveSession& session, const std::string& fullPath, const std::string& folderPath,
                              std::string_view name, std::string_view preset);

// `name` + "_zq_" + `n`, the name cut at a character boundary so that the
// whole fits in NAME_MAX: the rename that keeps folders of one name apart.
std::string NumberedName(std::string_view name, std::uint64_t n);

// The first free rename of `target`: folder + base + "_zq_" + N + "." + ext,
// N counting from 0 (a name without a dot: name + "_zq_" + N).
std::string FirstFreeRename(SaveSession& session, const std::string& target);

// The path to write, or an empty string when the file is to be skipped
// (Skip, SkipAll, Cancel; Cancel also stops the save). Asks with the
// Replace question unless an answer for all files was given. "Overwrite"
// (for one file or all) replaces what was there before the save, never a
// file this save wrote (two recovered files of one name, or whose names the
// destination takes as one): the later file gets the first free rename.
std::string ResolveNameConflict(SaveSession& session, const std::string& target);

// The target of a file in `folderPath`: its sanitized name, shortened when too
// long for the destination (`preset`: the 8.3 name to prefer then).
std::string FileTarget(SaveSession& session, const std::string& folderPath, const std::string& rawName,
                       const std::string& preset);

}  // namespace torvane
