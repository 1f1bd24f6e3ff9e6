// The Basic NTFS scan of a whole small disk image, through the calls the
// search window makes: the scan (geometry from the boot sector or its
// backup, the $MFT run table from record 0 or its mirror, the record sweep,
// the arrangement of folders), the file list of the root and of the first
// folders, the count of what a save of everything meets, and the saves
// themselves (the checked tree, and the listed rows) into a destination in
// memory (fuzz_memory_target.h, which checks every path the save asks for).
// Every file the count met must have an outcome in the save's report.
//
// Input: a sparse disk. Bytes 0-1: the disk's size in sectors (u16 LE; at
// least one past the last sector given). Then pieces: u16 LE the first
// sector, one byte the number of sectors less one, then the sectors' bytes
// (the last piece may be cut short; it is zero-filled). Sectors no piece
// gives read as zeros; a later piece overrides an earlier one.
#include "fuzz_memory_target.h"

#include "base/job.h"
#include "base/list_model.h"
#include "fsrecovery/search_session.h"
#include "platform/device.h"
#include "results/file_list_rows.h"
#include "results/save_job.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace torvane;
using torvane::fuzz::MemoryTarget;
using torvane::fuzz::Require;

constexpr std::size_t kMostListings = 16;
constexpr std::size_t kMostRows = 64;

// The disk the input describes.
class SparseDisk final : public Device {
public:
    SparseDisk(const std::uint8_t* data, std::size_t size)
    {
        std::uint64_t sectors = size >= 2 ? (data[0] | data[1] << 8) : 0;
        std::size_t at = 2;
        while (at + 3 <= size) {
            const std::uint32_t first = data[at] | data[at + 1] << 8;
            const std::uint32_t count = data[at + 2] + 1u;
            at += 3;
            for (std::uint32_t i = 0; i < count && at < size; ++i, at += kSectorSize) {
                const std::size_t n = std::min<std::size_t>(kSectorSize, size - at);
                std::string block(reinterpret_cast<const char*>(data + at), n);
                block.resize(kSectorSize, '\0');
                blocks_[first + i] = std::move(block);
                sectors = std::max<std::uint64_t>(sectors, first + i + 1);
            }
        }
        sectors_ = sectors;
    }
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override
    {
        const std::uint64_t size = SizeBytes();
        if (offset >= size)
            return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::memset(out, 0, n);
        // Only the pieces that fall in the range are copied.
        const std::uint64_t firstSector = offset / kSectorSize, endSector = (offset + n + kSectorSize - 1) / kSectorSize;
        for (auto it = blocks_.lower_bound(firstSector); it != blocks_.end() && it->first < endSector; ++it) {
            const std::uint64_t blockStart = it->first * kSectorSize;
            const std::uint64_t from = std::max(blockStart, offset), to = std::min(blockStart + kSectorSize, offset + n);
            std::memcpy(out + (from - offset), it->second.data() + (from - blockStart), to - from);
        }
        return static_cast<std::int64_t>(n);
    }
    std::uint64_t SizeBytes() const override { return sectors_ * kSectorSize; }
    const std::string& Path() const override { return path_; }
    std::uint64_t Sectors() const { return sectors_; }

private:
    std::map<std::uint64_t, std::string> blocks_;
    std::uint64_t sectors_ = 0;
    std::string path_ = "fuzz";
};

// A user who renames every conflict and moves every too-long path.
class Answers final : public JobEvents {
public:
    void OnQuestion(const JobQuestion& q, std::function<void(int)> reply) override
    {
        if (q.kind == "replace")
            reply(static_cast<int>(ReplaceAnswer::RenameAll));
        else if (q.kind == "too-long-path")
            reply(static_cast<int>(TooLongChoice::Move) | kApplyToAllBit);
        else
            reply(0);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    auto disk = std::make_shared<SparseDisk>(data, size);
    const std::uint64_t sectors = disk->Sectors();
    if (sectors == 0)
        return 0;

    // The whole image as one NTFS volume, as the search window hands it over.
    CurrentPartition partition;
    partition.Descriptor.FsType = "NTFS";
    partition.Descriptor.StartSector = 0;
    partition.Descriptor.EndSector = sectors;
    partition.Descriptor.EndByte = sectors * kSectorSize;
    partition.Descriptor.ItemStart = 0;
    partition.Descriptor.ItemEnd = sectors;
    partition.Descriptor.ModeText = "Basic Search";
    partition.DevicePath = disk->Path();
    partition.SelectedSourceKind = "Hard Disk";
    partition.RecoveryMode = RecoveryMode::Basic;
    partition.CurrentDiskSectorCount = sectors;
    partition.Device = disk;

    SearchSession search(RecoveryMode::Basic);
    if (!search.RunScanHere(partition) || !search.ScanJob())
        return 0;
    (void)search.EndOfScanText();
    if (search.ScanJob()->GeometryFailed())
        return 0;

    // The file list of the root and of the first folders, and the rows a
    // user could select in them.
    TreeModel& tree = search.Results().Tree();
    const TreeNodeId root = tree.RootItem();
    std::vector<SaveRow> rows;
    std::size_t listed = 0;
    for (TreeNodeId n = root; n != kNoTreeNode && listed < kMostListings; n = tree.NextPreOrder(n), ++listed) {
        if (!search.RunListingHere(n))
            continue;
        ListRowModel& list = search.FileRows();
        for (int r = 0; r < list.RowCount() && rows.size() < kMostRows; ++r)
            if (IsFileListRow(list, r) || IsFolderListRow(list, r))
                rows.push_back(SaveRowOfListRow(list, r, false));
    }
    if (root == kNoTreeNode)
        return 0;

    // What a save of everything meets, then that save and the rows' save.
    MemoryTarget fs("/fuzz/dest", 4u << 20, 24u << 20);
    fs.AllowOverwrite(false);
    tree.SetSubtreeCheck(root, CheckState::Checked);
    SaveRequest request = search.TreeSaveRequest();
    request.destination = "/fuzz/dest";
    SaveCounters counted;
    CountSelectionJob count(request, counted);
    Require(count.RunHere() && count.Finished(), "the count did not finish");

    Answers answers;
    {
        SaveJob save(request, &answers, fs);
        Require(save.RunHere() && !save.Failed(), "the save failed");
        if (!save.EndedStopped() && !fs.Full())
            Require(save.Session().Report().Files() >= counted.totalFiles.load(), "a file without an outcome");
    }
    if (!rows.empty()) {
        fs.NewRun();
        SaveRequest listRequest = search.ListSaveRequest(std::move(rows));
        listRequest.destination = "/fuzz/dest";
        SaveJob save(listRequest, &answers, fs);
        Require(save.RunHere() && !save.Failed(), "the list save failed");
    }
    return 0;
}
