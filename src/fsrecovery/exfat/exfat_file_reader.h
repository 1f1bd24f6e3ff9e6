// Reads the data of one exFAT file in order and hands it to a sink: the
// clusters of its FAT chain, or consecutive clusters when the file is flagged
// NoFatChain (or its chain was cleared when it was deleted: then, with the
// allocation bitmap at hand, passing over the clusters it gives to other
// files; a live file whose chain is missing is read consecutively and
// reported, chainGone, as is a deleted file placed without bits of the
// bitmap that could not be read, bitmapUnread); bytes past the
// ValidDataLength as zeros (the file system never wrote them); an unreadable
// sector as 512 zero bytes, so that later bytes keep their offsets. Nothing
// past the end of the volume is read, and nothing is allocated by the file's
// size: a length beyond the volume gives what the volume holds and an
// Incomplete outcome.
#pragma once

#include "fsrecovery/exfat/exfat_volume.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace torvane {

class ExfatDataSink {
public:
    virtual ~ExfatDataSink() = default;
    // False stops the read (a write error).
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
};

struct ExfatReadControl {
    std::function<bool()> stopRequested;             // tested before every chunk
    std::function<void(std::uint64_t)> progress;     // bytes written so far
};

// What is known of the file's allocation.
struct ExfatFileData {
    std::uint32_t firstCluster = 0;
    std::uint64_t size = 0;            // bytes to give back (DataLength)
    std::uint64_t validLength = ~std::uint64_t(0);  // bytes written by the file system (ValidDataLength)
    bool allocationKnown = false;      // noFatChain and deleted below come from the entry set
    bool noFatChain = false;
    bool deleted = false;
    // The volume's allocation bitmap (may be null): a deleted file whose
    // chain was cleared is read around the clusters it gives to others.
    const ExfatAllocationBitmap* bitmap = nullptr;
    // The allocation is not known because the folder's sectors that may hold
    // the file's entry set could not be read again (a scan log's result).
    bool entryUnread = false;
};

enum class ExfatReadOutcome { Complete, Incomplete, Stopped, WriteFailed };

struct ExfatReadReport {
    ExfatReadOutcome outcome = ExfatReadOutcome::Complete;
    std::uint64_t bytesWritten = 0;
    std::uint64_t unreadableSectors = 0;
    bool followedChain = false;        // the data came along a FAT chain
    bool dataShort = false;            // the clusters ended before the size (chain broken, volume end)
    bool chainGone = false;            // a live file's chain is not in the FAT: read from consecutive clusters
    bool bitmapUnread = false;         // a deleted file's clusters were placed without bits that could not be read
    bool entryUnread = false;          // clusters taken as they follow without the entry set that would tell
};

ExfatReadReport ReadExfatFileData(const ExfatVolume& volume, const ExfatFileData& file, ExfatDataSink& sink,
                                  const ExfatReadControl& control = {});

}  // namespace torvane
