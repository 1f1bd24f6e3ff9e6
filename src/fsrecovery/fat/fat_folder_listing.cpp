#include "fsrecovery/fat/fat_folder_listing.h"

#include "base/text_routines.h"
#include "fsrecovery/fat/fat_folder_walk.h"
#include "savekit/file_list_marks.h"
#include "savekit/file_type_texts.h"

#include <exception>
#include <new>
#include <string>
#include <vector>

namespace torvane {

std::uint64_t ListFatFolderFiles(ListRowModel& list, std::uint64_t firstRow, std::uint32_t cluster,
                                 const FatListingContext& context)
{
    if (!context.device || context.volume.kind == FatKind::None)
        return 0;
    if (cluster == 0 && !IsFatKind(context.volume.fs))
        return 0;
    const bool deep = context.deepSearch;
    const int columns = deep ? kDeepListColumnCount : kBasicListColumnCount;
    const int addendColumn = deep ? kDeepListAddend : kBasicListAddend;
    std::uint64_t added = 0;

    ListRowBatch batch(list, firstRow);

    FatFolderWalkOptions options;
    // The continuation into the cluster behind a one-cluster directory the
    // FAT ends is a Basic Search rule.
    options.followContinuation = !deep;
    options.basicSearch = !deep;
    options.countFiles = true;
    options.isIndexedFolder = context.isIndexedFolder;
    // Asked before each read: what the sectors read so far gave goes in first.
    options.stop = [&batch, &context] {
        batch.Flush();
        return context.abort && context.abort();
    };
    options.rootChildFolders = context.rootChildFolders;
    options.onUnreadableSector = context.unreadableSector;
    options.onFile = [&](const FatFileEntry& f) {
        if (context.abort && context.abort())
            return;
        ListRow out;
        std::vector<std::string>& cells = out.cells;
        cells.resize(static_cast<std::size_t>(columns));
        cells[kListName] = f.name;
        cells[kListType] = GetFileTypeTextOfName(f.name);
        cells[kListSize] = std::to_string(f.size);
        cells[kListDate] = FormatFatDate(f.date);
        cells[kListTime] = FormatFatTime(f.time);
        cells[kListSelfId] = std::to_string(f.storedCluster);
        cells[kListShortName] = f.shortName;
        // The walk completed a cleared high word: keep the shown cluster as
        // stored and give the high part (minus one) to the savers.
        if (f.firstCluster != f.storedCluster) {
            const std::uint64_t high = static_cast<std::uint32_t>(f.firstCluster - f.storedCluster);
            if (high != 0)
                cells[static_cast<std::size_t>(addendColumn)] = std::to_string(high - 1);
        }
        if (deep) {
            cells[kDeepListVolumeRow] = std::to_string(context.volumeRow);
            cells[kDeepListAttribute] = std::to_string(f.attribute);
            cells[kDeepListVolume] = context.volumeText;
        }
        SetRowDeletedMark(out, f.deleted);
        if (f.clusterUnsure)
            out.data |= kRowClusterUnsureBit;
        batch.Add(std::move(out));
        ++added;
        if (context.progress && added % 50 == 0)
            context.progress(added);
    };
    try {
        WalkFatFolderEntries(*context.device, context.volume, cluster, options);
    } catch (const std::bad_alloc&) {
        throw;  // out of memory: the listing ends with its message, not cut short without a word
    } catch (const std::exception&) {
        // Keep the rows listed so far.
    }
    batch.Flush();
    if (context.progress)
        context.progress(added);
    return added;
}

}  // namespace torvane
