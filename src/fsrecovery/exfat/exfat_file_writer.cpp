/*
 * Saves one found exFAT file. SettleTarget settles the name first. The device byte firstSector*512
 * is then mapped back to a cluster, and if it does not map cleanly the target is made empty and
 * reported with kFirstClusterOutsideText. The allocation (NoFatChain, deleted, valid length) comes
 * from the scan's index, or else from the cached folder records, and is used only when the
 * record's first cluster equals the one derived here. ReadExfatFileData streams the data into the
 * target through a sink while a counter reports progress to the session. The first report flag
 * that is set picks the reason handed to FinishTarget.
 */
#include "fsrecovery/exfat/exfat_file_writer.h"

#include "fsrecovery/exfat/exfat_file_reader.h"
#include "savekit/recovered_target.h"
#include "savekit/save_destination.h"
#include "savekit/save_target.h"

namespace torvane {

FileOutcome SaveExfatFile(SaveSession& session, Device& device, const ExfatSaveContext& context,
                          std::uint64_t firstSector, std::uint64_t size, std::string target, std::string name,
                          bool resolveConflict, const FoundEntry* entry)
{
    if (!SettleTarget(session, target, name, size, resolveConflict))
        return FileOutcome::Skipped;
    // A copy of the context's volume, so the device set here stays local to this call; the shared
    // context keeps a null device.
    ExfatVolume volume = context.volume;
    volume.device = &device;

    ExfatFileData file;
    file.size = size;
    if (size != 0) {
        auto cluster = volume.ClusterOfByte(firstSector * 512);
        // A cluster is found but does not start exactly at firstSector*512: this counts as outside
        // too, just like no cluster at all.
        if (!cluster || firstSector * 512 != volume.ClusterByte(*cluster)) {
            // No byte of it can be found, as for a FAT file whose first
            // cluster lies outside: the file is made, empty, and reported.
            FileOutcome failure = FileOutcome::Failed;
            std::unique_ptr<TargetFile> out = OpenRecoveredTarget(session, target, name, failure);
            if (!out)
                return failure;
            return FinishTarget(session, std::move(out), target, CopyResult{}, size, kFirstClusterOutsideText);
        }
        file.firstCluster = *cluster;
        ExfatFileRecord record;
        bool indexed = false;
        // With an entry, FindExact matches sector, parent, name and size, so another file at the
        // same cluster is not taken; without one, Find uses sector and size alone. The folder
        // records are consulted only when an entry names the parent folder, and they report
        // through entryUnread whether that folder had unreadable sectors.
        if (context.index)
            indexed = entry ? context.index->FindExact(
                                  ExfatFileKey{firstSector, entry->parentId, std::string(entry->Name()), size}, record)
                            : context.index->Find(firstSector, record, size);
        else if (context.folderRecords && entry)
            indexed = context.folderRecords->Find(
                volume, ExfatFileKey{firstSector, entry->parentId, std::string(entry->Name()), size}, record,
                &file.entryUnread);
        // A record whose first cluster differs from the derived one is ignored, and
        // allocationKnown stays false.
        if (indexed && record.firstCluster == *cluster) {
            file.allocationKnown = true;
            file.noFatChain = record.noFatChain;
            file.deleted = record.deleted;
            file.validLength = record.validLength;
        }
        file.bitmap = context.bitmap.get();
    }

    FileOutcome failure = FileOutcome::Failed;
    std::unique_ptr<TargetFile> out = OpenRecoveredTarget(session, target, name, failure);
    if (!out)
        return failure;
    TargetSinkOf<ExfatDataSink> sink(*out);
    ExfatReadControl control;
    // The counter is attached to the read control before the read, so progress reaches the session
    // while the read runs; Finish gets the bytes actually written.
    ReadProgressCounter counter(session);
    counter.Attach(control);
    const ExfatReadReport report = ReadExfatFileData(volume, file, sink, control);
    counter.Finish(report.bytesWritten);

    CopyResult copy;
    copy.bytesWritten = report.bytesWritten;
    copy.unreadableSectors = report.unreadableSectors;
    copy.stopped = report.outcome == ExfatReadOutcome::Stopped;
    copy.writeError = sink.error();
    // Only one reason is reported, by this precedence; an empty string means the copy has no
    // reason to give.
    const char* why = report.dataShort      ? kDataPastEndText
                      : report.chainGone    ? kChainEndsBeforeSizeText
                      : report.bitmapUnread ? kClustersInUseUnreadText
                      : report.entryUnread  ? kEntryUnreadText
                                            : "";
    return FinishTarget(session, std::move(out), target, copy, size, why);
}

FoundEntryWriter MakeExfatEntryWriter(ExfatSaveContext context)
{
    return [context = std::move(context)](SaveSession& session, Device& device, const FoundEntry& entry,
                                          const std::string& target, const std::string& name) {
        // ownId is the sector of the file's first cluster; passing the entry makes the index
        // lookup exact.
        return SaveExfatFile(session, device, context, entry.ownId, entry.size, target, name, true, &entry);
    };
}

ExfatSaveContext ExfatSaveContextOf(const CurrentPartition& partition, Device& device,
                                    std::shared_ptr<const ExfatFileIndex> index)
{
    ExfatSaveContext c;
    c.volume = LoadExfatVolume(partition, device);
    // The bitmap is found while the volume still holds this device. The device is then cleared, so
    // the context keeps no pointer to it and each save sets its own.
    c.bitmap = std::make_shared<const ExfatAllocationBitmap>(FindExfatAllocationBitmap(c.volume));
    c.volume.device = nullptr;
    // Folder records are read and cached only when no scan index is given; with an index,
    // folderRecords stays null.
    if (!index)
        c.folderRecords = std::make_shared<ExfatFolderRecordCache>();
    c.index = std::move(index);
    return c;
}

}  // namespace torvane
