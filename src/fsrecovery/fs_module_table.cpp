/*
 * Keeps one fixed list of file-system module records and answers per-FsKind questions from it.
 * Lookups search the list linearly. The answers cover the folder filing a results set should use
 * and whether a scan counts the miscellaneous folder. CountShownFolders applies that rule while
 * walking the results' folder list under its lock. Each query falls back to a default when no
 * record matches the kind.
 */
#include "fsrecovery/fs_module_table.h"

#include "fsrecovery/exfat/exfat_module_record.h"
#include "fsrecovery/fat/fat_module_record.h"
#include "fsrecovery/ntfs/ntfs_module_record.h"

namespace torvane {

const std::vector<const FsModule*>& FsModules()
{
    // The function-local static is built once, on the first call, from the records the modules
    // return, and the same vector is handed out afterwards.
    static const std::vector<const FsModule*> rows = {
        &Fat16FsModule(),
        &Fat32FsModule(),
        &ExfatFsModule(),
        &NtfsFsModule(),
    };
    return rows;
}

const FsModule* FindFsModule(FsKind kind)
{
    // The first record whose kind matches wins.
    for (const FsModule* module : FsModules())
        if (module->kind == kind)
            return module;
    return nullptr;
}

FolderFiling FolderFilingOf(FsKind kind)
{
    const FsModule* module = FindFsModule(kind);
    return module ? module->folderFiling : FolderFiling{};
}

void SetResultsKind(ScanResults& results, FsKind kind)
{
    results.SetFsKind(kind);
    results.SetFolderFiling(FolderFilingOf(kind));
}

bool ScanCountsMiscFolder(FsKind kind, RecoveryMode mode)
{
    const bool deep = mode == RecoveryMode::Deep;
    const FsModule* module = FindFsModule(kind);
    // A kind without a record counts the miscellaneous folder in a Basic scan and not in a Deep
    // one.
    return module ? (deep ? module->deepCountsMiscFolder : module->basicCountsMiscFolder) : !deep;
}

std::uint64_t CountShownFolders(ScanResults& results, FsKind kind, RecoveryMode mode)
{
    const bool misc = ScanCountsMiscFolder(kind, mode);
    // The lock is held for the whole walk along the linked `next` chain.
    auto lock = results.Lock();
    std::uint64_t folders = 0;
    for (RecoveredFolder* f = results.FirstFolder(); f; f = f->next)
        if (f->selfId != kMiscFolderId || misc)
            ++folders;
    return folders;
}

}  // namespace torvane
