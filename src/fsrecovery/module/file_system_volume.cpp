/*
 * Implements the session's volume set and the volume labels shown in the results tree. VolumeSet
 * keeps its volumes in the order added, behind one mutex: every lookup locks, searches by key, and
 * where a fallback is wanted returns the first volume. NoteTopFolderVolumes reads the set while
 * holding the results lock.
 */
#include "fsrecovery/module/file_system_volume.h"

#include "fsrecovery/module/fs_module.h"

namespace torvane {

// A volume whose key is already present replaces the old one in place, so it keeps its position
// for First() and for 1-based volume rows; a null volume is ignored.
void VolumeSet::Add(std::shared_ptr<FileSystemVolume> volume)
{
    if (!volume)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& v : volumes_) {
        if (v->Key() == volume->Key()) {
            v = std::move(volume);
            return;
        }
    }
    volumes_.push_back(std::move(volume));
}

std::shared_ptr<FileSystemVolume> VolumeSet::Find(std::uint64_t fsKey) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& v : volumes_)
        if (v->Key() == fsKey)
            return v;
    return nullptr;
}

std::shared_ptr<FileSystemVolume> VolumeSet::OfFolder(const RecoveredFolder* folder) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (folder)
        for (const auto& v : volumes_)
            if (v->Key() == folder->fsKey)
                return v;
    // A null folder, or a key that no volume has, falls back to the first volume; an empty set
    // gives null.
    return volumes_.empty() ? nullptr : volumes_.front();
}

std::shared_ptr<FileSystemVolume> VolumeSet::OfRow(const SaveRow& row) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // volumeRow is 1-based, so row 1 reads volumes_[0]. It is followed only when that volume's
    // module sets rowsNameTheirVolume; otherwise the row's fsKey decides.
    if (row.volumeRow != 0 && row.volumeRow <= volumes_.size()) {
        const FsModule* module = volumes_[row.volumeRow - 1]->Module();
        if (module && module->rowsNameTheirVolume)
            return volumes_[row.volumeRow - 1];
    }
    for (const auto& v : volumes_)
        if (v->Key() == row.fsKey)
            return v;
    return volumes_.empty() ? nullptr : volumes_.front();
}

std::shared_ptr<FileSystemVolume> VolumeSet::First() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return volumes_.empty() ? nullptr : volumes_.front();
}

std::vector<std::shared_ptr<FileSystemVolume>> VolumeSet::All() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return volumes_;
}

std::size_t VolumeSet::Size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return volumes_.size();
}

void VolumeSet::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    volumes_.clear();
}

std::string VolumeLabelText(const FileSystemVolume& volume)
{
    return std::string(FsKindText(volume.Kind())) + " at sector " +
           std::to_string(volume.Partition().Descriptor.StartSector);
}

void NoteTopFolderVolumes(ScanResults& results, const VolumeSet& volumes)
{
    const bool several = volumes.Size() > 1;
    auto lock = results.Lock();
    TreeModel& tree = results.Tree();
    // Walks the root item and its siblings and notes each of their children; with one volume or
    // none, every note is set to an empty string.
    for (TreeNodeId top = tree.RootItem(); top != kNoTreeNode; top = tree.NextSibling(top))
        for (TreeNodeId item : tree.Children(top)) {
            const RecoveredFolder* folder = results.FolderOfItem(item);
            const std::shared_ptr<FileSystemVolume> volume =
                several && folder ? volumes.Find(folder->fsKey) : nullptr;
            tree.SetNote(item, volume ? "[" + VolumeLabelText(*volume) + "]" : std::string());
        }
}

}  // namespace torvane
