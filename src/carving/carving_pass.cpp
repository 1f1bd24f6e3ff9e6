#include "carving/carving_pass.h"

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
    ReadCarvingBlock(search_.device.get(), block);
}

bool CarvingPass::ProbeBlock(const CarvingBlock& block, CarvingPassEnd& end)
{
    const std::uint8_t* data = block.data;
    // The files still open read this block at once: where their formats end
    // them, and which headers in it lie inside them, is known before its
    // sectors are probed.
    for (OpenFile& file : open_) {
        if (file.finder && file.finder->Current() == FileEndFinder::State::Reading)
            file.finder->Feed(data + file.start, Held(block) - file.start);
    }
    // The block was written by the reader thread: its lines sit in another
    // core's cache. Fetching the probed line of a sector a little ahead hides
    // that wait behind the probes of the sectors before it.
    constexpr std::size_t kAhead = 16;
    for (std::size_t s = 0; s < kAhead && s < block.sectors; ++s)
        __builtin_prefetch(data + s * kSectorSize);
    for (std::size_t s = 0; s < block.sectors; ++s) {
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
        if (hit < 0 || InsideOpenFile(offset))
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
        if (first && !hits_.empty() && InsideOpenFile(offset))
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

std::size_t CarvingPass::Held(const CarvingBlock& block) const
{
    const std::uint64_t start = block.firstSector * kSectorSize;
    if (start >= deviceBytes_)
        return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(block.Bytes(), deviceBytes_ - start));
}

bool CarvingPass::InsideOpenFile(std::size_t offset) const
{
    for (const OpenFile& file : open_) {
        if (!file.finder || !file.finder->Bounded())
            continue;
        switch (file.finder->Current()) {
        case FileEndFinder::State::Reading: {
            // It read past this header and goes on: the header is its own
            // where its format vouches for the bytes there.
            const std::uint64_t at = file.written + (offset > file.start ? offset - file.start : 0);
            if (at < file.finder->Vouched())
                return true;
            break;
        }
        case FileEndFinder::State::Ended:
            if (EndInBlock(file) > offset)
                return true;
            break;
        case FileEndFinder::State::Lost:
            break;
        }
    }
    return false;
}

std::size_t CarvingPass::EndInBlock(const OpenFile& file)
{
    if (!file.finder || file.finder->Current() != FileEndFinder::State::Ended)
        return std::numeric_limits<std::size_t>::max();
    const std::uint64_t length = file.finder->Length();
    const std::uint64_t left = length > file.written ? length - file.written : 0;
    if (left > std::numeric_limits<std::size_t>::max() - file.start)
        return std::numeric_limits<std::size_t>::max();
    return file.start + static_cast<std::size_t>(left);
}

std::size_t CarvingPass::KeptUpTo(const OpenFile& file, std::size_t offset)
{
    std::size_t bytes = offset > file.start ? offset - file.start : 0;
    if (file.finder) {
        const std::uint64_t total = file.written + bytes;
        const std::uint64_t kept = file.finder->Trimmed(total);
        if (kept < total && kept >= file.written)
            bytes = static_cast<std::size_t>(kept - file.written);
    }
    return bytes;
}

bool CarvingPass::CloseEndedFiles(const CarvingBlock& block, std::size_t limit, CarvingPassEnd& end)
{
    for (;;) {
        std::size_t first = std::numeric_limits<std::size_t>::max();
        for (const OpenFile& file : open_)
            first = std::min(first, EndInBlock(file));
        if (first > limit)
            return true;
        std::vector<OpenFile> keep;
        bool ok = true;
        bool moved = false;  // a file of no bytes would start here again and again
        for (OpenFile& file : open_) {
            if (EndInBlock(file) != first) {
                keep.push_back(std::move(file));
                continue;
            }
            moved = moved || first > file.start || file.written > 0;
            if (ok && first > file.start && !Append(file, block.data + file.start, first - file.start))
                ok = false;
            CloseFile(file);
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

bool CarvingPass::Hit(const CarvingBlock& block, std::size_t offset, std::uint32_t record, bool firstAtOffset)
{
    if (firstAtOffset && !open_.empty()) {
        // The files open now were started before this header: they end
        // where it begins.
        for (OpenFile& file : open_) {
            const std::size_t bytes = KeptUpTo(file, offset);
            if (bytes > 0 && !Append(file, block.data + file.start, bytes)) {
                DestinationFailure();
                return false;
            }
        }
        CloseOpenFiles();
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
    file.firstSector = block.firstSector + offset / kSectorSize;
    file.start = offset;
    const std::size_t available = Held(block) - offset;
    file.finder = MakeFileEndFinder(block.data + offset, available, file.maxSize);
    if (file.finder)
        file.finder->Feed(block.data + offset, available);
    open_.push_back(std::move(file));
    return true;
}

bool CarvingPass::EndOfBlock(const CarvingBlock& block)
{
    const std::size_t length = Held(block);
    std::vector<OpenFile> keep;
    bool ok = true;
    for (OpenFile& file : open_) {
        if (!ok || !file.target) {
            keep.push_back(std::move(file));
            continue;
        }
        const std::uint64_t available = length - file.start;
        const std::uint64_t chunk = std::min(available, file.maxSize);
        file.total = SaturatingAdd(file.total, chunk);
        if (file.total > file.maxSize) {
            CloseFile(file);  // it would pass its largest size: it ends at the previous block end
            continue;
        }
        if (chunk > 0 && !Append(file, block.data + file.start, static_cast<std::size_t>(chunk))) {
            ok = false;
            keep.push_back(std::move(file));
            continue;
        }
        file.start = 0;
        if (chunk < available) {
            CloseFile(file);  // its largest size is reached inside this block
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

bool CarvingPass::Append(OpenFile& file, const std::uint8_t* data, std::size_t length)
{
    if (!file.target || !file.target->file)
        return false;
    if (file.target->file->Write(data, length) != 0) {
        file.complete = false;
        return false;
    }
    file.written += length;
    search_.counters.bytesWritten.fetch_add(length, std::memory_order_relaxed);
    return true;
}

void CarvingPass::CloseFile(OpenFile& file)
{
    if (!file.target)
        return;
    std::unique_ptr<CarvedTarget> target = std::move(file.target);
    if (file.finder && target->file && file.complete) {
        // Cut by a header, its largest size, the end of the range or a stop:
        // it keeps what its format allows. A format that shows its end only
        // in the bytes after it (the next box or frame is no longer its own)
        // may have ended in the block before, which was written whole.
        const bool ended = file.finder->Current() == FileEndFinder::State::Ended;
        const std::uint64_t kept = ended ? std::min(file.written, file.finder->Length())
                                         : file.finder->Trimmed(file.written);
        if (kept < file.written && target->file->Truncate(kept) == 0)
            file.written = kept;
    }
    if (target->file && target->file->Close() != 0)
        file.complete = false;
    target->file.reset();

    CarvedFile carved;
    carved.path = target->path;
    carved.name = target->name;
    carved.extension = target->extension;
    carved.size = file.written;
    carved.firstSector = file.firstSector;
    carved.pass = setup_.pass;
    carved.complete = file.complete;
    search_.counters.filesFound.fetch_add(1);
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
}

void CarvingPass::CloseOpenFiles()
{
    for (OpenFile& file : open_)
        CloseFile(file);
    open_.clear();
}

void CarvingPass::DestinationFailure()
{
    job_.Ask(JobQuestion{kMessageQuestion, ProgramState::Instance().Messages.SaveDestinationFailedText, {"OK"}});
    job_.Stop();
    CloseOpenFiles();
}

}  // namespace torvane
