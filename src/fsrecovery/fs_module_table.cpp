#include "fsrecovery/fs_module_table.h"

#include "fsrecovery/exfat/exfat_module_record.h"
#include "fsrecovery/fat/fat_module_record.h"
#include "fsrecovery/ntfs/ntfs_module_record.h"

namespace torvane {

const std::vector<const FsModule*>& FsModules()
{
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
    for (const FsModule* module : FsModules())
        if (module->kind == kind)
            return module;
    return nullptr;
}

}  // namespace torvane
