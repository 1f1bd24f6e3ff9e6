#include "fsrecovery/ntfs/mft_sweep.h"

#include "fsrecovery/store/name_rules.h"
#include "fsrecovery/store/scan_sink.h"
#include "fsrecovery/store/lost_directory_arrangement.h"
#include "fsrecovery/ntfs/ntfs_attribute_list.h"
#include "fsrecovery/ntfs/ntfs_file_name.h"
#include "fsrecovery/ntfs/ntfs_file_reader.h"
#include "fsrecovery/ntfs/ntfs_fixup.h"
#include "fsrecovery/ntfs/ntfs_record.h"
#include "fsrecovery/ntfs/ntfs_record_walk.h"
#include "base/text_encoding.h"

#include "platform/thread_priority.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace torvane {
namespace {

constexpr std::uint32_t kBlockRecords = 256;  // 256 KiB per read
constexpr unsigned kMaxMftSweepThreads = 16;

bool Stopped(const MftSweepControl& c) { return c.stop && c.stop(); }

void InsertMiscFolder(ScanResults& results)
{
    results.InsertRecoveredFolder(results.EnsureRootItem(), kMiscFolderName, kMiscFolderId, 0, CurrentFatTimeWord(),
                                  kNtfsRootId, 0, 0, 0);
}

// Most extension records read for the name of one file.
constexpr std::size_t kMaxNameRecords = 64;

// The $FILE_NAME of a base record that keeps its names in extension records
// (a file with many attributes: its $ATTRIBUTE_LIST names the records that
// hold them). A Win32 or POSIX name is preferred over a DOS 8.3 one.
std::optional<NtfsFileName> FindListedFileName(const NtfsVolume& volume, const MftRunTable& table,
                                               NtfsBytes record, std::uint64_t own)
{
    std::optional<NtfsAttribute> list = FindNtfsAttribute(record, kNtfsAttrAttributeList);
    if (!list)
        return std::nullopt;
    std::vector<std::uint8_t> value;
    std::vector<NtfsAttributeListEntry> entries;
    if (!ReadAttributeListValue(volume, record, *list, value))
        return std::nullopt;
    ParseAttributeList(NtfsBytes(value.data(), value.size()), entries);  // the sound entries before a bad one count
    std::optional<NtfsFileName> best;
    std::set<std::uint64_t> visited;
    std::array<std::uint8_t, kMftRecordSize> ext{};
    for (const NtfsAttributeListEntry& e : entries) {
        if (e.type != kNtfsAttrFileName)
            continue;
        const std::uint64_t number = MftReferenceRecord(e.recordReference);
        if (number == own || !visited.insert(number).second)
            continue;
        if (visited.size() > kMaxNameRecords)
            break;
        if (!ReadNtfsExtensionRecord(volume, table, own, e.recordReference, ext.data()))
            continue;
        std::optional<NtfsFileName> fn = FindNtfsFileName(NtfsBytes(ext.data(), ext.size()));
        if (!fn)
            continue;
        if (!best || (best->nameSpace == kNtfsNamespaceDos && fn->nameSpace != kNtfsNamespaceDos))
            best = std::move(fn);
        if (best->nameSpace != kNtfsNamespaceDos)
            break;
    }
    return best;
}

// True when the base record of extension record `own` (whose header is
// `header`) yields the file's entry itself: it is a sound base record of the
// same file with a name of its own or one it finds through its list. The
// extension's $FILE_NAME would then list the file twice, pointing at a record
// without the data.
bool BaseRecordListsFile(const NtfsVolume& volume, const MftRunTable& table, const NtfsRecordHeader& header,
                         std::uint64_t own)
{
    const std::uint64_t base = MftReferenceRecord(header.baseRecordReference);
    if (base == own)
        return false;
    std::array<std::uint8_t, kMftRecordSize> rec{};
    if (ReadMftRecordByNumber(volume, table, base, rec.data()) != MftRecordRead::Ok)
        return false;
    NtfsBytes view(rec.data(), rec.size());
    NtfsRecordHeader baseHeader;
    if (!ReadNtfsRecordHeader(view, baseHeader) || baseHeader.IsExtension())
        return false;
    // A base record of the generation this extension names, with a name of
    // its own; or one that finds its name through its list (that lookup only
    // accepts extension records naming it as their base).
    const std::uint16_t sequence = MftReferenceSequence(header.baseRecordReference);
    if ((sequence == 0 || baseHeader.sequenceNumber == sequence) && FindNtfsFileName(view))
        return true;
    return FindListedFileName(volume, table, view, base).has_value();
}

// The size of a file's data from what the walk found: GetNtfsDataSize of
// the record, the first $FILE_NAME's allocated size standing in for an empty
// $DATA (system files, named "$...", are really empty).
std::uint64_t DataSizeOf(const NtfsRecordWalk& walk, const std::string& name)
{
    std::uint64_t size = walk.dataSize;
    if (size == 0 && (name.empty() || name[0] != '$') && walk.firstFileNameValue.Has(40, 8))
        size = walk.firstFileNameValue.U64(40);
    return size;
}

// A folder record as a block found it: it joins the pending directories
// when its block is merged. The volume's root (".") is noted too, since the
// first folder record met, whichever it is, puts the miscellaneous folder
// into the tree.
struct SweptFolder {
    std::string name;
    std::uint64_t self = 0;
    std::uint64_t parent = 0;
    std::uint64_t date = 0;
    bool deleted = false;
};

// What the records of one block (or a record cut by the end of an extent)
// gave, before it goes into the results: the files, their names one after
// the other in `names`, each ending where `nameEnds` says; the folders in
// record order; the sectors that could not be read. Kept from block to
// block, so its room is reused.
struct SweptBlock {
    std::vector<FoundEntry> found;
    std::string names;
    std::vector<std::size_t> nameEnds;
    std::vector<SweptFolder> folders;
    std::uint64_t unreadable = 0;

    void Clear()
    {
        found.clear();
        names.clear();
        nameEnds.clear();
        folders.clear();
        unreadable = 0;
    }
};

// Where a block of whole records lies: its first sector on the device, its
// records, and its first sector counted in the $MFT's data (which gives the
// records' numbers).
struct BlockPlace {
    std::uint64_t firstSector = 0;
    std::uint32_t records = 0;
    std::uint64_t streamSector = 0;

    bool operator==(const BlockPlace&) const = default;
};

// The block beginning `at` sectors into `extent`, whose first sector is
// `streamSector` sectors into the $MFT's data: as many whole records as fit,
// kBlockRecords at most.
BlockPlace BlockAt(const MftExtent& extent, std::uint64_t at, std::uint64_t streamSector)
{
    BlockPlace place;
    place.firstSector = extent.startSector + at;
    place.records =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlockRecords, (extent.sectors - at) / kMftRecordSectors));
    place.streamSector = streamSector + at;
    return place;
}

// The sweep's way along a run table, one step at a time, in the order of the
// $MFT's data: for each extent that is not sparse, its start (which, after an
// extent of an odd number of sectors, is the second half of a record cut by
// the end of that extent), its blocks of whole records (as many records as
// fit, kBlockRecords at most each), and its end (one sector left over: the
// first half of a record that goes on in the next extent); a sparse extent is
// one step, a hole. The merging loop takes every step; the threads that read
// blocks ahead take only the blocks (NextBlock), so both meet the same blocks
// in the same order.
class MftWalk {
public:
    enum class Kind { Hole, Start, Block, End };
    struct Step {
        Kind kind = Kind::Hole;
        BlockPlace place;                // Block
        bool halfSector = false;         // Start: begins with a record's second half; End: ends with a first half
        std::uint64_t sector = 0;        // Start: the extent's first sector; End: the sector left over
        std::uint64_t streamSector = 0;  // Start: the extent's first sector counted in the $MFT's data
    };

    explicit MftWalk(const std::vector<MftExtent>& extents) : extents_(extents) {}

    bool Next(Step& step)
    {
        while (extent_ < extents_.size()) {
            const MftExtent& e = extents_[extent_];
            switch (phase_) {
            case Phase::Start:
                phase_ = Phase::Done;
                if (e.sparse) {
                    step = Step{};
                    return true;
                }
                step = Step{};
                step.kind = Kind::Start;
                step.halfSector = streamSector_ % 2 == 1;
                step.sector = e.startSector;
                step.streamSector = streamSector_;
                at_ = step.halfSector ? 1 : 0;
                phase_ = Phase::Blocks;
                return true;
            case Phase::Blocks:
                if (at_ + kMftRecordSectors <= e.sectors) {
                    step = Step{};
                    step.kind = Kind::Block;
                    step.place = BlockAt(e, at_, streamSector_);
                    at_ += static_cast<std::uint64_t>(step.place.records) * kMftRecordSectors;
                    return true;
                }
                step = Step{};
                step.kind = Kind::End;
                step.halfSector = at_ < e.sectors;
                step.sector = e.startSector + at_;
                phase_ = Phase::Done;
                return true;
            case Phase::Done:
                streamSector_ += e.sectors;
                ++extent_;
                phase_ = Phase::Start;
                break;
            }
        }
        return false;
    }

    bool NextBlock(BlockPlace& place)
    {
        Step step;
        while (Next(step))
            if (step.kind == Kind::Block) {
                place = step.place;
                return true;
            }
        return false;
    }

private:
    enum class Phase { Start, Blocks, Done };
    const std::vector<MftExtent>& extents_;
    std::size_t extent_ = 0;
    Phase phase_ = Phase::Start;
    std::uint64_t at_ = 0;            // sector within the extent
    std::uint64_t streamSector_ = 0;  // the extent's first sector counted in the $MFT's data
};

// Reads records and notes what they say into a SweptBlock. Touches nothing
// but the device (through positional reads), the run table (read only) and
// its own room: one taker per thread.
class RecordTaker {
public:
    RecordTaker(const NtfsVolume& volume, const MftRunTable& table, bool basicMode)
        : volume_(volume), table_(table), basicMode_(basicMode)
    {
    }

    // Reads the block at `place` into `buffer` (kBlockRecords records of
    // room) and takes its records. `abandon`, when given and set, ends the
    // work between records (the block is then not used).
    void SweepBlock(const BlockPlace& place, std::uint8_t* buffer, SweptBlock& out,
                    const std::atomic<bool>* abandon = nullptr)
    {
        out.unreadable += ReadSectorsOrZeros(volume_, place.firstSector, place.records * kMftRecordSectors, buffer);
        for (std::uint32_t i = 0; i < place.records; ++i) {
            if (abandon && abandon->load(std::memory_order_relaxed))
                return;
            const std::uint64_t offset = static_cast<std::uint64_t>(i) * kMftRecordSectors;
            Take(buffer + static_cast<std::size_t>(i) * kMftRecordSize, (place.streamSector + offset) / 2,
                 place.firstSector + offset, out);
        }
    }

    // One record: its bytes, its number, the sector of its first half. The
    // record is taken where it lies when what is read of it comes before the
    // bytes the fixup restores (its update sequence only checked); else it is
    // fixed up in its buffer (the sweep's own) and walked whole.
    void Take(std::uint8_t* rec, std::uint64_t recordNumber, std::uint64_t firstSector, SweptBlock& out);

private:
    const NtfsVolume& volume_;
    const MftRunTable& table_;
    bool basicMode_;
    std::string name_;  // the name of the record being taken (its room kept from record to record)
};

void RecordTaker::Take(std::uint8_t* rec, std::uint64_t recordNumber, std::uint64_t firstSector, SweptBlock& out)
{
    if (std::memcmp(rec, "FILE", 4) != 0)
        return;
    if (CheckUpdateSequence(rec, kMftRecordSize) == FixupResult::Invalid)
        return;
    const NtfsBytes view(rec, kMftRecordSize);
    // One byte of the flags decides: 2 (deleted) or 3 (in use) is a directory.
    const std::uint8_t flags = rec[22];
    const bool directory = flags == 2 || flags == 3;
    if (!directory && !basicMode_)
        return;  // files are listed in Basic mode only
    const std::uint64_t baseReference = view.U64(32);
    const bool extension = MftReferenceRecord(baseReference) != 0;
    const std::uint16_t firstAttribute = view.U16(20);
    NtfsRecordWalk walk;
    WalkNtfsRecordAttributes(NtfsBytes(rec, kNtfsBytesBeforeFixup), firstAttribute, walk);
    bool fixedUp = false;
    auto fixUp = [&] {
        if (!fixedUp)
            ApplyUpdateSequenceFixup(rec, kMftRecordSize);
        fixedUp = true;
    };
    if (!walk.clean) {
        fixUp();
        walk = NtfsRecordWalk{};
        WalkNtfsRecordAttributes(view, firstAttribute, walk);
    }
    // The name: the record's own, or (names moved out) one of its
    // extension records'.
    std::optional<NtfsFileName> listed;
    if (!walk.HasName()) {
        if (extension)
            return;
        fixUp();
        listed = FindListedFileName(volume_, table_, view, recordNumber);
        if (!listed) {
            // The file's names lived in extension records that are lost
            // (zeroed, unreadable, reused), while its data is still in
            // reach through its list: it is listed all the same, under a
            // name made from its record number, among the files whose
            // folder is lost.
            if (directory || !walk.hasAttributeList)
                return;
            listed.emplace();
            listed->parentReference = kMiscFolderId;
        }
    }
    // An extension record's name belongs to its base record, which gives
    // the entry (with the data) when it can.
    if (extension) {
        NtfsRecordHeader header;
        header.baseRecordReference = baseReference;
        if (BaseRecordListsFile(volume_, table_, header, recordNumber))
            return;
    }
    const std::uint64_t parent = static_cast<std::uint32_t>(listed ? listed->parentReference : walk.name.U64(0));
    const std::uint64_t creationTime = listed ? listed->creationTime : walk.name.U64(8);
    if (!directory) {
        FoundEntry& entry = out.found.emplace_back();
        std::string& name = name_;
        if (listed)
            name = std::move(listed->name);
        else
            Utf16LeToUtf8Into(walk.NameBytes(), walk.NameUnits(), name);
        name = CleanNtfsFileName(std::move(name));
        // A file whose $FILE_NAME holds no usable name is listed all the
        // same, under a name made from its record number.
        if (name.empty())
            name = NtfsUnnamedFileName(recordNumber);
        out.names += name;
        out.nameEnds.push_back(out.names.size());
        entry.parentId = parent;
        entry.ownId = firstSector;
        entry.SetDeleted((flags & kNtfsRecordInUse) == 0);
        // No $DATA to be found (not in the record, not through its
        // list): the size the $FILE_NAME recorded, rather than 0, which
        // would make the file look empty and save as empty.
        const std::uint64_t nameDataSize = listed ? listed->dataSize : walk.name.U64(48);
        const bool dataElsewhere = !walk.hasData || (walk.dataNonResident && walk.dataFirstVcn != 0);
        if (dataElsewhere && walk.hasAttributeList) {
            fixUp();
            entry.size = NtfsRecordDataSize(volume_, view, &table_, recordNumber, name).value_or(nameDataSize);
        } else {
            entry.size = walk.hasData ? DataSizeOf(walk, name) : nameDataSize;
        }
        entry.stamp = creationTime;
        return;
    }
    SweptFolder& folder = out.folders.emplace_back();
    if (listed)
        folder.name = std::move(listed->name);
    else
        Utf16LeToUtf8Into(walk.NameBytes(), walk.NameUnits(), folder.name);
    folder.self = recordNumber;
    folder.parent = parent;
    folder.date = creationTime;
    // A directory record no longer in use (flags 2) is a deleted folder:
    // the mark goes with it into the tree, the list, the scan log, and
    // the save, where a live folder of the same name keeps its name.
    folder.deleted = (flags & kNtfsRecordInUse) == 0;
}

// Puts what a block found into the results, under one lock: its folders in
// record order (the first folder record of the scan, the root's included,
// also puts the miscellaneous folder into the tree), then its files. Leaves
// the block empty for reuse.
void MergeBlock(ScanResults& results, SweptBlock& block)
{
    if (block.found.empty() && block.folders.empty())
        return;
    auto lk = results.Lock();
    for (SweptFolder& folder : block.folders) {
        if (results.FolderCount() == 0) {
            InsertMiscFolder(results);
            ++results.FoundFolderCount;
            results.Tree().RequestExpand(results.EnsureRootItem());
        }
        if (folder.name == ".")
            continue;  // the volume's root: its children go straight under "Root"
        ++results.FoundFolderCount;
        const std::size_t row =
            results.AddPendingDirectory(std::move(folder.name), 0, folder.self, folder.parent, folder.date, 0);
        if (row < results.PendingDirectories().Count())
            results.PendingDirectories().Row(row).deleted = folder.deleted;
    }
    FoundEntryStore& store = results.FoundEntries();
    std::size_t from = 0;
    for (std::size_t k = 0; k < block.found.size(); ++k) {
        store.push_back(block.found[k], std::string_view(block.names).substr(from, block.nameEnds[k] - from));
        from = block.nameEnds[k];
    }
    results.FoundFileCount += block.found.size();
    block.found.clear();
    block.names.clear();
    block.nameEnds.clear();
    block.folders.clear();
}

// Blocks read and examined on several threads, handed to the merging
// (calling) thread strictly in the order of the run table. Each thread
// takes the next block not yet taken, reads it into its own buffer and
// examines it into a slot of a small ring; a block is taken only when its
// slot is free, i.e. at most kSlotsPerThread blocks per thread wait to be
// merged. The merging thread examines blocks too while the one it needs
// next is not ready. Stop() (also on destruction) lets the helpers end
// their current block and joins them; their blocks are then dropped.
class ParallelSweep {
public:
    // A block's results take some 20 KiB. With two slots per thread the
    // helpers, which only examine, keep finding the ring full while the
    // merging thread, which also merges, is behind; eight keep them busy.
    static constexpr unsigned kSlotsPerThread = 8;

    ParallelSweep(const NtfsVolume& volume, const MftRunTable& table, bool basicMode, unsigned threads)
        : volume_(volume),
          table_(table),
          basicMode_(basicMode),
          walker_(table.Extents()),
          slots_(static_cast<std::size_t>(threads) * kSlotsPerThread),
          buffer_(static_cast<std::size_t>(kBlockRecords) * kMftRecordSize),
          taker_(volume, table, basicMode)
    {
        helpers_.reserve(threads);  // no reallocation once threads run
        for (unsigned i = 1; i < threads; ++i) {
            try {
                helpers_.push_back(StartWorkerThread([this] { Help(); }));
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the others (and the merging thread) do the work
            }
        }
    }
    ~ParallelSweep() { Stop(); }
    ParallelSweep(const ParallelSweep&) = delete;
    ParallelSweep& operator=(const ParallelSweep&) = delete;

    // The next block in the order, read and examined; `expected` is where
    // the merging loop has it. Null when the ring does not have that block
    // (cannot happen: both take the same MftWalk of the same table): the
    // caller then reads it itself.
    SweptBlock* Next(const BlockPlace& expected)
    {
        std::unique_lock lk(mutex_);
        for (;;) {
            Slot& slot = slots_[merged_ % slots_.size()];
            if (slot.state == SlotState::Ready && slot.index == merged_) {
                if (!(slot.place == expected))
                    return nullptr;
                if (slot.error)
                    std::rethrow_exception(std::exchange(slot.error, nullptr));
                return &slot.block;
            }
            if (std::uint64_t k = 0; ClaimLocked(k)) {
                Slot& mine = slots_[k % slots_.size()];
                lk.unlock();
                Examine(mine, taker_, buffer_.data());
                lk.lock();
                mine.state = SlotState::Ready;
                continue;
            }
            if (exhausted_ && claimed_ <= merged_)
                return nullptr;  // the walk has no block there
            ready_.wait(lk);
        }
    }

    // The block Next gave has been merged: its slot takes another.
    void Merged()
    {
        {
            std::lock_guard lk(mutex_);
            Slot& slot = slots_[merged_ % slots_.size()];
            slot.state = SlotState::Free;
            ++merged_;
        }
        work_.notify_all();
    }

    void Stop()
    {
        {
            std::lock_guard lk(mutex_);
            stopping_ = true;
        }
        abandon_.store(true, std::memory_order_relaxed);
        work_.notify_all();
        for (std::thread& t : helpers_)
            if (t.joinable())
                t.join();
    }

private:
    enum class SlotState { Free, Working, Ready };
    struct Slot {
        SlotState state = SlotState::Free;
        std::uint64_t index = 0;
        BlockPlace place;
        SweptBlock block;
        std::exception_ptr error;
    };

    // The next block of the walk into its slot, when the slot is free and
    // no stop came. Called with the lock held.
    bool ClaimLocked(std::uint64_t& index)
    {
        if (stopping_ || exhausted_ || claimed_ >= merged_ + slots_.size())
            return false;
        BlockPlace place;
        if (!walker_.NextBlock(place)) {
            exhausted_ = true;
            work_.notify_all();
            return false;
        }
        index = claimed_++;
        Slot& slot = slots_[index % slots_.size()];
        slot.state = SlotState::Working;
        slot.index = index;
        slot.place = place;
        return true;
    }

    void Examine(Slot& slot, RecordTaker& taker, std::uint8_t* buffer)
    {
        slot.block.Clear();
        try {
            taker.SweepBlock(slot.place, buffer, slot.block, &abandon_);
        } catch (...) {
            slot.error = std::current_exception();
        }
    }

    void Help()
    {
        std::vector<std::uint8_t> buffer;
        std::optional<RecordTaker> taker;
        try {
            buffer.resize(static_cast<std::size_t>(kBlockRecords) * kMftRecordSize);
            taker.emplace(volume_, table_, basicMode_);
        } catch (...) {
            return;  // no room for a buffer: the other threads do the work
        }
        std::unique_lock lk(mutex_);
        for (;;) {
            work_.wait(lk, [this] { return stopping_ || exhausted_ || claimed_ < merged_ + slots_.size(); });
            std::uint64_t k = 0;
            if (!ClaimLocked(k))
                return;
            Slot& slot = slots_[k % slots_.size()];
            lk.unlock();
            Examine(slot, *taker, buffer.data());
            lk.lock();
            slot.state = SlotState::Ready;
            ready_.notify_one();
        }
    }

    const NtfsVolume& volume_;
    const MftRunTable& table_;
    const bool basicMode_;
    std::mutex mutex_;
    std::condition_variable work_;   // a slot came free, the walk ended, or a stop
    std::condition_variable ready_;  // a block is ready
    MftWalk walker_;
    std::uint64_t claimed_ = 0;  // blocks taken by a thread
    std::uint64_t merged_ = 0;   // blocks merged (their slots free again)
    bool exhausted_ = false;     // the walk has no more blocks
    bool stopping_ = false;
    std::atomic<bool> abandon_{false};
    std::vector<Slot> slots_;
    std::vector<std::uint8_t> buffer_;  // the merging thread's
    RecordTaker taker_;
    std::vector<std::thread> helpers_;
};
}  // namespace

NtfsVolume NtfsVolumeOf(const CurrentPartition& partition)
{
    NtfsVolume v;
    v.device = partition.Device.get();
    v.cluster0Sector = partition.Geometry.Cluster0Start;
    v.sectorsPerCluster = partition.Geometry.SectorsPerCluster;
    v.endSector = partition.Descriptor.EndSector;
    return v;
}

unsigned DefaultMftSweepThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, 2u);
}

void SweepMftRecords(ScanResults& results, const NtfsVolume& volume, const MftRunTable& table,
                     const MftSweepControl& control)
{
    using Clock = std::chrono::steady_clock;
    {
        auto lk = results.Lock();
        results.FoundEntries().clear();
    }
    std::uint64_t total = 0;
    for (const MftExtent& e : table.Extents())
        if (!e.sparse)
            total += e.sectors;
    if (total == 0 || volume.device == nullptr) {
        auto lk = results.Lock();
        const TreeNodeId root = results.EnsureRootItem();
        if (results.Tree().ChildCount(root) == 0)
            InsertMiscFolder(results);
        return;
    }
    if (control.sink)
        control.sink->ProgressRange(0, total);
    if (control.status) {
        char text[64];
        std::snprintf(text, sizeof text, "sectors  of  total %llu", static_cast<unsigned long long>(total));
        control.status(text);
    }

    const bool basicMode = results.RecoveryMode() == RecoveryMode::Basic;
    {
        // Room for one entry per record slot (most records are files), so the
        // store is not copied over and over while it grows. The slot count
        // comes from runs already checked against the volume; the cap keeps
        // a huge $MFT from reserving more than it needs up front.
        auto lk = results.Lock();
        results.FoundEntries().reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total / 2, 1u << 22)));
        // And room for a folder per eight records (volumes hold fewer, as a
        // rule), so that the pending table does not grow step by step
        // through fresh pages either.
        results.PendingDirectories().Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total / 16, 1u << 19)));
    }

    RecordTaker taker(volume, table, basicMode);
    // The blocks are read and examined here, one after the other, or by
    // several threads at once (the merging stays here and in order).
    std::optional<ParallelSweep> parallel;
    if (control.threads > 1)
        parallel.emplace(volume, table, basicMode, std::min(control.threads, kMaxMftSweepThreads));
    std::vector<std::uint8_t> block;
    SweptBlock own;  // blocks read here, and records cut by the end of an extent
    own.found.reserve(kBlockRecords + 1);
    own.nameEnds.reserve(kBlockRecords + 1);
    std::uint64_t unreadable = 0;  // $MFT sectors that could not be read: their records are lost
    // The block at `place`, read and examined: by a helper thread or here.
    auto sweepBlock = [&](const BlockPlace& place) -> SweptBlock& {
        if (parallel)
            if (SweptBlock* swept = parallel->Next(place))
                return *swept;
        if (block.empty())
            block.resize(static_cast<std::size_t>(kBlockRecords) * kMftRecordSize);
        taker.SweepBlock(place, block.data(), own);
        return own;
    };

    std::array<std::uint8_t, kMftRecordSize> straddling{};
    bool halfPending = false;      // the first half of a record ended the previous extent
    std::uint64_t halfSector = 0;
    std::uint64_t sectorsRead = 0;
    Clock::time_point lastInterim = Clock::now();

    MftWalk walk(table.Extents());
    MftWalk::Step step;
    while (!Stopped(control) && walk.Next(step)) {
        switch (step.kind) {
        case MftWalk::Kind::Hole:
            halfPending = false;  // a record with a half in a hole does not exist
            break;
        case MftWalk::Kind::Start:
            if (step.halfSector) {
                // A record cut in two by the end of the last extent (512-byte
                // clusters): its second half begins this one. It is taken here
                // and goes into the results ahead of the next block.
                if (halfPending && ReadSectorsOrZeros(volume, step.sector, 1, straddling.data() + kSectorSize) == 0)
                    taker.Take(straddling.data(), (step.streamSector - 1) / 2, halfSector, own);
                sectorsRead += 1;
            }
            halfPending = false;
            break;
        case MftWalk::Kind::Block: {
            SweptBlock& swept = sweepBlock(step.place);
            if (&swept != &own)
                MergeBlock(results, own);  // a record cut in two before the block
            unreadable += std::exchange(swept.unreadable, 0);
            MergeBlock(results, swept);
            if (&swept != &own)
                parallel->Merged();
            sectorsRead += static_cast<std::uint64_t>(step.place.records) * kMftRecordSectors;
            results.CurrentScanSector = sectorsRead;
            if (control.sink)
                control.sink->Progress(sectorsRead);
            if (control.interimInterval.count() > 0 && Clock::now() - lastInterim >= control.interimInterval) {
                ArrangeLostDirectories(results, false, nullptr, true, control.stop);
                lastInterim = Clock::now();
            }
            break;
        }
        case MftWalk::Kind::End:
            if (step.halfSector) {
                // One sector left: the first half of a record that goes on in the next extent.
                halfPending = ReadSectorsOrZeros(volume, step.sector, 1, straddling.data()) == 0;
                halfSector = step.sector;
                sectorsRead += 1;
            }
            results.CurrentScanSector = sectorsRead;
            break;
        }
    }
    // The helpers end their current block and are joined: nothing of theirs
    // after the last block merged goes into the results.
    if (parallel)
        parallel->Stop();
    MergeBlock(results, own);
    if (unreadable != 0)
        results.AddUnplacedUnreadableSectors(unreadable);
    if (unreadable != 0 && control.sink)
        control.sink->UnreadableFolder(UnreadableFolderSectors{kMftRecordsFolderText, unreadable});
}

void RunBasicNtfsSteps(ScanResults& results, ScanSink* sink)
{
    // The files are sorted by folder once, at the end, when it is known which
    // folders reached the tree (FileOrphanedNtfsEntries): the order is the one
    // sorting first and refiling after would give.
    {
        auto lk = results.Lock();
        results.SetSeveralFoldersFlag(results.FoundEntries().size() > 2);
    }
    if (sink) {
        sink->StepText(kStep1Of5Text);
        sink->Progress(0);
    }
    results.PurgePlacedPendingDirectories(sink);
    if (sink)
        sink->StepText(kStep2Of5Text);
    results.SortPendingDirectories();
    if (sink)
        sink->StepText(kStep3Of5Text);
    // Final mode, after a stop too: what was found is arranged in full.
    ArrangeLostDirectories(results, true, sink, false);
    FileOrphanedNtfsEntries(results);
    if (sink)
        sink->StepText("");
}

std::string NtfsUnnamedFileName(std::uint64_t recordNumber)
{
    return "FILE_" + std::to_string(recordNumber);
}

void FileOrphanedNtfsEntries(ScanResults& results)
{
    auto lk = results.Lock();
    const FolderIndex& folders = results.IndexedFolders();
    auto lost = [&folders](std::uint64_t folder) { return folder != kNtfsRootId && !folders.Contains(folder); };
    // Sorted by folder, the lost folders' files refiled, in one move.
    if (results.FoundEntries().SortByParentRefiling(lost, kMiscFolderId) == 0)
        return;
    if (results.MiscFolderItem() == kNoTreeNode || !results.Tree().IsValid(results.MiscFolderItem()))
        InsertMiscFolder(results);
}

MftPieceSearchControl MftPieceSearchOf(ScanResults& results, ScanSink* sink, std::function<bool()> stop)
{
    MftPieceSearchControl c;
    c.stop = std::move(stop);
    c.progress = [&results, sink, ranged = false](std::uint64_t done, std::uint64_t total) mutable {
        if (sink && !ranged)
            sink->ProgressRange(0, total);
        ranged = true;
        results.CurrentScanSector = done;
    };
    return c;
}

MftRunTableReport RunBasicNtfsScan(ScanResults& results, const CurrentPartition& partition,
                                   const MftSweepControl& control)
{
    MftRunTableReport report;
    const NtfsVolume volume = NtfsVolumeOf(partition);
    MftRunTable table;
    if (volume.device != nullptr && (partition.Geometry.MftStart != 0 || partition.Geometry.MftMirrStart != 0))
        table = BuildBasicMftRunTable(volume, partition.Geometry.MftStart, partition.Geometry.MftMirrStart, &report,
                                      MftPieceSearchOf(results, control.sink, control.stop));
    results.EnsureRootItem();
    SweepMftRecords(results, volume, table, control);
    RunBasicNtfsSteps(results, control.sink);
    if (control.sink)
        if (const std::string assumed = MftAssumptionText(report, partition.Geometry.MftStart, volume.cluster0Sector,
                                                          volume.sectorsPerCluster);
            !assumed.empty())
            control.sink->Notice(assumed);
    return report;
}

}  // namespace torvane
