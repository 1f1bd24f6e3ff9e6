#include "carving/carving_pass.h"

#include "base/byte_view.h"
#include "base/program_state.h"
#include "base/saturating.h"
#include "disk/sector_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace torvane {

namespace {

// The header of an AVI chunk that holds a video frame: a stream number of two
// decimal digits, "dc" (compressed) or "db", then the frame's size (little
// endian), from what the smallest JPEG takes up to what no frame would.
bool VideoFrameChunkHeader(const std::uint8_t* h)
{
    const auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
    if (!digit(h[0]) || !digit(h[1]) || h[2] != 'd' || (h[3] != 'c' && h[3] != 'b'))
        return false;
    const std::uint32_t size = ByteView(h, 8).U32(4);
    return size >= 64 && size <= (64u << 20);
}

std::string RangeText(std::uint64_t endSector)
{
    char text[64];
    std::snprintf(text, sizeof text, "sectors  of  total %llu", static_cast<unsigned long long>(endSector));
    return text;
}

}  // namespace

CarvingPass::CarvingPass(Job& job, CarvingEvents* events, CarvingSearchState& search, CarvingPassSetup setup)
    : job_(job), events_(events), search_(search), setup_(std::move(setup))
{
    if (setup_.signatures)
        probe_ = SignatureProbe(*setup_.signatures);
}

CarvingPass::~CarvingPass()
{
    // Every way out of Run() closes the files; this only guards an exception.
    CloseOpenFiles();
}

CarvingPassEnd CarvingPass::Run()
{
    const bool general = setup_.pass == CarvingPassKind::General;
    search_.table.StartPass();
    search_.counters.pass = general ? 1 : 2;

    std::vector<std::string> levels = search_.searchLevels;
    levels.emplace_back(general ? kGeneralPassFolder : kThoroughPassFolder);
    TargetFileSystem& fs = search_.fileSystem ? *search_.fileSystem : PosixTargetFileSystem();
    output_ = std::make_unique<CarvedOutput>(fs, search_.destination, levels, search_.table, setup_.naming,
                                             search_.filesPerFolder);
    // A folder that cannot be made shows when the first carved file cannot
    // be created there.
    output_->MakePassFolder();
    search_.foldersUsed.insert(output_->FoldersUsed().begin(), output_->FoldersUsed().end());

    if (events_) {
        CarvingPassInfo info;
        info.pass = setup_.pass;
        info.startSector = setup_.startSector;
        info.endSector = setup_.endSector;
        info.rangeText = RangeText(setup_.endSector);
        info.statusText = setup_.statusText;
        info.passFolder = output_->PassFolder();
        events_->OnPassStarted(info);
    }
    if (probe_.Empty())
        return CarvingPassEnd::NoSignatures;

    if (!search_.device && !search_.devicePath.empty()) {
        DeviceHandle handle;
        if (handle.Open(search_.devicePath))
            search_.device = handle.Get();
    }
    std::uint64_t end = setup_.endSector;
    deviceBytes_ = std::numeric_limits<std::uint64_t>::max();
    if (search_.device) {
        // Past the device's end there is nothing to carve: zeros there would
        // only lengthen the last file.
        const std::uint64_t size = search_.device->SizeBytes();
        const std::uint64_t sectors = size / kSectorSize + (size % kSectorSize ? 1 : 0);
        end = std::min(end, sectors);
        deviceBytes_ = size;
    }
    search_.counters.currentSector = setup_.startSector;
    firstByte_ = setup_.startSector * kSectorSize;
    tailEnd_ = 0;
    reader_ = std::make_unique<BlockReadAhead>(search_.device, setup_.startSector, end, search_.readAheadBlocks,
                                               search_.blockSectors);

    CarvingPassEnd result = CarvingPassEnd::RangeDone;
    for (;;) {
        if (job_.StopRequested()) {
            result = CarvingPassEnd::Stopped;
            break;
        }
        CarvingBlock* block = reader_->Next();
        if (!block)
            break;
        search_.counters.currentSector.store(block->firstSector, std::memory_order_relaxed);
        if (block->failed) {
            const ReadOutcome outcome = ResolveReadFailure(*block);
            if (outcome != ReadOutcome::Go) {
                result = outcome == ReadOutcome::Cancelled ? CarvingPassEnd::ReadCancelled : CarvingPassEnd::Stopped;
                break;
            }
        }
        CarvingPassEnd ended = CarvingPassEnd::RangeDone;
        if (!ProbeBlock(*block, ended)) {
            result = ended;
            break;
        }
        if (!EndOfBlock(*block)) {
            result = CarvingPassEnd::DestinationFailed;
            break;
        }
        const std::size_t held = Held(*block);
        if (held >= sizeof tail_) {
            std::memcpy(tail_, block->data + held - sizeof tail_, sizeof tail_);
            tailEnd_ = block->firstSector * kSectorSize + held;
        }
    }
    CloseOpenFiles();
    reader_.reset();
    search_.foldersUsed.insert(output_->FoldersUsed().begin(), output_->FoldersUsed().end());
    return result;
}

CarvingPass::ReadOutcome CarvingPass::ResolveReadFailure(CarvingBlock& block)
{
    for (;;) {
        if (applyToAll_ == kReadFailureSkip)
            return ReadOutcome::Go;
        if (applyToAll_ == kReadFailureRetry) {
            RetryRead(block);
            return ReadOutcome::Go;  // one more read per block, then on with what it gave
        }
        JobQuestion question{kReadFailureQuestion, kReadFailureText,
                             {kReadFailureRetryLabel, kReadFailureSkipLabel, kReadFailureCancelLabel}};
        const std::optional<int> answer = job_.Ask(question);
        if (!answer)
            return ReadOutcome::Stopped;  // Stop while the question was up
        const int choice = *answer < 0 ? -1 : (*answer & 0xFF);
        const bool toAll = *answer >= 0 && (*answer & kReadFailureApplyToAll) != 0;
        if (choice == kReadFailureCancel) {
            job_.Stop();
            return ReadOutcome::Cancelled;
        }
        if (choice == kReadFailureRetry) {
            if (toAll)
                applyToAll_ = kReadFailureRetry;
            RetryRead(block);
            if (!block.failed || toAll)
                return ReadOutcome::Go;
            continue;  // still unreadable: ask again
        }
        // Skip, or the question closed some other way: the unreadable
        // sectors stay zeros, the rest of the block is used.
        if (choice == kReadFailureSkip && toAll)
            applyToAll_ = kReadFailureSkip;
        return ReadOutcome::Go;
    }
}

void CarvingPass::RetryRead(CarvingBlock& block)
{
    if (!search_.devicePath.empty()) {
        DeviceHandle handle;
        if (handle.Open(search_.devicePath)) {
            search_.device = handle.Get();
            reader_->SwitchDevice(search_.device);
        }
    }
    // Retry means asking the device again: the block's sectors it failed
    // before are no longer taken as known to be bad.
    if (search_.device)
        search_.device->Ledger().ForgetUnreadable(block.firstSector, block.firstSector + block.sectors);
    ReadCarvingBlock(search_.device.get(), block);
}

bool CarvingPass::ProbeBlock(const CarvingBlock& block, CarvingPassEnd& end)
{
    const std::uint8_t* data = block.data;
    // The files still open read this block at once: where their formats end
    // them, and which headers in it lie inside them, is known before its
    // sectors are probed.
    FeedOpenFiles(block);
    // A format may show its end only in bytes after it: an end that lies
    // before this block was passed by when its bytes were probed, and a file
    // right after it (or a header its file vouched for while it read on) is
    // probed now. A file of no bytes found there would end there again.
    const std::uint64_t base = block.firstSector * kSectorSize;
    std::uint64_t behind = 0;
    for (bool first = true;; first = false) {
        const std::uint64_t earliest = EarliestEnd();
        if (earliest >= base || (!first && earliest <= behind))
            break;
        behind = earliest;
        if (!ProbeBehind(block, earliest, end))
            return false;
    }
    // The block was written by the reader thread: its lines sit in another
    // core's cache. Fetching the probed line of a sector a little ahead hides
    // that wait behind the probes of the sectors before it.
    constexpr std::size_t kAhead = 16;
    constexpr std::size_t kPassOverRun = 64;
    for (std::size_t s = 0; s < kAhead && s < block.sectors; ++s)
        __builtin_prefetch(data + s * kSectorSize);
    // Sectors the block holds whole: the probe reads them where they lie.
    const std::size_t whole = Held(block) / kSectorSize;
    for (std::size_t s = 0; s < block.sectors; ++s) {
        if (open_.empty() && s < whole) {
            // No file open, so nothing ends here and a sector matters only
            // when one of its key bytes starts some record: most sectors are
            // passed over with the probe's one test per key offset, the stop
            // and the position looked at once per run of them.
            const std::size_t runEnd = std::min(whole, s + kPassOverRun);
            std::size_t t = s;
            while (t < runEnd && !probe_.AnyCandidate(data + t * kSectorSize)) {
                if (t + kAhead < block.sectors)
                    __builtin_prefetch(data + (t + kAhead) * kSectorSize);
                ++t;
            }
            if (t > s) {
                search_.counters.currentSector.store(block.firstSector + t - 1, std::memory_order_relaxed);
                if (job_.StopRequested()) {
                    end = CarvingPassEnd::Stopped;
                    return false;
                }
                s = t - 1;
                continue;
            }
        }
        if (s + kAhead < block.sectors)
            __builtin_prefetch(data + (s + kAhead) * kSectorSize);
        search_.counters.currentSector.store(block.firstSector + s, std::memory_order_relaxed);
        if (job_.StopRequested()) {
            end = CarvingPassEnd::Stopped;
            return false;
        }
        if (!open_.empty() && !CloseEndedFiles(block, s * kSectorSize, end))
            return false;
        if (!ProbeAt(block, s * kSectorSize, end))
            return false;
    }
    return CloseEndedFiles(block, Held(block), end);
}

bool CarvingPass::ProbeAt(const CarvingBlock& block, std::size_t offset, CarvingPassEnd& end)
{
    const std::uint8_t* sector = block.data + offset;
    std::uint8_t copy[kSectorSize];
    if (offset + kSectorSize > Held(block)) {
        // Past a file that ended in the block's last sector: what is left of
        // the block, zeros after it.
        const std::size_t have = Held(block) - offset;
        std::memcpy(copy, sector, have);
        std::memset(copy + have, 0, kSectorSize - have);
        sector = copy;
    }
    if (setup_.policy == CarvingHitPolicy::FirstHit) {
        const int hit = probe_.FirstHit(sector);
        if (hit < 0 || InsideOpenFile(block, offset))
            return true;
        if (sector[0] == 0xFF && sector[1] == 0xD8 && sector[2] == 0xFF && VideoFrameAt(block, offset))
            return true;
        if (!Hit(block, offset, static_cast<std::uint32_t>(hit), true)) {
            end = CarvingPassEnd::DestinationFailed;
            return false;
        }
        return true;
    }
    if (!probe_.AnyCandidate(sector))
        return true;
    bool first = true;
    for (std::size_t k = 0; k < probe_.KeyCount(); ++k) {
        // A sector with many matches still stops within one key offset.
        if (job_.StopRequested()) {
            end = CarvingPassEnd::Stopped;
            return false;
        }
        hits_.clear();
        probe_.CollectHits(k, sector, hits_);
        if (first && !hits_.empty() && InsideOpenFile(block, offset))
            return true;
        for (std::uint32_t record : hits_) {
            if (!Hit(block, offset, record, first)) {
                end = CarvingPassEnd::DestinationFailed;
                return false;
            }
            first = false;
        }
    }
    return true;
}

void CarvingPass::FeedOpenFiles(const CarvingBlock& block)
{
    const std::uint64_t base = block.firstSector * kSectorSize;
    const std::size_t held = Held(block);
    for (OpenFile& file : open_) {
        if (!file.finder || file.finder->Current() != FileEndFinder::State::Reading || file.fed >= base + held)
            continue;
        const std::size_t from = file.fed > base ? static_cast<std::size_t>(file.fed - base) : 0;
        file.finder->Feed(block.data + from, held - from);
        file.fed = base + held;
    }
}

std::uint64_t CarvingPass::EarliestEnd() const
{
    std::uint64_t earliest = std::numeric_limits<std::uint64_t>::max();
    for (const OpenFile& file : open_) {
        if (file.finder && file.finder->Current() == FileEndFinder::State::Ended)
            earliest = std::min(earliest, SaturatingAdd(file.deviceStart, file.finder->Length()));
    }
    return earliest;
}

bool CarvingPass::ProbeBehind(const CarvingBlock& block, std::uint64_t from, CarvingPassEnd& end)
{
    const std::uint64_t base = block.firstSector * kSectorSize;
    // A header at the end of the bytes probed reads on into the sector after
    // them: each piece is read with one sector more.
    const std::size_t room = (std::size_t{search_.blockSectors} + 1) * kSectorSize;
    if (!behind_)
        behind_ = std::make_unique_for_overwrite<std::uint8_t[]>(room);
    std::uint64_t at = from;
    while (at < base) {
        if (job_.StopRequested()) {
            end = CarvingPassEnd::Stopped;
            return false;
        }
        CarvingBlock piece;
        piece.firstSector = at / kSectorSize;
        const std::uint32_t probed = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(block.firstSector - piece.firstSector, search_.blockSectors));
        piece.sectors = probed + 1;
        piece.data = behind_.get();
        const std::uint64_t pieceBase = piece.firstSector * kSectorSize;
        const std::size_t probedBytes = std::size_t{probed} * kSectorSize;
        std::memset(piece.data, 0, room);
        if (search_.device)
            ReadBytesFrom(*search_.device, pieceBase, piece.data, probedBytes);
        if (pieceBase + probedBytes == base) {
            // The sector after them is this block's first: as the block has it.
            std::memcpy(piece.data + probedBytes, block.data, std::min<std::size_t>(kSectorSize, Held(block)));
        } else if (search_.device) {
            ReadBytesFrom(*search_.device, pieceBase + probedBytes, piece.data + probedBytes, kSectorSize);
        }
        // The files found in the pieces before read on; one that shows now
        // that it ended before this piece is probed after from its end.
        FeedOpenFiles(piece);
        const std::uint64_t earliest = EarliestEnd();
        if (earliest < pieceBase) {
            at = earliest;
            continue;
        }
        const std::size_t start = static_cast<std::size_t>(at - pieceBase);
        // The files that end up to `at` close; one ending inside a sector is
        // probed after right there, one ending at a sector's start here.
        if (!CloseEndedFiles(piece, start, end))
            return false;
        if (start % kSectorSize == 0 && !ProbeAt(piece, start, end))
            return false;
        for (std::size_t offset = start / kSectorSize * kSectorSize + kSectorSize; offset < probedBytes;
             offset += kSectorSize) {
            if (!CloseEndedFiles(piece, offset, end) || !ProbeAt(piece, offset, end))
                return false;
        }
        if (!CloseEndedFiles(piece, probedBytes, end))
            return false;
        at = pieceBase + probedBytes;
    }
    FeedOpenFiles(block);
    return true;
}

std::size_t CarvingPass::Held(const CarvingBlock& block) const
{
    const std::uint64_t start = block.firstSector * kSectorSize;
    if (start >= deviceBytes_)
        return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(block.Bytes(), deviceBytes_ - start));
}

bool CarvingPass::InsideOpenFile(const CarvingBlock& block, std::size_t offset) const
{
    const std::uint64_t at = block.firstSector * kSectorSize + offset;
    for (const OpenFile& file : open_) {
        if (!file.finder || !file.finder->Bounded())
            continue;
        switch (file.finder->Current()) {
        case FileEndFinder::State::Reading:
            // It read past this header and goes on: the header is its own
            // where its format vouches for the bytes there.
            if (at - file.deviceStart < file.finder->Vouched())
                return true;
            break;
        case FileEndFinder::State::Ended:
            if (EndInBlock(file, block) > offset)
                return true;
            break;
        case FileEndFinder::State::Lost:
            break;
        }
    }
    return false;
}

std::size_t CarvingPass::EndInBlock(const OpenFile& file, const CarvingBlock& block)
{
    if (!file.finder || file.finder->Current() != FileEndFinder::State::Ended)
        return std::numeric_limits<std::size_t>::max();
    const std::uint64_t base = block.firstSector * kSectorSize;
    const std::uint64_t end = SaturatingAdd(file.deviceStart, file.finder->Length());
    // An end that a format showed only in this block's bytes may lie in the
    // block before: the file closes at this block's start.
    if (end <= base)
        return 0;
    if (end - base > std::numeric_limits<std::size_t>::max())
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(end - base);
}

std::uint64_t CarvingPass::KeptWhenCut(const OpenFile& file, std::uint64_t cut)
{
    if (!file.finder)
        return cut;
    if (file.finder->Current() == FileEndFinder::State::Ended)
        return std::min(cut, file.finder->Length());
    // Cut by a header, its largest size, the end of the range or a stop: it
    // keeps what its format allows (a PDF: up to its last own marker).
    return std::min(cut, file.finder->Trimmed(cut));
}

std::uint64_t CarvingPass::KeptSoFar(const OpenFile& file, std::uint64_t through)
{
    if (!file.finder)
        return through;
    switch (file.finder->Current()) {
    case FileEndFinder::State::Reading:
        return std::min(through, file.finder->Kept());
    case FileEndFinder::State::Ended:
        return std::min(through, file.finder->Length());
    case FileEndFinder::State::Lost:
        break;
    }
    return std::min(through, file.finder->Trimmed(through));
}

bool CarvingPass::CloseEndedFiles(const CarvingBlock& block, std::size_t limit, CarvingPassEnd& end)
{
    for (;;) {
        std::size_t first = std::numeric_limits<std::size_t>::max();
        for (const OpenFile& file : open_)
            first = std::min(first, EndInBlock(file, block));
        if (first > limit)
            return true;
        const std::uint64_t at = block.firstSector * kSectorSize + first;
        std::vector<OpenFile> keep;
        bool ok = true;
        bool moved = false;  // a file of no bytes would start here again and again
        for (OpenFile& file : open_) {
            if (EndInBlock(file, block) != first) {
                keep.push_back(std::move(file));
                continue;
            }
            moved = moved || at > file.deviceStart;
            if (!CloseAt(file, file.finder->Length(), &block))
                ok = false;
        }
        open_ = std::move(keep);
        if (!ok) {
            DestinationFailure();
            end = CarvingPassEnd::DestinationFailed;
            return false;
        }
        // A file stored right after this one, with no slack, starts here.
        if (moved && first % kSectorSize != 0 && first < Held(block) && !ProbeAt(block, first, end))
            return false;
    }
}

bool CarvingPass::VideoFrameAt(const CarvingBlock& block, std::size_t offset) const
{
    // Only a sector's start is looked at: the header then lies whole in the
    // sector before.
    std::uint8_t header[sizeof tail_];
    const std::uint64_t at = block.firstSector * kSectorSize + offset;
    if (offset % kSectorSize != 0 || at < firstByte_ + sizeof header)
        return false;  // the bytes before the range are not looked at
    if (offset != 0) {
        std::memcpy(header, block.data + offset - sizeof header, sizeof header);
    } else if (tailEnd_ == at) {
        std::memcpy(header, tail_, sizeof header);  // the end of the block before
    } else {
        return false;  // bytes read again behind a block: those before are not held
    }
    return VideoFrameChunkHeader(header);
}

bool CarvingPass::Hit(const CarvingBlock& block, std::size_t offset, std::uint32_t record, bool firstAtOffset)
{
    const std::uint64_t at = block.firstSector * kSectorSize + offset;
    if (firstAtOffset && !open_.empty()) {
        // The files open now were started before this header: they end
        // where it begins.
        bool ok = true;
        for (OpenFile& file : open_) {
            if (!CloseAt(file, at - file.deviceStart, &block))
                ok = false;
        }
        open_.clear();
        if (!ok) {
            DestinationFailure();
            return false;
        }
    }

    const FileType1& signature = setup_.signatures->records[record];
    int error = 0;
    ExtensionFolderRow row;
    std::unique_ptr<CarvedTarget> target = output_->Open(signature, error, &row);
    if (!target) {
        DestinationFailure();
        return false;
    }
    if (events_)
        events_->OnExtensionRow(row);
    OpenFile file;
    file.target = std::move(target);
    file.maxSize = signature.MaxSizeBytes();
    file.deviceStart = at;
    file.firstSector = block.firstSector + offset / kSectorSize;
    const std::size_t available = Held(block) - offset;
    file.finder = MakeFileEndFinder(block.data + offset, available, file.maxSize);
    if (file.finder)
        file.finder->Feed(block.data + offset, available);
    file.fed = at + available;
    open_.push_back(std::move(file));
    return true;
}

bool CarvingPass::EndOfBlock(const CarvingBlock& block)
{
    const std::uint64_t base = block.firstSector * kSectorSize;
    const std::uint64_t blockEnd = base + Held(block);
    std::vector<OpenFile> keep;
    bool ok = true;
    for (OpenFile& file : open_) {
        if (!ok || !file.target) {
            keep.push_back(std::move(file));
            continue;
        }
        const std::uint64_t through = blockEnd - file.deviceStart;
        if (through > file.maxSize) {
            // Its largest size: reached before any block end (inside its
            // first block, or found behind this block), it keeps that many
            // bytes; else it ends at the previous block end.
            const std::uint64_t cut = file.through == 0 ? file.maxSize : file.through;
            if (!CloseAt(file, cut, &block))
                ok = false;
            continue;
        }
        file.through = through;
        if (!WriteUpTo(file, KeptSoFar(file, through), &block)) {
            Discard(file);
            ok = false;
            continue;
        }
        keep.push_back(std::move(file));
    }
    open_ = std::move(keep);
    if (!ok) {
        DestinationFailure();
        return false;
    }
    return true;
}

bool CarvingPass::WriteUpTo(OpenFile& file, std::uint64_t length, const CarvingBlock* block)
{
    if (length <= file.written)
        return !file.failed;
    // The bytes from the device before `block` (all of them without one).
    std::uint64_t inBlock = std::numeric_limits<std::uint64_t>::max();
    if (block) {
        const std::uint64_t base = block->firstSector * kSectorSize;
        inBlock = base > file.deviceStart ? base - file.deviceStart : 0;
    }
    const std::size_t chunk = std::size_t{search_.blockSectors} * kSectorSize;
    while (file.written < length && file.written < inBlock) {
        // Read again: bytes a format held back until it showed it keeps them.
        if (!reread_)
            reread_ = std::make_unique_for_overwrite<std::uint8_t[]>(chunk);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(
            chunk, std::min(length, inBlock) - file.written));
        const std::uint64_t offset = file.deviceStart + file.written;
        if (search_.device)
            ReadBytesFrom(*search_.device, offset, reread_.get(), n);
        else
            std::memset(reread_.get(), 0, n);
        if (!Write(file, reread_.get(), n))
            return false;
    }
    if (file.written < length && block) {
        const std::uint64_t base = block->firstSector * kSectorSize;
        const std::size_t from = static_cast<std::size_t>(file.deviceStart + file.written - base);
        const std::size_t held = Held(*block);
        if (from < held) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(length - file.written, held - from));
            if (!Write(file, block->data + from, n))
                return false;
        }
    }
    return !file.failed;
}

bool CarvingPass::Write(OpenFile& file, const std::uint8_t* data, std::size_t length)
{
    if (file.failed || !file.target || !file.target->file)
        return false;
    if (file.target->file->Write(data, length) != 0) {
        file.failed = true;
        return false;
    }
    file.written += length;
    search_.counters.bytesWritten.fetch_add(length, std::memory_order_relaxed);
    return true;
}

bool CarvingPass::CloseAt(OpenFile& file, std::uint64_t cut, const CarvingBlock* block)
{
    if (!file.target)
        return true;
    const std::uint64_t kept = KeptWhenCut(file, cut);
    if (!WriteUpTo(file, kept, block)) {
        Discard(file);
        return false;
    }
    std::unique_ptr<CarvedTarget> target = std::move(file.target);
    // A format that showed its end only in the bytes after it may have
    // ended before what was written; cut it back there.
    if (kept < file.written && target->file->Truncate(kept) == 0)
        file.written = kept;
    const int closed = target->file->Close();
    target->file.reset();
    if (closed != 0) {
        file.failed = true;
        file.target = std::move(target);
        Discard(file);
        return false;
    }

    CarvedFile carved;
    carved.path = target->path;
    carved.name = target->name;
    carved.extension = target->extension;
    carved.size = file.written;
    carved.firstSector = file.firstSector;
    carved.pass = setup_.pass;
    search_.counters.filesFound.fetch_add(1);
    search_.counters.bytesKept.fetch_add(file.written, std::memory_order_relaxed);
    if (setup_.pass == CarvingPassKind::General)
        search_.counters.generalFiles.fetch_add(1);
    else
        search_.counters.omittedFiles.fetch_add(1);
    const ExtensionFolderRow row =
        search_.table.Update(ExtensionRowKey(target->extension), [](ExtensionFolderRow& r) { ++r.filesFound; });
    if (events_) {
        events_->OnCarvedFile(carved);
        events_->OnExtensionRow(row);
    }
    return true;
}

void CarvingPass::Discard(OpenFile& file)
{
    if (!file.target)
        return;
    std::unique_ptr<CarvedTarget> target = std::move(file.target);
    if (target->file)
        target->file->Close();
    target->file.reset();
    TargetFileSystem& fs = search_.fileSystem ? *search_.fileSystem : PosixTargetFileSystem();
    fs.RemoveFile(target->path);
    // The file was counted in its folder when it was made.
    const ExtensionFolderRow row = search_.table.Update(ExtensionRowKey(target->extension), [](ExtensionFolderRow& r) {
        if (r.count > 0)
            --r.count;
    });
    if (events_)
        events_->OnExtensionRow(row);
}

void CarvingPass::CloseOpenFiles()
{
    // A stop, the end of the range or a failure: each keeps what it held at
    // the last block end. A file begun in the block the stop came in holds
    // nothing yet, and one whose format keeps none of what was written so
    // far (bytes written before its format showed where it ends): it is
    // removed, not listed as found with no byte in it.
    for (OpenFile& file : open_) {
        if (file.target && KeptWhenCut(file, file.through) == 0)
            Discard(file);
        else
            CloseAt(file, file.through, nullptr);
    }
    open_.clear();
}

void CarvingPass::DestinationFailure()
{
    // The pass ends with DestinationFailed; the search is not stopped by
    // anyone, and its end says so.
    job_.Ask(JobQuestion{kMessageQuestion, ProgramState::Instance().Messages.SaveDestinationFailedText, {"OK"}});
    CloseOpenFiles();
}

}  // namespace torvane
