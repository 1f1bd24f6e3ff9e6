/*
 * Turns the mount table into the volumes listed under "Logical Drives". ParseMountInfo reads
 * mountinfo lines into entries, SelectBlockVolumes keeps one entry per block device and prefers
 * whole-file-system mounts, and CollectLogicalVolumes registers those mounts with the
 * DeviceRegistry to get letters and ids. It then fills in size, file-system name, label, serial
 * and disk extent from statvfs, sysfs, the boot sector and, when built with it, libblkid.
 * EnumerateLogicalDrives writes one DriveDetails record per volume (and, in search modes, one tree
 * node) into a DriveInventory, holding its lock with DriveListBusy set, and does so once per
 * inventory.
 */
#include "disk/logical_drives.h"

#include "base/text_routines.h"
#include "disk/drive_text.h"
#include "disk/sector_bytes.h"
#include "disk/volume_mapping.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef TORVANE_HAVE_BLKID
#include <blkid/blkid.h>
#endif

namespace torvane {

namespace fs = std::filesystem;

// mountinfo writes some characters in its fields as a backslash and three octal digits; each such
// group becomes one byte, so "/media/my\040disk" gives "/media/my disk". A backslash that is not
// followed by three octal digits is copied unchanged.
std::string UnescapeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    auto oct = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && oct(field[i + 1]) && oct(field[i + 2]) && oct(field[i + 3])) {
            int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            out.push_back(static_cast<char>(v));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

namespace {

// Splits on runs of whitespace, so repeated blanks give no empty words.
std::vector<std::string> SplitBlanks(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

// At most nine digits, so the value always fits an unsigned and stoul cannot throw; empty text,
// signs and any other character are rejected.
bool ParseUnsigned(const std::string& s, unsigned& out) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = static_cast<unsigned>(std::stoul(s));
    return true;
}

}  // namespace

std::vector<MountInfoEntry> ParseMountInfo(std::istream& in) {
    std::vector<MountInfoEntry> out;
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::vector<std::string> w = SplitBlanks(line);
        // Ten words at least: six fixed fields, the "-" separator, and three fields after it.
        if (w.size() < 10) continue;
        // The number of optional fields varies, so the separator is searched for from word 6
        // onward; the file-system type and the source must follow it, while the super options may
        // be missing.
        auto dash = std::find(w.begin() + 6, w.end(), "-");
        if (dash == w.end() || w.end() - dash < 3) continue;
        MountInfoEntry e;
        unsigned id = 0, parent = 0;
        // A line with a bad number is skipped on its own; the remaining lines are still parsed.
        if (!ParseUnsigned(w[0], id) || !ParseUnsigned(w[1], parent)) continue;
        e.MountId = static_cast<int>(id);
        e.ParentId = static_cast<int>(parent);
        // The device number reads as "major:minor", for example "8:1"; without a colon, or with
        // either half not numeric, the line is dropped.
        auto colon = w[2].find(':');
        if (colon == std::string::npos || !ParseUnsigned(w[2].substr(0, colon), e.Major) ||
            !ParseUnsigned(w[2].substr(colon + 1), e.Minor))
            continue;
        e.Root = UnescapeMountField(w[3]);
        e.MountPoint = UnescapeMountField(w[4]);
        e.Options = w[5];
        e.FsType = *(dash + 1);
        e.Source = UnescapeMountField(*(dash + 2));
        if (w.end() - dash >= 4) e.SuperOptions = *(dash + 3);
        out.push_back(std::move(e));
    }
    return out;
}

namespace {

// Drops optical and floppy media, recognised by file-system type, device-name prefix or major
// number.
bool Excluded(const std::string& fsType, const std::string& name, unsigned major) {
    if (fsType == "iso9660" || fsType == "udf" || fsType == "squashfs") return true;
    if (name.rfind("sr", 0) == 0 || name.rfind("fd", 0) == 0) return true;
    if (major == 2 || major == 11) return true;  // floppy, SCSI CD-ROM
    return false;
}

// /sys/dev/block/M:m links to the device's sysfs directory, and that directory's name is the
// kernel device name, so 8:1 typically resolves to "sda1". On any error the result is empty and
// the caller falls back to the mount source.
std::string NameFromNumbers(const std::string& sysfsRoot, unsigned major, unsigned minor) {
    std::error_code ec;
    fs::path link = fs::path(sysfsRoot) / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
    fs::path real = fs::canonical(link, ec);
    if (ec) return {};
    return real.filename().string();
}

// Whole disks appear under both directories and partitions only under class/block, so both are
// tried.
bool BlockExists(const std::string& sysfsRoot, const std::string& name) {
    std::error_code ec;
    return fs::exists(fs::path(sysfsRoot) / "class" / "block" / name, ec) ||
           fs::exists(fs::path(sysfsRoot) / "block" / name, ec);
}

}  // namespace

// A device mounted more than once (bind mounts, subdirectories) is kept once, at the place it was
// first seen. A mount of the file system's root "/" beats a mount of a subdirectory, and between
// two of the same kind the shorter mount point wins: /mnt replaces /mnt/backup/x.
std::vector<MountedBlockVolume> SelectBlockVolumes(const std::vector<MountInfoEntry>& entries,
                                                   const std::string& sysfsRoot, const std::string& devRoot) {
    struct Pick {
        MountedBlockVolume v;
        bool rootMount;
    };
    std::vector<Pick> picks;
    for (const MountInfoEntry& e : entries) {
        std::string name;
        // Major 0 is an anonymous device number with no block device behind it; such entries are
        // matched through their /dev source path instead.
        if (e.Major != 0) name = NameFromNumbers(sysfsRoot, e.Major, e.Minor);
        if (name.empty() && e.Source.rfind("/dev/", 0) == 0) {
            std::error_code ec;
            fs::path real = fs::canonical(e.Source, ec);  // /dev/mapper/x -> /dev/dm-0
            // When the source cannot be resolved its own file name is tried; either way the name
            // is accepted only when sysfs lists that block device.
            std::string candidate = ec ? fs::path(e.Source).filename().string() : real.filename().string();
            if (BlockExists(sysfsRoot, candidate)) name = candidate;
        }
        if (name.empty()) continue;  // no block device behind it
        if (Excluded(e.FsType, name, e.Major)) continue;
        MountedBlockVolume v{name, (fs::path(devRoot) / name).string(), e.MountPoint, e.FsType};
        bool rootMount = e.Root == "/";
        auto same = std::find_if(picks.begin(), picks.end(), [&](const Pick& p) { return p.v.BlockName == name; });
        if (same == picks.end()) {
            picks.push_back(Pick{std::move(v), rootMount});
            continue;
        }
        bool better = (rootMount && !same->rootMount) ||
                      (rootMount == same->rootMount && v.MountPoint.size() < same->v.MountPoint.size());
        if (better) {
            // Only the mount point and type change; the block name and device path are the same
            // for both entries.
            same->v.MountPoint = v.MountPoint;
            same->v.FsType = v.FsType;
            same->rootMount = rootMount;
        }
    }
    std::vector<MountedBlockVolume> out;
    for (Pick& p : picks) out.push_back(std::move(p.v));
    return out;
}

// Copies the first sector and tests for FAT32, FAT, NTFS and exFAT markers in that order; the
// first match wins and no match leaves all three fields empty. Serials print as uppercase hex with
// no leading zeros (0x00A1B2C3 gives "A1B2C3"). Only the two FAT kinds read an 11-byte label; it
// is trimmed, and the "NO NAME" placeholder counts as no label.
BootSectorIdentity IdentifyBootSector(const std::uint8_t* sector512) {
    SectorBytes s;
    std::copy(sector512, sector512 + kSectorSize, s.b.begin());
    BootSectorIdentity id;
    // Sixteen characters hold the up to eight hex digits of a 32-bit value and the terminator.
    char serial[16];
    auto label = [&](std::size_t off) {
        std::string t(reinterpret_cast<const char*>(s.b.data() + off), 11);
        t = TrimText(t);
        return t == "NO NAME" ? std::string() : t;
    };
    if (s.Has(0x52, "FAT32")) {
        id.FsName = "FAT32";
        std::snprintf(serial, sizeof serial, "%X", s.U32(0x43));
        id.SerialText = serial;
        id.Label = label(0x47);
    } else if (s.Has(0x36, "FAT")) {
        id.FsName = "FAT";
        std::snprintf(serial, sizeof serial, "%X", s.U32(0x27));
        id.SerialText = serial;
        id.Label = label(0x2B);
    } else if (s.Has(3, "NTFS")) {
        id.FsName = "NTFS";
        std::snprintf(serial, sizeof serial, "%X", s.U32(0x48));
        id.SerialText = serial;
    } else if (s.Has(3, "EXFAT")) {
        id.FsName = "exFAT";
        std::snprintf(serial, sizeof serial, "%X", s.U32(100));
        id.SerialText = serial;
    }
    return id;
}

namespace {

// Maps a mount type to the name shown for the volume. vfat or msdos of at least 2 GiB (2ull << 30
// = 2,147,483,648 bytes) is called FAT32, anything smaller FAT. fuseblk tells nothing about the
// file system beneath it, so it gives no name; any other type passes through as is, such as
// "ext4".
std::string FsNameFromMountType(const std::string& type, std::uint64_t bytes) {
    if (type == "vfat" || type == "msdos") return bytes >= (2ull << 30) ? "FAT32" : "FAT";
    if (type == "exfat") return "exFAT";
    if (type == "ntfs" || type == "ntfs3") return "NTFS";
    if (type == "fuseblk") return {};
    return type;
}

#ifdef TORVANE_HAVE_BLKID
struct BlkidResult {
    std::string type, version, label, uuid;
};

// Asks libblkid for the superblock's type, version, label and UUID. Only a return of 0 from
// blkid_do_safeprobe counts as success; values missing from the probe leave their fields empty.
// The probe is freed on both outcomes.
bool ProbeWithBlkid(const std::string& path, BlkidResult& r) {
    blkid_probe pr = blkid_new_probe_from_filename(path.c_str());
    if (!pr) return false;
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE |
                                              BLKID_SUBLKS_VERSION);
    bool ok = blkid_do_safeprobe(pr) == 0;
    if (ok) {
        const char* v = nullptr;
        if (blkid_probe_lookup_value(pr, "TYPE", &v, nullptr) == 0 && v) r.type = v;
        if (blkid_probe_lookup_value(pr, "VERSION", &v, nullptr) == 0 && v) r.version = v;
        if (blkid_probe_lookup_value(pr, "LABEL", &v, nullptr) == 0 && v) r.label = v;
        if (blkid_probe_lookup_value(pr, "UUID", &v, nullptr) == 0 && v) r.uuid = v;
    }
    blkid_free_probe(pr);
    return ok;
}
#endif

// sysfs gives the size in 512-byte units. Text that is not all digits, or of 20 digits or more, is
// rejected (19 digits always fit the 64-bit result), and 0 means nothing usable was found.
std::uint64_t SysfsSectorCount(const std::string& sysfsRoot, const std::string& name) {
    for (const char* sub : {"class/block", "block"}) {
        std::ifstream in(fs::path(sysfsRoot) / sub / name / "size");
        std::string t;
        if (in && std::getline(in, t)) {
            t = TrimText(t);
            if (!t.empty() && t.size() < 20 && t.find_first_not_of("0123456789") == std::string::npos)
                return std::stoull(t);
        }
    }
    return 0;
}

}  // namespace

// Each volume the registry letters is matched back to its mount by device path, to recover the
// mount type. The sector count comes from sysfs, else the opened device's size, else the statvfs
// total; a volume that only statvfs could size at 1,048,576,000 bytes gets 2,048,000 sectors.
// Image volumes skip statvfs and sysfs.
std::vector<LogicalVolumeInfo> CollectLogicalVolumes(DeviceRegistry& registry, const LogicalDriveSources& sources) {
    std::vector<LogicalVolumeInfo> out;
    std::ifstream in(sources.MountInfoPath);
    std::vector<MountInfoEntry> entries = ParseMountInfo(in);
    std::vector<MountedBlockVolume> mounted = SelectBlockVolumes(entries, registry.SysfsRoot(), registry.DevRoot());
    std::vector<MountedVolume> forRegistry;
    for (const auto& m : mounted) forRegistry.push_back(MountedVolume{m.BlockDevice, m.MountPoint});
    std::vector<RegisteredVolume> lettered = registry.SetMountedVolumes(forRegistry);

    for (const RegisteredVolume& rv : lettered) {
        auto m = std::find_if(mounted.begin(), mounted.end(),
                              [&](const MountedBlockVolume& x) { return x.BlockDevice == rv.blockDevice; });
        LogicalVolumeInfo v;
        v.Letter = rv.letter;
        v.Id = rv.id;
        v.BlockDevice = rv.blockDevice;
        v.MountPoint = rv.mountPoint;
        const std::string name = fs::path(rv.blockDevice).filename().string();
        const std::string mountType = m != mounted.end() ? m->FsType : std::string();

        v.Image = rv.isImage;
        if (sources.UseStatvfs && !v.MountPoint.empty() && !v.Image) {
            struct statvfs st {};
            // Both sizes are counted in fragments (f_frsize). f_bfree includes blocks reserved for
            // root, so the free figure can exceed what an ordinary user may write.
            if (statvfs(v.MountPoint.c_str(), &st) == 0) {
                v.SizeKnown = true;
                v.TotalBytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
                v.FreeBytes = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
            }
        }
        // Sector count of the device itself.
        v.SectorCount = v.Image ? 0 : SysfsSectorCount(registry.SysfsRoot(), name);
        DevicePtr device = registry.Open(rv.id);
        if (device && v.SectorCount == 0) v.SectorCount = device->SizeBytes() / kSectorSize;
        if (v.SectorCount == 0) v.SectorCount = v.TotalBytes / kSectorSize;

        // Name, label and serial: the boot sector first (it decides between the
        // FAT kinds as the rest of the program does), then libblkid.
        // A first sector that fails to read is noted: the volume then names no
        // file system, and Scan Now gives that as the reason without reading
        // the device again on the GUI thread.
        if (device) {
            SectorBytes boot;
            if (ReadOneSector(*device, 0, boot)) {
                BootSectorIdentity id = IdentifyBootSector(boot.b.data());
                v.FsName = id.FsName;
                v.Label = id.Label;
                v.SerialText = id.SerialText;
            } else {
                v.BootSectorUnreadable = true;
            }
        }
#ifdef TORVANE_HAVE_BLKID
        // Memory volumes are not probed. A libblkid label overrides the boot-sector label, while
        // its type only fills a name the boot sector left empty; vfat is split into FAT32 and FAT
        // by the VERSION value.
        if (sources.UseBlkid && !rv.memory) {
            BlkidResult r;
            if (ProbeWithBlkid(rv.blockDevice, r)) {
                if (!r.label.empty()) v.Label = r.label;
                if (v.FsName.empty()) {
                    if (r.type == "vfat") v.FsName = r.version == "FAT32" ? "FAT32" : "FAT";
                    else if (r.type == "exfat") v.FsName = "exFAT";
                    else if (r.type == "ntfs") v.FsName = "NTFS";
                    else v.FsName = r.type;
                }
                // A UUID serves as serial only when the boot sector gave none: dashes are dropped,
                // letters uppercased and the last eight hex digits kept, so "00a1-b2c3" becomes
                // "A1B2C3". A UUID with any non-hex character left sets no serial.
                if (v.SerialText.empty() && !r.uuid.empty()) {
                    std::string hex;
                    for (char c : r.uuid)
                        if (c != '-') hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
                    if (hex.size() > 8) hex = hex.substr(hex.size() - 8);
                    if (hex.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
                        // Erasing up to min(first non-zero, size - 1) strips leading zeros but
                        // always keeps at least one digit.
                        hex.erase(0, std::min(hex.find_first_not_of('0'), hex.size() - 1));
                        v.SerialText = hex;
                    }
                }
            }
        }
#endif
        // Last resort: a name from the mount type, judged against the volume's size in bytes.
        if (v.FsName.empty()) v.FsName = FsNameFromMountType(mountType, v.SectorCount * kSectorSize);

        // Images take their size from the sector count; the disk-extent lookup and the removable
        // check are skipped for them.
        if (v.Image) {
            // The image is the whole volume; it lies on no listed disk.
            v.SizeKnown = true;
            v.TotalBytes = v.SectorCount * kSectorSize;
            out.push_back(std::move(v));
            continue;
        }
        // The call's result marks the volume dynamic; Removable follows the listed disk that the
        // extent lies on, and stays false when no extent is known.
        v.Dynamic = QueryVolumeDiskExtent(registry, rv.blockDevice, v.Extent);
        if (v.Extent.Known) {
            auto disk = registry.Disk(static_cast<int>(v.Extent.DiskNumber));
            v.Removable = disk && disk->removable;
        }
        out.push_back(std::move(v));
    }
    return out;
}

// With letter 'E', mount point "/media/usb", capacity "7.5 GB", label "DATA" and file system
// "FAT32", the text is "E: /media/usb (7.5 GB - DATA - FAT32)"; an empty label leaves two dashes
// with nothing between them.
std::string LogicalDriveItemText(const LogicalVolumeInfo& v, const std::string& capacityText, const std::string& fsName) {
    std::string root(1, v.Letter);
    root += ":";
    if (!v.MountPoint.empty()) root += " " + v.MountPoint;
    return root + " (" + capacityText + " - " + v.Label + " - " + fsName + ")";
}

void EnumerateLogicalDrives(DriveInventory& inv, const std::vector<LogicalVolumeInfo>& volumes,
                            const std::string& excludedLetter) {
    // Sets DriveListBusy for the whole call and clears it on every way out, the early return
    // included.
    struct BusyGuard {
        std::atomic<bool>& flag;
        explicit BusyGuard(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~BusyGuard() { flag = false; }
    } busy(inv.DriveListBusy);
    auto lock = inv.Lock();
    // A second call on the same inventory adds nothing; the flag is set only after every volume
    // has been written.
    if (inv.LogicalDrivesListed) return;

    for (const LogicalVolumeInfo& v : volumes) {
        // Volumes without a letter, and the one whose letter matches excludedLetter, are skipped.
        if (v.Letter == 0 || std::string(1, v.Letter) == excludedLetter) continue;
        // Unless all drive types are listed, only removable volumes, images, and volumes on a disk
        // whose media text contains "External" are kept. DiskMediaList holds flat pairs (disk
        // number, media text); the i + 1 bound stops before a trailing odd item.
        if (!inv.ListAllDriveTypes) {
            bool external = false;
            if (v.Extent.Known) {
                const std::string number = std::to_string(v.Extent.DiskNumber);
                for (std::size_t i = 0; i + 1 < inv.DiskMediaList.size(); i += 2)
                    if (inv.DiskMediaList[i] == number && inv.DiskMediaList[i + 1].find("External") != std::string::npos)
                        external = true;
            }
            if (!v.Removable && !external && !v.Image) continue;
        }
        std::string fsName = v.FsName.empty() ? "Unknown" : v.FsName;
        if (fsName == "FAT") fsName = "FAT16";
        std::string freeText;
        // The free-space text reads "Unknown Size " when the size is unknown, stays empty when
        // nothing is free, and is otherwise the formatted byte count.
        if (!v.SizeKnown) freeText = "Unknown Size ";
        else if (v.FreeBytes != 0) freeText = TrimText(FormatByteSize(v.FreeBytes));
        const std::uint64_t total = v.SizeKnown ? v.TotalBytes : 0;

        // The volume path has the form "\\.\E:", and its VolumeSizeList entry reads
        // "\\.\E:|2048000". LastVolumeSectorCount is overwritten on each pass, so it ends up
        // holding the last listed volume's count.
        const std::string path = std::string("\\\\.\\") + v.Letter + ":";
        inv.LastVolumeSectorCount = v.SectorCount;
        inv.VolumeSizeList.push_back(path + "|" + std::to_string(v.SectorCount));

        // The item text is built with the untrimmed "Unknown Size " (so "(Unknown Size  - ...");
        // the record keeps the trimmed text.
        std::string capacityText = total == 0 ? "Unknown Size " : TrimText(FormatByteSize(total));
        const std::string itemText = LogicalDriveItemText(v, capacityText, fsName);
        capacityText = TrimText(capacityText);
        freeText = TrimText(freeText);

        // A record is made in every mode, but a tree node only in search modes and only when the
        // "Logical Drives" branch exists; the node carries the record as its payload.
        DriveDetails* d = inv.NewRecord();
        if (IsSearchMode(inv.RecoveryMode) && inv.LogicalDrivesItem != kNoTreeNode) {
            TreeNodeInit init;
            init.text = itemText;
            init.image = kImageVolume;
            init.payload = d;
            d->TreeItem = inv.Tree.InsertChild(inv.LogicalDrivesItem, init);
            inv.Tree.RequestExpand(inv.LogicalDrivesItem);
        }
        d->ItemText = itemText;
        d->KindText = "Logical Drives";
        d->ModeName = inv.ModeName();
        d->VolumeZeroText = "0";
        d->VolumeSectorCountText = std::to_string(v.SectorCount);
        d->FsName = fsName;
        d->DriveLetter = std::string(1, v.Letter) + ":";
        d->VolumeLabel = v.Label;
        d->CapacityText = capacityText;
        d->FreeSpaceText = freeText;
        d->SerialText = v.SerialText;
        d->VolumeDiskSizeMiB = 0;
        d->VolumeReserved = 0;
        d->TotalBytes = total;
        d->ExtentDiskNumber = v.Extent.DiskNumber;
        d->Dynamic = v.Dynamic ? 1 : 0;
        d->ExtentStart = v.Extent.StartSector;
        d->ExtentEnd = v.Extent.EndSector;
        // An image spans itself from sector 0 to its own count, and it is marked as lying on no
        // listed disk.
        if (v.Image) {
            d->ExtentEnd = v.SectorCount;  // the image is its own extent
            d->OnListedDisk = false;
        }
        d->BootSectorUnreadable = v.BootSectorUnreadable;
        d->DeviceId = v.Id;
        d->DevicePath = v.BlockDevice;
        d->MountPoint = v.MountPoint;

        // Only search modes pass the volume's file-system name and extent on to
        // AddLogicalVolumePartition.
        if (IsSearchMode(inv.RecoveryMode))
            AddLogicalVolumePartition(inv, fsName, v.Extent);
    }
    inv.LogicalDrivesListed = true;
}

}  // namespace torvane
