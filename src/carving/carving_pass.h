// One carving pass over a sector range: the engine both carving searches run.
//
// The range is read in blocks of 256 KB (block_read_ahead.h) and every sector
// is probed at the key offsets of the pass's signatures (signature_probe.h).
// A sector that matches starts a carved file there: its data begins at the
// start of that sector, even when the header lies further in.
//
// The Photo Search takes the first matching signature of a sector and has one
// file open at a time; the signature search opens a file for every matching
// signature, so several files started in one sector can be open at once.
//
// The Photo Search passes over a JPEG that is a frame of an AVI video: one
// at a sector's start whose 8 bytes before it (the sector before's last) are
// the header of the video chunk that holds it (two decimal digits and "dc" or
// "db", then a little-endian size a frame can have). A photo is never stored
// that way. The bytes before the range's first sector are not looked at: a
// frame there still comes out.
//
// A carved file is always one run of consecutive device bytes. Where its
// format shows its length (file_end.h), it ends at its own last byte:
// - a header found inside it (an Exif thumbnail, a member of an archive)
//   starts no file of its own and does not cut it short (a bzip2 stream,
//   whose blocks give no length, holds only the headers before its last
//   block mark: one further on starts a file);
// - the bytes after its end are not carved with it; when its end falls
//   inside a sector, a header right there starts the next file at that byte
//   (files stored back to back, with no slack between them). A format that
//   shows its end only in the bytes after it may show it in a later block
//   than the one its end lies in: the bytes from its end up to that block
//   are then read from the device again and probed as a block's are;
// - a header in bytes that do not fit its format (it was overwritten) ends
//   it as below.
// A file of any other format, or one whose bytes stopped fitting its
// format, ends at the first of:
// - the next sector that starts a file: it keeps every byte before that
//   sector, even past its type's largest size (which is only tested at block
//   ends);
// - a block end at which the bytes it holds plus the block's bytes would pass
//   its largest size: it keeps the bytes up to the previous block end;
// - its largest size reached within its first block: it keeps that many
//   bytes and is closed right there (left open, a later header would append
//   bytes from further on after a gap);
// - the end of the range, or a stop: it keeps what it held at the last block
//   end.
// A file cut by a header or by the end of the range keeps only what its
// format allows (a PDF: up to its last own end-of-file marker).
//
// Only what a carved file keeps is written: at each block end an open file
// is written up to what its format says it keeps whatever follows
// (FileEndFinder::Kept; a PDF past a marker waits to see whether an update
// follows). The bytes held back are not kept in memory: when the file turns
// out to keep them, they are read from the device again (they are one run of
// consecutive device bytes), so a search never writes bytes it would then
// cut off, and memory stays the same whatever the files' sizes.
//
// A block that cannot be read is put to the user (carving_events.h: retry,
// skip with zeros in place of what cannot be read, or cancel). A stop, a
// cancel or a destination that takes no more closes every open carved file,
// flushed, and lists it, before the pass returns. A carved file that cannot
// be written whole (the destination is full) is removed and not counted.
#pragma once

#include "base/job.h"
#include "carving/block_read_ahead.h"
#include "carving/carved_output.h"
#include "carving/carving_events.h"
#include "carving/extension_table.h"
#include "carving/file_end.h"
#include "carving/signature_file.h"
#include "carving/signature_probe.h"
#include "savekit/save_target.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace torvane {

enum class CarvingHitPolicy {
    FirstHit,  // Photo Search: the first matching signature of a sector
    EveryHit,  // signature search: every matching signature
};

enum class CarvingPassEnd {
    RangeDone,          // searched to the end of the range
    Stopped,            // Stop (the job's stop request)
    ReadCancelled,      // "Cancel Searching" after a read failure
    DestinationFailed,  // the destination took no more carved files
    NoSignatures,       // nothing to search for
};

// What the passes of one search share.
struct CarvingSearchState {
    DevicePtr device;          // null: opened from devicePath when a pass starts
    std::string devicePath;    // opened again on Retry; empty: `device` is read again
    TargetFileSystem* fileSystem = nullptr;
    std::string destination;
    std::vector<std::string> searchLevels;  // {ProgramBaseName, "Photo Search"}
    ExtensionTable table;
    CarvingCounters counters;
    std::uint64_t filesPerFolder = kCarvedFilesPerFolder;
    std::size_t readAheadBlocks = 8;
    std::uint32_t blockSectors = kCarvingBlockSectors;   // smaller in tests and fuzzing
    std::set<std::string> foldersUsed;
};

struct CarvingPassSetup {
    CarvingHitPolicy policy = CarvingHitPolicy::FirstHit;
    CarvingPassKind pass = CarvingPassKind::General;
    const SignatureList* signatures = nullptr;
    std::uint64_t startSector = 0;
    std::uint64_t endSector = 0;  // not itself read
    std::string statusText;
    CarvedNaming naming;
};

class CarvingPass {
public:
    CarvingPass(Job& job, CarvingEvents* events, CarvingSearchState& search, CarvingPassSetup setup);
    CarvingPass(const CarvingPass&) = delete;
    CarvingPass& operator=(const CarvingPass&) = delete;
    ~CarvingPass();

    CarvingPassEnd Run();

    // Closes every open carved file without appending anything more, and
    // lists it. The Photo Search's name for it; the signature search calls
    // it CloseOpenSigFiles. Both end every way out of a pass.
    void ClosePendingPhotoFiles() { CloseOpenFiles(); }
    void CloseOpenSigFiles() { CloseOpenFiles(); }

private:
    struct OpenFile {
        std::unique_ptr<CarvedTarget> target;
        std::uint64_t maxSize = 0;
        std::uint64_t deviceStart = 0;  // the device byte of its first byte
        std::uint64_t through = 0;      // its bytes up to the last block end it was open at
        std::uint64_t written = 0;      // bytes in the carved file
        std::uint64_t firstSector = 0;
        std::uint64_t fed = 0;          // the device byte after the last one its finder read
        bool failed = false;            // a write failed: the file is removed
        std::unique_ptr<FileEndFinder> finder;  // null: its format shows no end
    };
    enum class ReadOutcome { Go, Cancelled, Stopped };

    ReadOutcome ResolveReadFailure(CarvingBlock& block);
    void RetryRead(CarvingBlock& block);
    bool ProbeBlock(const CarvingBlock& block, CarvingPassEnd& end);
    // Probes the 512 bytes at `offset` of the block (a sector, or the byte
    // after a file that ended inside one). false: the destination failed.
    bool ProbeAt(const CarvingBlock& block, std::size_t offset, CarvingPassEnd& end);
    bool Hit(const CarvingBlock& block, std::size_t offset, std::uint32_t record, bool firstAtOffset);
    // Whether the JPEG that starts the sector at `offset` of `block` is a
    // frame of an AVI video (the chunk header of a frame lies right before
    // it). false where the bytes before are not at hand: the range's first
    // sector, the first sector of bytes read again behind a block.
    bool VideoFrameAt(const CarvingBlock& block, std::size_t offset) const;
    // Gives each open file's finder the bytes of `block` it has not read.
    void FeedOpenFiles(const CarvingBlock& block);
    // The device byte where the open file that ended first ends, or
    // UINT64_MAX when none has ended.
    std::uint64_t EarliestEnd() const;
    // Probes the bytes from `from`, the end of a file that showed only in
    // `block`, up to `block`: they are read from the device again, probed as
    // a block's are, and the files found there read on into `block`.
    bool ProbeBehind(const CarvingBlock& block, std::uint64_t from, CarvingPassEnd& end);
    // Whether an open file's format shows that the bytes at `offset` are its own.
    bool InsideOpenFile(const CarvingBlock& block, std::size_t offset) const;
    // Closes the open files whose known end lies at or before `limit` in the
    // block, and probes right after each end that falls inside a sector.
    bool CloseEndedFiles(const CarvingBlock& block, std::size_t limit, CarvingPassEnd& end);
    // Where the known end of `file` lies in `block`, or SIZE_MAX.
    static std::size_t EndInBlock(const OpenFile& file, const CarvingBlock& block);
    // The bytes `file` keeps when it is cut after `cut` bytes.
    static std::uint64_t KeptWhenCut(const OpenFile& file, std::uint64_t cut);
    // The bytes `file` keeps whatever follows, of the `through` it has read.
    static std::uint64_t KeptSoFar(const OpenFile& file, std::uint64_t through);
    bool EndOfBlock(const CarvingBlock& block);
    // The bytes of the block that the device holds: a device whose size is
    // no whole number of sectors ends inside its last block's last sector.
    std::size_t Held(const CarvingBlock& block) const;
    // Writes the file's bytes from what it holds up to `length`: those in
    // `block` (null: none) from there, the earlier ones read from the device
    // again. false: a write failed.
    bool WriteUpTo(OpenFile& file, std::uint64_t length, const CarvingBlock* block);
    bool Write(OpenFile& file, const std::uint8_t* data, std::size_t length);
    // Closes `file` cut after `cut` bytes: writes what it keeps, lists it.
    // false: it could not be written whole; it was removed.
    bool CloseAt(OpenFile& file, std::uint64_t cut, const CarvingBlock* block);
    // Removes a file that could not be written whole.
    void Discard(OpenFile& file);
    // Closes every open file at what it held at the last block end.
    void CloseOpenFiles();
    void DestinationFailure();

    Job& job_;
    CarvingEvents* events_;
    CarvingSearchState& search_;
    CarvingPassSetup setup_;
    SignatureProbe probe_;
    std::unique_ptr<CarvedOutput> output_;
    std::unique_ptr<BlockReadAhead> reader_;
    std::vector<OpenFile> open_;
    std::vector<std::uint32_t> hits_;
    std::unique_ptr<std::uint8_t[]> reread_;  // bytes read again for a file (allocated when first needed)
    std::unique_ptr<std::uint8_t[]> behind_;  // bytes read again to be probed (allocated when first needed)
    std::uint64_t deviceBytes_ = 0;  // the device's size
    std::uint64_t firstByte_ = 0;    // the device byte the range starts at
    // The last bytes of the block probed before (a frame's chunk header may
    // end there); tailEnd_ is the device byte after them (0: none kept).
    std::uint8_t tail_[8] = {};
    std::uint64_t tailEnd_ = 0;
    int applyToAll_ = -1;  // a Retry or Skip that holds for the rest of the pass
};

}  // namespace torvane
