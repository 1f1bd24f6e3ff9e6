// Shared pieces of the partition-search tests: the fixture disks with their
// partition tables wiped (and, for some, boot sectors too), made by zeroing
// bytes over the unpacked images without copying them, and a Basic scan and
// save of one found partition as the Basic Search's Scan Now makes it.
#pragma once

#include "../e2e/sha256.h"
#include "disk/drive_refresh.h"
#include "disk/drive_selection.h"
#include "disk/partition_table.h"
#include "fsrecovery/basic_scan.h"
#include "fsrecovery/basic_scan_start.h"
#include "fsrecovery/search_session.h"
#include "partsearch/found_partition_apply.h"
#include "partsearch/partition_search.h"
#include "platform/device_registry.h"
#include "results/save_job.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace torvane::test {

// A device whose chosen byte ranges read as zeros.
class ZeroedRanges final : public Device {
public:
    explicit ZeroedRanges(DevicePtr inner) : inner_(std::move(inner)) {}
    void ZeroBytes(std::uint64_t offset, std::uint64_t length) { ranges_.push_back({offset, offset + length}); }
    void ZeroSectors(std::uint64_t sector, std::uint64_t count) { ZeroBytes(sector * kSectorSize, count * kSectorSize); }

    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override
    {
        const std::int64_t got = inner_->ReadAt(offset, buffer, length);
        if (got <= 0)
            return got;
        const std::uint64_t end = offset + static_cast<std::uint64_t>(got);
        for (auto [a, b] : ranges_) {
            const std::uint64_t from = std::max(a, offset), to = std::min(b, end);
            if (from < to)
                std::memset(static_cast<char*>(buffer) + (from - offset), 0, static_cast<std::size_t>(to - from));
        }
        return got;
    }
    std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
    const std::string& Path() const override { return inner_->Path(); }

private:
    DevicePtr inner_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
};

// A fixture disk whose partition table is gone: the MBR's four entries, every
// EBR's entries (mbr.img), or the protective entry, both GPT headers and both
// entry arrays (gpt.img). The file systems are left as they were written.
inline std::shared_ptr<ZeroedRanges> DiskWithoutTable(const std::string& image)
{
    DevicePtr file = OpenFileDevice(FixtureImage(image).string());
    if (!file)
        return nullptr;
    auto disk = std::make_shared<ZeroedRanges>(file);
    disk->ZeroBytes(446, 64);
    const Geometry g = LoadGeometry(image);
    for (int p = 5; p <= 8; ++p)
        if (auto ebr = GeometryNumber(g, "p" + std::to_string(p) + ".ebr"))
            disk->ZeroBytes(*ebr * kSectorSize + 446, 64);
    if (auto backup = GeometryNumber(g, "gpt.backup_lba")) {
        disk->ZeroSectors(1, 33);
        disk->ZeroSectors(*backup - 32, 33);
    }
    return disk;
}

// The first sector of partition `part` of `image` and its backup boot sector
// (FAT32: 6 sectors on; NTFS: the volume's last sector; exFAT: the boot region's 12 sectors).
inline void ZeroBootSectors(ZeroedRanges& disk, const std::string& image, int part)
{
    const Geometry g = LoadGeometry(image);
    const std::string p = "p" + std::to_string(part) + ".";
    const std::uint64_t start = GeometryNumber(g, p + "start").value_or(0);
    const std::string fs = g.count(p + "fs") ? g.at(p + "fs") : "";
    disk.ZeroSectors(start, 1);
    if (fs == "FAT32")
        disk.ZeroSectors(start + 6, 1);
    else if (fs == "NTFS")
        disk.ZeroSectors(start + GeometryNumber(g, p + "total_sectors").value_or(0), 1);
    else if (fs == "exFAT")
        disk.ZeroSectors(start, 24);
}

struct SavedFile {
    std::uint64_t size = 0;
    std::string sha;
};

struct ScanAndSaveResult {
    bool scanned = false;
    std::string error;
    std::map<std::string, SavedFile> files;   // "/Documents/Notes.txt" -> size and hash
};

// Every live file of `manifest` saved with its bytes; `live` counts them.
inline void ExpectLiveFilesSaved(const ScanAndSaveResult& saved, const std::vector<ManifestEntry>& manifest, int& live)
{
    live = 0;
    for (const ManifestEntry& e : manifest) {
        if (e.state != "live")
            continue;
        ++live;
        auto it = saved.files.find(e.path);
        ASSERT_NE(it, saved.files.end()) << e.path;
        EXPECT_EQ(it->second.sha, e.sha256) << e.path;
    }
}

inline void SaveTree(ScanResults& results, SaveRequest request, const std::filesystem::path& out, ScanAndSaveResult& r);

// Scans the item `item` of `inv` (a partition the search put under its disk)
// the way the Basic Search's Scan Now does: the selection described as the
// dialog describes it, Scan Now resolved against the inventory, the scan run
// by the dialog's SearchSession, and everything found saved under `out`.
inline ScanAndSaveResult ScanFoundItem(const DriveInventory& inv, TreeNodeId item, const std::filesystem::path& out)
{
    ScanAndSaveResult r;
    DriveSelectionContext ctx;
    ctx.RecoveryMode = RecoveryMode::Basic;
    BasicScanStartInput in;
    in.selectedItem = item;
    in.source = PrepareDriveSelection(inv, item, ctx).Source;
    in.askLogicalScan = [] { return 0; };
    const BasicScanStart start = ResolveBasicScanStart(inv, in);
    if (start.outcome != ScanStartOutcome::Start) {
        r.error = "Scan Now does not start: " + start.message;
        return r;
    }
    SearchSession session(RecoveryMode::Basic);
    if (!session.RunScanHere(start.partition) || !session.ScanJob() || session.ScanJob()->Failed()) {
        r.error = "the scan failed: " + (session.ScanJob() ? session.ScanJob()->ErrorText() : std::string());
        return r;
    }
    if (session.ScanJob()->GeometryFailed()) {
        r.error = "no geometry: " + session.ScanJob()->GeometryFailureText();
        return r;
    }
    SaveTree(session.Results(), session.TreeSaveRequest(), out, r);
    return r;
}

// Lists `device` as the only disk of the program, puts the partition a search
// found under it as the search dialog does, and scans and saves it through
// the dialog's road (ScanFoundItem).
inline ScanAndSaveResult ScanAndSaveFound(DevicePtr device, const FoundPartitionEvent& found,
                                          const std::filesystem::path& out)
{
    struct ListedAlone {
        ListedAlone()
        {
            DeviceRegistry::Instance().Reset();
            DeviceRegistry::Instance().SetSysfsRoot("");
        }
        ~ListedAlone() { DeviceRegistry::Instance().Reset(); }
    } listed;
    DeviceRegistry& registry = DeviceRegistry::Instance();
    const int number = registry.RegisterMemoryDisk(std::move(device));
    DriveInventory inv;
    inv.RecoveryMode = RecoveryMode::Basic;
    DriveRefreshOptions options;
    options.RefreshRegistry = false;
    options.Logical.MountInfoPath = "/nonexistent/mountinfo";
    BuildDriveInventory(inv, registry, options);
    const TreeNodeId diskItem = FindDiskTreeItem(inv, number, inv.PhysicalDrivesItem);
    ScanAndSaveResult r;
    if (diskItem == kNoTreeNode) {
        r.error = "the disk is not listed";
        return r;
    }
    FoundPartitionEvent shown = found;
    shown.automatic = false;
    const TreeNodeId item = ApplyFoundPartition(inv, number, diskItem, shown);
    if (item == kNoTreeNode) {
        r.error = "the found partition has no item";
        return r;
    }
    return ScanFoundItem(inv, item, out);
}

// Saves the whole results tree of `results` under `out` with `request` (its
// volumes) and lists what was written in `r.files`.
inline void SaveTree(ScanResults& results, SaveRequest request, const std::filesystem::path& out, ScanAndSaveResult& r)
{
    request.source = SaveSource::Tree;
    request.destination = out.string();
    TreeModel& tree = results.Tree();
    if (tree.RootItem() == kNoTreeNode) {
        r.error = "nothing found";
        return;
    }
    tree.SetSubtreeCheck(tree.RootItem(), CheckState::Checked);
    SaveJob save(request);
    if (!save.RunHere() || save.Failed()) {
        r.error = "the save failed: " + save.ErrorText();
        return;
    }
    r.scanned = true;
    if (!std::filesystem::exists(out))
        return;
    for (auto it = std::filesystem::recursive_directory_iterator(out); it != std::filesystem::recursive_directory_iterator();
         ++it) {
        if (!it->is_regular_file())
            continue;
        r.files["/" + std::filesystem::relative(it->path(), out).string()] =
            SavedFile{it->file_size(), Sha256OfFile(it->path().string())};
    }
}

}  // namespace torvane::test
