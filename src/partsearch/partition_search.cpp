#include "partsearch/partition_search.h"

#include "base/saturating.h"
#include "base/text_routines.h"
#include "disk/boot_record.h"
#include "disk/boot_sector_copy.h"
#include "disk/fs_kind.h"
#include "disk/sector_bytes.h"
#include "partsearch/boot_candidate.h"
#include "partsearch/evidence_engine.h"
#include "partsearch/lost_fs_evidence.h"
#include "fsrecovery/ntfs/ntfs_fixup.h"
#include "fsrecovery/ntfs/ntfs_record.h"
#include "partsearch/sweep_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>

namespace torvane {

namespace {

constexpr std::uint64_t kAlignSectors = 2048;   // 1 MiB
// Blocks read ahead of the Advanced sweep while it examines the ones before
// them: the disk is never idle while the sweep follows a trace. A source as
// fast as memory is read on the sweep's own thread after the first blocks
// (sweep_reader.h).
constexpr unsigned kBlockStreamDepth = 4;
constexpr std::size_t kProbesPerThread = 16;


// A cylinder of 255 heads x 63 sectors: disks partitioned the old way start
// their partitions at a cylinder's first sector (an EBR) or at its head 1.
constexpr std::uint64_t kCylinderSectors = 255 * 63;
constexpr std::uint64_t kTrackSectors = 63;

// The Standard sweep's probe after `s`: every sector below 10240; then the
// multiples of 512, every cylinder's first sector and its head 1 (63 sectors on).
std::uint64_t NextStandardProbe(std::uint64_t s)
{
    if (s == kU64Max)
        return kU64Max;
    if (s + 1 < kStandardDenseSectors)
        return s + 1;
    const std::uint64_t grid = SaturatingAdd(s / kStandardStep * kStandardStep, kStandardStep);
    const std::uint64_t base = s / kCylinderSectors * kCylinderSectors;
    const std::uint64_t cylinder = base + kTrackSectors > s ? base + kTrackSectors
                                                            : SaturatingAdd(base, kCylinderSectors);
    return std::min(grid, cylinder);
}

// A probe where partitions are made to start (1 MiB, a cylinder, its head 1):
// the copies of a boot sector that is gone are looked for around it.
bool IsLikelyStart(std::uint64_t s) { return IsLikelyPartitionStart(s); }

bool IsBlank(const SectorBytes& sector)
{
    return std::all_of(sector.b.begin(), sector.b.end(), [](std::uint8_t b) { return b == 0; });
}

// Sectors [first, end).
struct SectorRun {
    std::uint64_t first = 0, end = 0;
};

// The sectors read for the Standard probe at `s`, in one request: with the
// copies of a boot sector that is gone (at a likely start, or where a
// partition just ended), from the last sector before it (an NTFS volume's
// copy) to 12 sectors in (FAT32's copy six sectors in, exFAT's twelve);
// else `s` alone. Never past the disk's end `T`.
SectorRun ProbeRun(std::uint64_t s, bool withCopies, std::uint64_t T)
{
    if (!withCopies)
        return {s, std::min(SaturatingAdd(s, 1), T)};
    return {s > 0 ? s - 1 : 0, std::min(SaturatingAdd(s, 13), T)};
}

// Probe reads that lie closer than this are made one request (a cylinder's
// first sector and its head 1 lie 63 sectors apart, a 1 MiB boundary may lie
// a few sectors from either): the sectors between cost less than a second
// request, which a rotating disk serves a turn later.
constexpr std::uint64_t kShareGapSectors = 64;
// A shared request never grows past this many sectors.
constexpr std::uint64_t kMaxSharedSectors = 1024;

class Search final : private EvidenceHost {
public:
    Search(const PartitionSearchParams& params, const PartitionSearchControl& control)
        : params_(params), control_(control), device_(*params.device)
    {
        T_ = params.diskSectors ? params.diskSectors : device_.SizeBytes() / kSectorSize;
        out_.table = params.table;
        out_.table.RecordCount = std::min<std::uint32_t>(out_.table.RecordCount, kMaxPartitionsPerDisk);
        shown_ = params.shownPartitions >= 0 ? static_cast<std::uint32_t>(params.shownPartitions)
                                             : out_.table.RecordCount;
        q_ = shown_;
    }

    PartitionSearchOutcome Run()
    {
        switch (params_.depth) {
        case SmpMode::Standard: StandardSweep(); break;
        case SmpMode::Advanced: AdvancedSweep(); break;
        case SmpMode::Cylinder: CylinderProbe(); break;
        case SmpMode::None: break;
        }
        return std::move(out_);
    }

private:
    DiskPartitionEntry& Table() { return out_.table; }

    bool StopNow() { return SweepStopAsked(control_.stop, out_.stopped); }
    void Publish(std::uint64_t sector) { PublishSweepSector(control_.currentSector, sector); }

    // What ReadVolumeParameters derives for a partition of `type` at [start, end).
    std::optional<VolumeGeometry> ReadGeometry(const std::string& type, std::uint64_t start, std::uint64_t end)
    {
        CurrentPartition scratch;
        scratch.Descriptor.FsType = type;
        scratch.Descriptor.StartSector = start;
        scratch.Descriptor.EndSector = end;
        scratch.Descriptor.ItemStart = start;
        if (!ReadVolumeParameters(scratch, device_))
            return std::nullopt;
        return scratch.Geometry;
    }

    // ReadVolumeParameters of known record j, read once per record (the disk
    // does not change while it is searched).
    const std::optional<VolumeGeometry>& RecordGeometry(std::uint32_t j)
    {
        auto it = recordGeometry_.find(j);
        if (it == recordGeometry_.end()) {
            const PartitionRecord& r = Table().Records[j];
            it = recordGeometry_.emplace(j, ReadGeometry(Table().FsNames[j], r.StartSector, r.EndSector)).first;
        }
        return it->second;
    }

    // The end of the first record that starts at `start`, else `fallback`.
    std::uint64_t LookupEnd(std::uint64_t start, std::uint64_t fallback)
    {
        for (std::uint32_t j = 0; j < Table().RecordCount; ++j)
            if (Table().Records[j].StartSector == start)
                return Table().Records[j].EndSector;
        return fallback;
    }

    // Writes a new record and reports it. True when the search must end: the
    // automatic way made this partition current, or the table is full.
    bool Record(FsKind kind, std::uint64_t start, std::uint64_t end, const VolumeGeometry* geometry, FoundBy by,
                std::uint64_t automaticEnd = 0)
    {
        const std::string type(FsKindText(kind));
        if (Table().Full()) {
            out_.tableFull = true;
            return true;
        }
        const int pos = Table().Append(type, start, end, kNoTreeItem);
        FoundPartitionEvent ev;
        ev.index = pos;
        ev.fsName = type;
        ev.start = start;
        ev.end = end;
        ev.by = by;
        ev.itemText = PartitionItemText(pos + 1, type);
        if (geometry) {
            Table().Records[static_cast<std::size_t>(pos)].Geometry = *geometry;
            ev.hasGeometry = true;
            ev.geometry = *geometry;
        }
        const bool automatic = params_.automatic && by == FoundBy::BootSector;
        if (automatic) {
            AutomaticFind find;
            find.partition.Descriptor.FsType = type;
            find.partition.Descriptor.StartSector = start;
            find.partition.Descriptor.EndSector = automaticEnd;
            find.partition.Descriptor.EndByte =
                automaticEnd > kU64Max / kSectorSize ? kU64Max : automaticEnd * kSectorSize;
            find.partition.Descriptor.ItemStart = start;
            find.partition.Descriptor.DiskNumber = static_cast<std::uint16_t>(params_.diskNumber);
            find.partition.DevicePath = params_.device->Path();
            find.partition.Device = params_.device;
            find.volumeParamsOk = ReadVolumeParameters(find.partition, device_);
            out_.automatic = std::move(find);
            ev.automatic = true;
        } else {
            ++q_;
        }
        out_.found.push_back(ev);
        if (control_.onFound)
            control_.onFound(ev);
        return automatic;
    }

    // --- what the known volumes hold -----------------------------------------------------

    // Where the volume of record j keeps its own structures, in front of its
    // data: its boot and reserved sectors, FATs and FAT16 root folder (up to
    // cluster 2); exFAT's boot regions and FAT (up to its cluster heap);
    // NTFS's boot sector and $MFT. Nothing when the volume cannot be read.
    const std::vector<SectorRun>& RecordStructures(std::uint32_t j)
    {
        auto it = structures_.find(j);
        if (it != structures_.end())
            return it->second;
        std::vector<SectorRun> runs;
        const PartitionRecord& r = Table().Records[j];
        const std::string& type = Table().FsNames[j];
        const std::uint64_t sj = r.StartSector;
        std::optional<VolumeGeometry> g;
        if (r.Geometry.Cluster0Start != 0 || r.Geometry.MftStart != 0)
            g = r.Geometry;
        else if (type == "FAT16" || type == "FAT32" || type == "NTFS")
            g = RecordGeometry(j);
        if (StartsWithText(type, "FAT") && g && g->SectorsPerCluster != 0) {
            const std::uint64_t data = SaturatingAdd(g->Cluster0Start, 2ull * g->SectorsPerCluster);
            if (data > sj)
                runs.push_back({sj, data});
        } else if (type == "NTFS" && g && g->MftStart != 0) {
            runs.push_back({sj, SaturatingAdd(sj, 1)});
            runs.push_back({g->MftStart, SaturatingAdd(g->MftStart, MftSectors(*g))});
        } else if (type == "exFAT") {
            for (std::uint64_t at : {sj, SaturatingAdd(sj, 12)}) {
                SectorBytes boot;
                if (!ReadOneSector(device_, at, boot))
                    continue;
                if (const auto e = ReadExfatBootRecord(boot.View())) {
                    const std::uint64_t heap = static_cast<std::uint64_t>(e->heapOffset) * (e->bytesPerSector / kSectorSize);
                    runs.push_back({sj, SaturatingAdd(sj, heap)});
                    break;
                }
            }
        }
        return structures_.emplace(j, std::move(runs)).first->second;
    }

    // The sectors of an NTFS volume's $MFT: the size its own record gives,
    // else 64 records.
    std::uint64_t MftSectors(const VolumeGeometry& g)
    {
        const std::uint64_t recordSectors = g.FileRecordSectors ? g.FileRecordSectors : 2;
        std::uint64_t sectors = 64 * recordSectors;
        std::array<std::uint8_t, 4096> record{};
        const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(recordSectors, 8) * kSectorSize);
        if (g.MftStart <= kU64Max / kSectorSize &&
            ReadAsFarAsPossible(device_, g.MftStart * kSectorSize, record.data(), bytes) == bytes &&
            ApplyUpdateSequenceFixup(record.data(), bytes) != FixupResult::Invalid)
            if (const auto size = GetNtfsDataSize(NtfsBytes(record.data(), bytes)); size && *size / kSectorSize > sectors)
                sectors = std::min<std::uint64_t>(*size / kSectorSize, 1ull << 32);
        return sectors;
    }

    // A known volume keeps its own structures at sector `s` (with
    // `atStart` false, the volume's own first sector does not count).
    bool InsideKnownStructures(std::uint64_t s, bool atStart = true)
    {
        for (std::uint32_t j = 0; j < Table().RecordCount; ++j)
            for (const SectorRun& run : RecordStructures(j))
                if (run.first <= s && s < run.end && (atStart || s != Table().Records[j].StartSector))
                    return true;
        return false;
    }

    // Past the known volumes that end at or before `sector`, and the range start.
    std::uint64_t LowestStartBefore(std::uint64_t sector) override
    {
        std::uint64_t lowest = params_.rangeStart;
        for (std::uint32_t j = 0; j < Table().RecordCount; ++j)
            if (Table().Records[j].EndSector <= sector)
                lowest = std::max(lowest, Table().Records[j].EndSector);
        return lowest;
    }

    // --- Standard sweep ---------------------------------------------------------------

    // Reads sector `s` for the Standard sweep: one read per probe, or, with
    // read-ahead, the dense start in one read and the later probes (with the
    // copies' sectors around the likely starts) in parallel batches laid out
    // as if no partition were found in between. A probe's sectors and its
    // copies' are one request, shared with the probes close behind it
    // (kShareGapSectors).
    class ProbeSource {
    public:
        ProbeSource(Device& device, std::uint64_t diskSectors, unsigned threads)
            : device_(device), T_(diskSectors)
        {
            if (threads > 0)
                pool_ = std::make_unique<ProbeReader>(device, threads);
            batchSize_ = std::max<std::size_t>(1, threads * kProbesPerThread);
        }

        // Without read-ahead, reads the sectors of the probe at `s` with its
        // copies' (a likely start, or where a partition just ended) in one
        // go for the reads that follow, together with the probes close
        // behind it: one request instead of a request per sector (or per
        // probe) that a rotating disk serves a turn later. Nothing is read
        // when the last such request holds them.
        void Window(std::uint64_t s)
        {
            if (pool_ || s >= T_)
                return;
            SectorRun run = ProbeRun(s, true, T_);
            if (run.first >= windowFirst_ && run.end <= windowFirst_ + windowGot_ / kSectorSize)
                return;
            for (std::uint64_t p = NextStandardProbe(s); p < T_; p = NextStandardProbe(p)) {
                const SectorRun next = ProbeRun(p, IsLikelyStart(p), T_);
                if (next.first > SaturatingAdd(run.end, kShareGapSectors) || next.end - run.first > kMaxSharedSectors)
                    break;
                run.end = std::max(run.end, next.end);
            }
            if (run.first > kU64Max / kSectorSize)
                return;
            window_.resize(static_cast<std::size_t>(run.end - run.first) * kSectorSize);
            windowFirst_ = run.first;
            windowGot_ = ReadAsFarAsPossible(device_, run.first * kSectorSize, window_.data(), window_.size());
        }

        bool Read(std::uint64_t s, SectorBytes& out)
        {
            if (s >= T_)
                return false;
            if (!pool_) {
                if (s >= windowFirst_ && (s - windowFirst_) < windowGot_ / kSectorSize) {
                    std::memcpy(out.b.data(), window_.data() + (s - windowFirst_) * kSectorSize, kSectorSize);
                    return true;
                }
                return ReadOneSector(device_, s, out);
            }
            if (s < kStandardDenseSectors) {
                if (!denseRead_) {
                    denseRead_ = true;
                    denseFirst_ = s;
                    const std::uint64_t end = std::min(kStandardDenseSectors, T_);
                    dense_.resize(static_cast<std::size_t>(end > s ? end - s : 0) * kSectorSize);
                    denseGot_ = ReadAsFarAsPossible(device_, s * kSectorSize, dense_.data(), dense_.size());
                }
                if (s >= denseFirst_) {
                    const std::uint64_t off = (s - denseFirst_) * kSectorSize;
                    if (off + kSectorSize <= denseGot_) {
                        std::memcpy(out.b.data(), dense_.data() + off, kSectorSize);
                        return true;
                    }
                }
                return ReadOneSector(device_, s, out);
            }
            std::size_t i = RunHolding(s);
            if (i == runs_.size()) {
                // A batch of the probes from `s` on, each with its copies'
                // sectors where it is a likely start (and `s` itself: where a
                // partition just ended); runs close together made one.
                runs_.clear();
                std::size_t probes = 0;
                for (std::uint64_t p = s; p < T_ && probes < batchSize_; p = NextStandardProbe(p), ++probes) {
                    const SectorRun r = ProbeRun(p, p == s || IsLikelyStart(p), T_);
                    if (!runs_.empty() &&
                        r.first <= SaturatingAdd(runs_.back().first + runs_.back().count, kShareGapSectors) &&
                        r.end - runs_.back().first <= kMaxSharedSectors) {
                        const std::uint64_t end = std::max(runs_.back().first + runs_.back().count, r.end);
                        runs_.back().count = static_cast<std::uint32_t>(end - runs_.back().first);
                    } else {
                        runs_.push_back({r.first, static_cast<std::uint32_t>(r.end - r.first)});
                    }
                    if (p == kU64Max)
                        break;
                }
                pool_->Read(runs_, data_, got_);
                i = RunHolding(s);
                if (i == runs_.size())
                    return ReadOneSector(device_, s, out);
            }
            const std::uint64_t k = s - runs_[i].first;
            if (k >= got_[i]) {
                out.b.fill(0);
                return false;
            }
            std::memcpy(out.b.data(), data_[i].data() + k * kSectorSize, kSectorSize);
            return true;
        }

    private:
        // The run of the batch that holds sector `s`, else runs_.size().
        std::size_t RunHolding(std::uint64_t s) const
        {
            auto it = std::upper_bound(runs_.begin(), runs_.end(), s,
                                       [](std::uint64_t x, const ProbeReader::Run& r) { return x < r.first; });
            if (it == runs_.begin())
                return runs_.size();
            --it;
            if (s - it->first >= it->count)
                return runs_.size();
            return static_cast<std::size_t>(it - runs_.begin());
        }

        Device& device_;
        std::uint64_t T_;
        std::unique_ptr<ProbeReader> pool_;
        std::size_t batchSize_ = 1;
        bool denseRead_ = false;
        std::uint64_t denseFirst_ = 0;
        std::vector<std::uint8_t> dense_;
        std::size_t denseGot_ = 0;
        std::vector<ProbeReader::Run> runs_;
        std::vector<std::vector<std::uint8_t>> data_;
        std::vector<std::uint32_t> got_;
        std::vector<std::uint8_t> window_;
        std::uint64_t windowFirst_ = 0;
        std::size_t windowGot_ = 0;
    };

    // The boot sector's copy of `kind` that sector `at` holds, standing for a
    // volume whose own boot sector is gone (placed at the original's place).
    std::optional<BootCandidate> CopyAt(ProbeSource& source, std::uint64_t at, FsKind kind)
    {
        SectorBytes copy;
        if (at >= T_ || !source.Read(at, copy))
            return std::nullopt;
        return StandingBootCopy(copy, at, kind);
    }

    // Records candidate `c` unless the disk knows it. `jump` gets the sector
    // past it (past its backup boot sector on NTFS) either way. True when the
    // sweep must end.
    bool TakeStandardCandidate(BootCandidate& c, std::uint64_t& jump)
    {
        CountNtfsBackupBootSector(device_, c);
        jump = 0;
        if (c.start >= T_)
            return false;
        // A size field that runs past the disk tells nothing of where the
        // volume ends: it is recorded up to the disk's end, and the probes
        // go on behind its start, where another volume may lie.
        const bool pastDisk = c.End() > T_;
        if (pastDisk)
            c.size = T_ - c.start;
        else
            jump = c.kind == FsKind::Ntfs && !c.backupCounted ? SaturatingAdd(c.End(), 1) : c.End();
        // A FAT boot sector of a known volume listed with another end.
        std::optional<std::uint64_t> cluster0;
        if (IsFatKind(c.kind) && HasFatRecord())
            if (auto g = ReadGeometry(std::string(FsKindText(c.kind)), c.start, c.End()))
                cluster0 = g->Cluster0Start;
        if (IsKnownToStandardSweep(Table(), q_, c, cluster0))
            return false;
        if (q_ >= kPartitionSearchLimit)
            return true;
        return Record(c.kind, c.start, c.End(), nullptr, FoundBy::BootSector, c.End());
    }

    void StandardSweep()
    {
        ProbeSource source(device_, T_, params_.readAheadThreads);
        std::uint64_t s = 0;
        bool jumped = false;   // s is where a partition found or known ends
        SectorBytes sector;
        while (s < T_) {
            if (StopNow())
                return;
            Publish(s);
            const std::uint64_t next = NextStandardProbe(s);
            // Past the dense start, where partitions are made to start (and
            // where the one just found or known ends) the copies of a boot
            // sector that is gone are looked for: the last sector before it
            // unless that is the partition just passed, and 6 and 12 sectors in.
            const bool beyondDense = s >= kStandardDenseSectors;
            if (beyondDense && (jumped || IsLikelyStart(s)))
                source.Window(s);
            const bool read = source.Read(s, sector);
            const bool signed_ = read && sector.HasSignature();
            // Only a sector that is blank (a wiped boot sector) or signed (a
            // boot sector, an EBR) may start a partition: inside a file
            // system's data the copies are not looked for.
            const bool startable = signed_ || (read && IsBlank(sector));
            const bool copyBefore = beyondDense && startable && !jumped && IsLikelyStart(s);
            const bool likely = beyondDense && startable && (jumped || IsLikelyStart(s));
            jumped = false;
            if (signed_ && q_ >= kPartitionSearchLimit)
                return;
            std::uint64_t past = 0;
            // The volume that ends here, whose boot sector is gone: its copy
            // at its last sector.
            if (copyBefore)
                if (auto c = CopyAt(source, s - 1, FsKind::Ntfs)) {
                    std::uint64_t ignored = 0;
                    if (TakeStandardCandidate(*c, ignored))
                        return;
                }
            std::optional<BootCandidate> c;
            if (signed_) {
                c = MatchSweepBootSector(sector.View(), s);
                if (c)
                    PlaceBootSectorCopy(device_, *c, sector.View());
            }
            // The volume that starts here, whose boot sector is gone: the
            // copies FAT32 and exFAT keep 6 and 12 sectors in.
            if (!c && likely)
                c = CopyAt(source, s + 6, FsKind::Fat32);
            if (!c && likely)
                c = CopyAt(source, s + 12, FsKind::Exfat);
            if (c) {
                if (TakeStandardCandidate(*c, past))
                    return;
                if (past > s) {
                    s = past;
                    jumped = true;
                    continue;
                }
            }
            s = next;
        }
    }

    // --- Advanced sweep -----------------------------------------------------------------

    void AdvancedSweep()
    {
        const std::uint64_t S0 = params_.rangeStart;
        if (S0 >= T_)
            return;
        // The disk's records are what the evidence may already belong to;
        // every partition shown forgets the FAT tables met before it.
        EvidenceRules rules;
        rules.end = T_;
        rules.sectorBase = S0;
        rules.keptFindForgetsFatTables = true;
        rules.currentSector = control_.currentSector;
        EvidenceEngine evidence(device_, *this, rules);
        BlockStream stream(device_, S0, T_, kAdvancedBlockSectors, kBlockStreamDepth);
        BlockStream::Block block;
        while (stream.Next(block)) {
            if (StopNow())
                return;
            Publish(block.start);
            if (evidence.ExamineBlock(block.start, block.data, block.sectors))
                return;
            Publish(block.start + block.sectors - (block.sectors ? 1 : 0));
        }
    }

    static EvidenceVerdict Kept(bool endsSearch)
    {
        return endsSearch ? EvidenceVerdict::EndSweep : EvidenceVerdict::Recorded;
    }

    // A record as the sweep itself writes one for a find at `start` (to the
    // disk's end) or for one in the block at `b`.
    bool SweepLikeRecord(const PartitionRecord& r, std::uint64_t start, std::uint64_t b) const
    {
        return (r.StartSector == start && (r.EndSector == SaturatingAdd(start, T_) || r.EndSector == T_)) ||
               (r.StartSector == b && r.EndSector == SaturatingAdd(b, T_));
    }

    bool BootSector(EvidenceEngine& evidence, std::uint64_t x, std::uint64_t b, ByteView sector) override
    {
        if (q_ >= kPartitionSearchLimit)
            return true;
        auto c = MatchSweepBootSector(sector, x);
        if (!c)
            return false;
        PlaceBootSectorCopy(device_, *c, sector);
        CountNtfsBackupBootSector(device_, *c);
        evidence.ForgetFatTablePair();
        const std::uint64_t ec = std::min(c->End(), T_);
        // The candidate's own volume, read the way a scan would read it: its
        // cluster 0 tells a FAT32 boot sector of a known volume (its backup
        // copy) apart, and a new FAT partition keeps the geometry.
        std::optional<VolumeGeometry> geometry;
        if (IsFatKind(c->kind))
            geometry = ReadGeometry(std::string(FsKindText(c->kind)), c->start, ec);
        std::optional<std::uint64_t> cluster0;
        if (geometry)
            cluster0 = geometry->Cluster0Start;
        // A boot sector inside a known volume's own structures (a backup
        // copy, a stale sector in its FAT) is no volume of its own.
        if (c->start >= T_ || IsKnownToAdvancedSweep(Table(), q_, *c, b, T_, cluster0) ||
            InsideKnownStructures(c->start, false))
            return false;
        evidence.BootSectorTaken(c->kind);
        return Record(c->kind, c->start, ec, geometry ? &*geometry : nullptr, FoundBy::BootSector, ec);
    }

    // The boot sector's copy of `kind` that `copy` (read at sector `at`)
    // holds, placed at its original's place; none when it is another kind,
    // an original, or a copy whose original stands.
    std::optional<BootCandidate> StandingBootCopy(const SectorBytes& copy, std::uint64_t at, FsKind kind)
    {
        if (!copy.HasSignature())
            return std::nullopt;
        auto c = MatchSweepBootSector(copy.View(), at);
        if (!c || c->kind != kind)
            return std::nullopt;
        PlaceBootSectorCopy(device_, *c, copy.View());
        if (c->start == at)
            return std::nullopt;
        return c;
    }

    bool HasFatRecord()
    {
        for (std::uint32_t j = 0; j < Table().RecordCount; ++j)
            if (StartsWithText(Table().FsNames[j], "FAT"))
                return true;
        return false;
    }

    // A FAT table at X that is the first or second FAT of a known FAT record.
    bool KnownFatTable(std::uint64_t x) override
    {
        for (std::uint32_t j = 0; j < Table().RecordCount; ++j) {
            if (!StartsWithText(Table().FsNames[j], "FAT"))
                continue;
            const auto& g = RecordGeometry(j);
            if (g && x <= 0xFFFFFFFFu && (g->FirstFatStart == x || g->SecondFatStart == x))
                return true;
        }
        return false;
    }

    // A record of a known NTFS volume: its $MFT or $MFTMirr starts 2 sectors
    // before, or the record starts where the $MFTMirr record places it.
    bool KnownMftMirrRecord(std::uint64_t x, const NtfsPlacement& placement) override
    {
        for (std::uint32_t j = 0; j < Table().RecordCount; ++j) {
            if (!StartsWithText(Table().FsNames[j], "NTFS"))
                continue;
            const auto& g = RecordGeometry(j);
            if (g && x >= 2 && (g->MftStart == x - 2 || g->MftMirrStart == x - 2))
                return true;
            if (Table().Records[j].StartSector == placement.start)
                return true;
        }
        return false;
    }

    EvidenceVerdict NtfsFound(const NtfsPlacement& n, std::uint64_t b) override
    {
        const std::uint64_t P = n.start;
        for (std::uint32_t j = 0; j < Table().RecordCount; ++j)
            if (Table().FsNames[j] == "NTFS" && SweepLikeRecord(Table().Records[j], P, b))
                return EvidenceVerdict::Known;
        if (InsideKnownStructures(P))
            return EvidenceVerdict::Known;
        VolumeGeometry g;
        g.SectorsPerCluster = n.sectorsPerCluster;
        g.Cluster0Start = P;
        g.MftStart = n.mftStart;
        g.MftMirrStart = n.mftMirrStart;
        g.FileRecordSectors = n.fileRecordSectors;
        // The volume's own end when its $Bitmap and backup boot sector tell
        // it, never past the disk; else the disk's end.
        const std::uint64_t end = std::min(T_, NtfsVolumeEnd(device_, n).value_or(T_));
        return Kept(Record(FsKind::Ntfs, P, LookupEnd(P, end > P ? end : T_), &g, FoundBy::MftMirr));
    }

    EvidenceVerdict ExfatFound(std::uint64_t x, std::uint64_t b, const ExfatPlacement* placed) override
    {
        // Where its root folder places the volume; else the entries' own
        // sector (a scan looks for the volume from there on).
        const std::uint64_t start = placed ? placed->start : x;
        for (std::uint32_t j = 0; j < Table().RecordCount; ++j) {
            const PartitionRecord& r = Table().Records[j];
            if (Table().FsNames[j] != "exFAT")
                continue;
            // The folders of a known exFAT volume are that volume's.
            if (SweepLikeRecord(r, x, b) || (r.StartSector <= x && x < r.EndSector) || r.StartSector == start)
                return EvidenceVerdict::Known;
        }
        if (InsideKnownStructures(start) || InsideKnownStructures(x))
            return EvidenceVerdict::Known;
        const std::uint32_t index = Table().RecordCount;
        const bool ends = Record(FsKind::Exfat, start, LookupEnd(start, placed ? placed->end : T_), nullptr,
                                 FoundBy::ExfatEntries);
        if (placed && Table().RecordCount > index)
            structures_[index] = {SectorRun{start, placed->heap}};
        return Kept(ends);
    }

    EvidenceVerdict FatFound(const FatEvidence& fat, std::uint64_t b) override
    {
        const std::string type(FsKindText(fat.type));
        for (std::uint32_t j = 0; j < Table().RecordCount; ++j) {
            const std::string& nj = Table().FsNames[j];
            const PartitionRecord& r = Table().Records[j];
            if (StartsWithText(nj, "FAT")) {
                // The same cluster 0: the record's geometry copy, or, for a
                // record that carries none (the table's, the Standard
                // sweep's), what its boot sector gives.
                std::optional<std::uint64_t> cluster0;
                if (r.Geometry.Cluster0Start != 0)
                    cluster0 = r.Geometry.Cluster0Start;
                else if (const auto& g = RecordGeometry(j))
                    cluster0 = g->Cluster0Start;
                if (cluster0 == fat.geometry.Cluster0Start)
                    return EvidenceVerdict::Known;
            }
            // A second record of a volume the disk has.
            if (nj == type && (r.StartSector == fat.start || SweepLikeRecord(r, fat.start, b)))
                return EvidenceVerdict::Known;
        }
        if (InsideKnownStructures(fat.start))
            return EvidenceVerdict::Known;
        return Kept(Record(fat.type, fat.start, LookupEnd(fat.start, fat.end), &fat.geometry, fat.by));
    }
    // --- Cylinder probe -------------------------------------------------------------------

    // The sectors a cylinder probe reads at L in one request: L, the one
    // before it (an NTFS volume's copy) and 6 and 12 after it (FAT32's and
    // exFAT's copies).
    struct CylinderWindow {
        static constexpr std::uint64_t kSectors = 14;
        std::array<std::uint8_t, kSectors * kSectorSize> bytes{};
        std::uint64_t first = 0;
        std::uint64_t sectors = 0;   // read

        bool Get(std::uint64_t s, SectorBytes& out) const
        {
            if (s < first || s - first >= sectors)
                return false;
            std::memcpy(out.b.data(), bytes.data() + (s - first) * kSectorSize, kSectorSize);
            return true;
        }
    };

    // Reads sector L with its window; false when L cannot be read.
    bool ReadCylinderProbe(std::uint64_t L, CylinderWindow& w, SectorBytes& sector)
    {
        w.first = L > 0 ? L - 1 : 0;
        w.sectors = 0;
        if (L < T_ && w.first <= kU64Max / kSectorSize) {
            const std::uint64_t count = std::min(CylinderWindow::kSectors, T_ - w.first);
            w.sectors = ReadAsFarAsPossible(device_, w.first * kSectorSize, w.bytes.data(),
                                            static_cast<std::size_t>(count * kSectorSize)) /
                        kSectorSize;
        }
        return w.Get(L, sector) || ReadOneSector(device_, L, sector);
    }

    // The boot sector's copy of `kind` at sector `at` of the window, standing
    // for a volume whose own boot sector is gone (placed at the original's place).
    std::optional<BootCandidate> CylinderCopy(const CylinderWindow& w, std::uint64_t at, FsKind kind)
    {
        SectorBytes copy;
        if (!w.Get(at, copy))
            return std::nullopt;
        return StandingBootCopy(copy, at, kind);
    }

    void CylinderProbe()
    {
        constexpr std::uint64_t H = 255, S = 63;
        const std::uint64_t cylinders = params_.cylinders ? params_.cylinders : T_ / (H * S);
        const std::uint32_t known = shown_;
        SectorBytes sector;
        CylinderWindow window;
        // Probes L: true when the search ends. `signed_` tells whether L
        // carries 0x55AA.
        auto probe = [&](std::uint64_t L, bool& signed_) {
            Publish(L);
            const bool read = ReadCylinderProbe(L, window, sector);
            signed_ = read && sector.HasSignature();
            // Only a blank sector (a wiped boot sector) or a signed one (a
            // boot sector, an EBR) may start a partition: there the copies
            // of boot sectors that are gone are looked for too.
            if (!signed_ && !(read && IsBlank(sector)))
                return false;
            if (known >= kPartitionSearchLimit)
                return signed_;
            // The volume that ends here: its copy at its last sector.
            if (L > 0)
                if (auto c = CylinderCopy(window, L - 1, FsKind::Ntfs))
                    if (TakeCylinderCandidate(*c, known))
                        return true;
            std::optional<BootCandidate> c;
            if (signed_)
                c = CylinderBootSector(L, sector);
            // The volume that starts here: FAT32's and exFAT's copies.
            if (!c)
                c = CylinderCopy(window, SaturatingAdd(L, 6), FsKind::Fat32);
            if (!c)
                c = CylinderCopy(window, SaturatingAdd(L, 12), FsKind::Exfat);
            return c && TakeCylinderCandidate(*c, known);
        };
        for (std::uint64_t y = 0; y < cylinders; ++y) {
            if (StopNow())
                return;
            // The first sector of head 1, else the first sector of the cylinder.
            bool signed_ = false;
            if (probe((y * H + 1) * S, signed_))
                return;
            if (!signed_ && probe(y * H * S, signed_))
                return;
            // Then every 1 MiB-aligned sector of the cylinder: memory cards
            // formatted the modern way start their partition there.
            for (std::uint64_t a = (y * H * S + kAlignSectors - 1) / kAlignSectors * kAlignSectors;
                 a < (y + 1) * H * S; a += kAlignSectors) {
                if (a == (y * H + 1) * S || a == y * H * S)
                    continue;
                if (probe(a, signed_))
                    return;
            }
        }
    }

    // The boot sector of a probe at L (NTFS is tested only when byte 3 is 'N').
    std::optional<BootCandidate> CylinderBootSector(std::uint64_t L, const SectorBytes& sector)
    {
        const ByteView v = sector.View();
        FsKind kind = FsKind::Unknown;
        if (v.Matches(0x55, "32"))
            kind = FsKind::Fat32;
        else if (v.Matches(0x39, "16"))
            kind = FsKind::Fat16;
        else if (v.U8(3) == 'N')
            kind = v.Matches(3, "NTFS") ? FsKind::Ntfs : FsKind::Unknown;
        else if (v.Matches(3, "EXFAT"))
            kind = FsKind::Exfat;
        const std::uint64_t declared = BootRecordDiskSectors(v, kind);
        if (kind == FsKind::Unknown || declared == 0)
            return std::nullopt;
        return BootCandidate{kind, L, declared, BootRecordSectorRatio(v, kind)};
    }

    // Records candidate `c` unless records 0 to K - 1 hold it already. True
    // when the probe ends.
    bool TakeCylinderCandidate(BootCandidate c, std::uint32_t known)
    {
        CountNtfsBackupBootSector(device_, c);
        // A size field that runs past the disk: recorded up to the disk's end.
        const std::uint64_t L = c.start, end = std::min(c.End(), std::max(T_, L + 1));
        const std::string type(FsKindText(c.kind));
        std::optional<VolumeGeometry> geometry;
        if (IsFatKind(c.kind))
            geometry = ReadGeometry(type, L, end);
        for (std::uint32_t j = 0; j < std::min(known, Table().RecordCount); ++j) {
            const PartitionRecord& r = Table().Records[j];
            if (r.StartSector == L && r.EndSector == end && Table().FsNames[j] == type)
                return false;
            // A FAT volume a few sectors smaller than its listed partition
            // (formatters size it in whole clusters): the same cluster 0.
            if (geometry && StartsWithText(Table().FsNames[j], "FAT") && r.StartSector == L &&
                r.Geometry.Cluster0Start != 0 && r.Geometry.Cluster0Start == geometry->Cluster0Start)
                return false;
        }
        return Record(c.kind, L, end, geometry ? &*geometry : nullptr, FoundBy::BootSector, end);
    }

    const PartitionSearchParams& params_;
    const PartitionSearchControl& control_;
    Device& device_;
    std::uint64_t T_ = 0;
    std::uint32_t shown_ = 0;     // K: partitions the disk showed at the start
    std::uint32_t q_ = 0;         // K plus the partitions shown since
    std::map<std::uint32_t, std::optional<VolumeGeometry>> recordGeometry_;
    std::map<std::uint32_t, std::vector<SectorRun>> structures_;
    PartitionSearchOutcome out_;
};

}  // namespace

const char* FoundByText(FoundBy by)
{
    switch (by) {
    case FoundBy::BootSector: return "boot-sector";
    case FoundBy::MftMirr: return "mftmirr";
    case FoundBy::ExfatEntries: return "exfat-entries";
    case FoundBy::FatFolders: return "fat-folders";
    case FoundBy::FatTables: return "fat-tables";
    }
    return "?";
}

PartitionSearchOutcome RunPartitionSearch(const PartitionSearchParams& params, const PartitionSearchControl& control)
{
    if (!params.device)
        return PartitionSearchOutcome{params.table, {}, std::nullopt, false, false};
    return Search(params, control).Run();
}

std::optional<AutomaticFind> FindFirstPartition(PartitionSearchParams params, std::function<bool()> stop)
{
    params.automatic = true;
    PartitionSearchControl control;
    control.stop = std::move(stop);
    return RunPartitionSearch(params, control).automatic;
}

PartitionSearchJob::PartitionSearchJob(PartitionSearchParams params, PartitionSearchEvents* events)
    : Job(events), params_(std::move(params)), searchEvents_(events)
{
}

PartitionSearchJob::~PartitionSearchJob() { StopAndWait(); }

void PartitionSearchJob::Run()
{
    outcome_ = PartitionSearchOutcome{};
    outcome_.table = params_.table;
    Progress().Reset();
    if (!params_.device)
        return;
    Progress().total = params_.diskSectors ? params_.diskSectors : params_.device->SizeBytes() / kSectorSize;
    if (!SmpModeStatusLetter(params_.depth).empty())
        Status(SmpModeStatusLetter(params_.depth));
    PartitionSearchControl control;
    control.stop = [this] { return StopRequested(); };
    control.currentSector = &Progress().done;
    control.onFound = [this](const FoundPartitionEvent& found) {
        if (!found.automatic)
            ++Progress().folders;
        if (searchEvents_)
            searchEvents_->OnPartitionFound(found);
    };
    outcome_ = RunPartitionSearch(params_, control);
}

unsigned SuggestedReadAheadThreads(const std::string& devicePath)
{
    // A block device's queue says whether it rotates; anything else (an
    // image file, a device sysfs does not describe) is read ahead.
    const std::string name = devicePath.rfind("/dev/", 0) == 0 ? devicePath.substr(5) : std::string();
    if (!name.empty()) {
        for (std::string base = name; !base.empty(); base.pop_back()) {
            std::ifstream in("/sys/block/" + base + "/queue/rotational");
            int rotational = 0;
            if (in >> rotational)
                return rotational ? 0 : 8;
        }
    }
    return 8;
}

}  // namespace torvane
