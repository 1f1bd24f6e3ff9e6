/*
 * Tests physical-disk enumeration by building a fake machine, listing its disks and checking what
 * the enumeration records. FakeMachine writes a fake sysfs tree and a fake udev tree under a
 * temporary directory. It gives the DeviceRegistry an opener that serves in-memory images and then
 * refreshes the registry. Each test fills a fresh DriveInventory, setting RecoveryMode and calling
 * CreateRoots before EnumeratePhysicalDisks. It then checks the tree items, the DriveDetails
 * payloads, the partition records, the SmpParam jobs and the identity and media lists. Later tests
 * skip sysfs and register memory disks directly, and the last test calls the text helpers on their
 * own.
 */
#include "disk/physical_disks.h"
#include "disk/drive_text.h"
#include "disk_image_builder.h"
#include "fake_sysfs.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

namespace torvane {
namespace {

using test::FakeTree;
using test::SparseImage;

// A machine with a USB stick, a SATA disk (not readable without root), a USB
// hard disk known to udev, a loop-attached image, an SD card and an NVMe disk,
// plus devices that are not disks.
struct FakeMachine {
    // Declared before sys and udev because members are initialised in declaration order and both
    // trees are rooted under tmp.path().
    test::TempDir tmp;
    FakeTree sys{tmp.path() / "sys"};
    FakeTree udev{tmp.path() / "udev"};
    DeviceRegistry registry;
    // Maps a /dev path to the image the opener returns; any path not in the map makes the opener
    // fail.
    std::map<std::string, DevicePtr> devices;

    FakeMachine() {
        const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0";
        // The padded vendor and model are later expected as "SanDisk Ultra USB Device", so the
        // values are trimmed and joined with the bus name.
        sys.Disk("sdb", usb, 30031872, true, "8:16");
        sys.File("devices/" + usb + "/vendor", "SanDisk \n");
        sys.File("devices/" + usb + "/model", "Ultra           \n");
        sys.File("devices/" + usb + "/rev", "1.00\n");
        // A four-byte page header precedes the serial; its length 0x0c covers the 11 serial
        // characters plus the newline, and only "4C530001230" is expected back.
        sys.File("devices/" + usb + "/vpd_pg80", std::string("\x00\x80\x00\x0c", 4) + "4C530001230\n");

        const std::string sata = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
        // No image is stored for /dev/sdc, so the opener reports EACCES for it and the disk is
        // listed but flagged.
        sys.Disk("sdc", sata, 1953525168, false, "8:32");
        sys.File("devices/" + sata + "/vendor", "ATA     \n");
        sys.File("devices/" + sata + "/model", "Samsung SSD 860 \n");

        // Behind a SAS-less SCSI path, but udev knows it is on USB.
        const std::string scsi = "platform/host7/target7:0:0/7:0:0:0";
        // Nothing in this device path names USB; the expected bus USB and serial WX11A can only
        // come from the udev record.
        sys.Disk("sdd", scsi, 3907029168ull, false, "8:48");
        sys.File("devices/" + scsi + "/vendor", "WD      \n");
        sys.File("devices/" + scsi + "/model", "Elements 25A2   \n");
        // The record is named "b" plus this disk's 8:48 device number.
        udev.File("b8:48", "S:disk/by-id/usb-WD\nE:ID_BUS=usb\nE:ID_SERIAL_SHORT=WX11A\n");

        // The loop device has no device path; its backing file name, space included, becomes the
        // model "card dump.img FILEBACKEDVIRTUAL Device".
        sys.Disk("loop3", "", 131072, false, "7:3");
        sys.File("block/loop3/loop/backing_file", "/home/u/card dump.img\n");

        const std::string mmc = "pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:aaaa";
        sys.Disk("mmcblk0", mmc, 62333952, false, "179:0");
        sys.File("devices/" + mmc + "/name", "SD32G\n");
        sys.File("devices/" + mmc + "/type", "SD\n");
        // fwrev and serial are expected back unchanged, "0x" prefix included.
        sys.File("devices/" + mmc + "/fwrev", "0x8\n");
        sys.File("devices/" + mmc + "/serial", "0x1234abcd\n");

        const std::string nvme = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
        sys.Disk("nvme0n1", nvme, 1953525168, false, "259:0");
        // The trailing padding is dropped: the expected model ends "1TB NVME Device".
        sys.File("devices/" + nvme + "/model", "Samsung SSD 980 PRO 1TB                 \n");
        sys.File("devices/" + nvme + "/firmware_rev", "5B2QGXA7\n");
        sys.File("devices/" + nvme + "/serial", "S5GXNF0R123456 \n");

        // Not disks: skipped by the registry.
        sys.Disk("zram0", "", 8388608, false, "252:0");
        // sr0 is skipped even though it has a SCSI path and the same true flag as the USB stick.
        sys.Disk("sr0", "pci0000:00/ata2/host1/target1:0:0/1:0:0:0", 2097152, true, "11:0");
        sys.Disk("dm-0", "", 1000000, false, "253:0");

        // The USB stick holds one FAT32 partition; the other readable disks are blank.
        SparseImage stick(30031872);
        // MBR type 0x0C starting at sector 2048 with 30029824 sectors; start plus length equals
        // the stick's 30031872 sectors.
        stick.MbrEntry(0, 0, 0x0C, 2048, 30029824);
        stick.Fat32(2048, 32, 29000, 64, 2, 30029824);
        devices["/dev/sdb"] = stick.Device("/dev/sdb");
        // These four blank images are the disks expected to become partition-discovery jobs.
        for (const char* blank : {"/dev/sdd", "/dev/loop3", "/dev/mmcblk0", "/dev/nvme0n1"})
            devices[blank] = SparseImage(1000000).Device(blank);

        registry.SetSysfsRoot(sys.RootText());
        registry.SetDevRoot("/dev");
        registry.SetOpener([this](const std::string& path, std::string* error, int* err) -> DevicePtr {
            auto it = devices.find(path);
            // Computed for every path but used only when the lookup misses.
            int e = path == "/dev/sdc" ? EACCES : ENOENT;
            if (it != devices.end()) return it->second;
            // The error text and errno are both optional outputs, so each is written only when a
            // pointer is given.
            if (error) *error = e == EACCES ? "Permission denied" : "No such file or directory";
            if (err) *err = e;
            return nullptr;
        });
        // Must follow the root and opener settings so that Refresh sees the fake trees and images.
        registry.Refresh();
    }

    // Maps a sysfs name to the registry's disk number and returns that disk's tree payload, or
    // nullptr when the name is unknown or the disk got no tree item.
    const DriveDetails* Details(DriveInventory& inv, const std::string& sysfsName) {
        for (const RegisteredDisk& d : registry.Disks()) {
            if (d.sysfsName != sysfsName) continue;
            TreeNodeId item = FindDiskTreeItem(inv, d.number, inv.PhysicalDrivesItem);
            return item == kNoTreeNode ? nullptr : inv.Tree.PayloadAs<DriveDetails>(item);
        }
        return nullptr;
    }
};

TEST(PhysicalDisks, BusMediaAndModelFromSysfs) {
    FakeMachine m;
    DriveInventory inv;
    inv.RecoveryMode = RecoveryMode::Basic;
    inv.CreateRoots(true);
    EnumeratePhysicalDisks(inv, m.registry, PhysicalDiskOptions{m.udev.RootText()});
    EXPECT_FALSE(inv.DriveListBusy);

    struct Want {
        const char* name;
        const char* bus;
        const char* media;
        const char* model;
        const char* revision;
        const char* serial;
    };
    // The SATA disk has only vendor and model files, so its revision and serial stay empty. The
    // vendor is folded into the model, leaving VendorText empty for every disk.
    const Want wants[] = {
        {"sdb", "USB", "Removable Media", "SanDisk Ultra USB Device", "1.00", "4C530001230"},
        {"sdc", "SATA", "Fixed hard disk media", "Samsung SSD 860 SATA Device", "", ""},
        {"sdd", "USB", "External hard disk media", "WD Elements 25A2 USB Device", "", "WX11A"},
        {"loop3", "FILEBACKEDVIRTUAL", "Fixed hard disk media", "card dump.img FILEBACKEDVIRTUAL Device", "", ""},
        {"mmcblk0", "SD", "Removable Media", "SD32G SD Device", "0x8", "0x1234abcd"},
        {"nvme0n1", "NVME", "Fixed hard disk media", "Samsung SSD 980 PRO 1TB NVME Device", "5B2QGXA7", "S5GXNF0R123456"},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.name);
        const DriveDetails* d = m.Details(inv, w.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->BusTypeText, w.bus);
        EXPECT_EQ(d->MediaText, w.media);
        EXPECT_EQ(d->KindText, w.media);
        EXPECT_EQ(d->ModelText, w.model);
        EXPECT_EQ(d->ModelText2, w.model);
        EXPECT_EQ(d->FirmwareRevision, w.revision);
        EXPECT_EQ(d->SerialNumber, w.serial);
        EXPECT_TRUE(d->VendorText.empty());
        // Every disk gets the same 255/63/512 geometry, whatever its size or bus.
        EXPECT_EQ(d->TracksPerCylinderText, "255");
        EXPECT_EQ(d->SectorsPerTrackText, "63");
        EXPECT_EQ(d->BytesPerSectorText, "512");
        EXPECT_EQ(d->ModeName, "Basic Search");
        EXPECT_EQ(d->DevicePath, std::string("/dev/") + w.name);
        // From the image test, "Removable Media" + " (Disk0 - " + "48.83 MB" + ")", so
        // FormatDiskTag supplies the opening bracket and number.
        EXPECT_EQ(d->ItemText, std::string(w.media) + FormatDiskTag(std::stoi(d->DiskNumberText)) + d->DiskCapacityText + ")");
        EXPECT_EQ(d->CapacityMediaText, d->DiskCapacityText + " - " + w.media);
    }
    // Not disks.
    for (const RegisteredDisk& d : m.registry.Disks())
        EXPECT_TRUE(d.sysfsName != "zram0" && d.sysfsName != "sr0" && d.sysfsName != "dm-0") << d.sysfsName;
    // Nine fake block devices minus zram0, sr0 and dm-0 leave 6.
    EXPECT_EQ(inv.Tree.ChildCount(inv.PhysicalDrivesItem), 6u);
}

TEST(PhysicalDisks, SizesGeometryAndIdentity) {
    FakeMachine m;
    DriveInventory inv;
    inv.RecoveryMode = RecoveryMode::Deep;
    inv.CreateRoots(false);
    EnumeratePhysicalDisks(inv, m.registry, PhysicalDiskOptions{m.udev.RootText()});
    const DriveDetails* nvme = m.Details(inv, "nvme0n1");
    ASSERT_NE(nvme, nullptr);
    EXPECT_EQ(nvme->TotalSectorsText, "1953525168");  // exact, not cut to whole cylinders
    // 1953525168 / 16065 (255*63) gives 121601 with 5103 sectors left over, which TotalSectorsText
    // keeps.
    EXPECT_EQ(nvme->CylindersText, std::to_string(1953525168ull / 16065));
    // 1953525168 * 512 = 1000204886016 bytes, divided by 2^30 gives 931.51.
    EXPECT_EQ(nvme->DiskCapacityText, "931.51 GB");
    EXPECT_EQ(nvme->SizeMiB, 1953525168ull * 512 >> 20);
    EXPECT_EQ(nvme->ModeName, "Deep Search");
    // The identity joins model, capacity, sector count and disk number with "||".
    const std::string identity = "Samsung SSD 980 PRO 1TB NVME Device||931.51 GB||1953525168||" + nvme->DiskNumberText;
    EXPECT_NE(std::find(inv.DiskIdentityList.begin(), inv.DiskIdentityList.end(), identity), inv.DiskIdentityList.end());
    EXPECT_EQ(inv.DiskIdentityList.size(), 6u);
    // Two media entries per listed disk, 6 * 2 = 12.
    EXPECT_EQ(inv.DiskMediaList.size(), 12u);
    EXPECT_EQ(inv.DiskMediaList[0], "0");
}

TEST(PhysicalDisks, PartitionsJobsAndRefusedDisk) {
    FakeMachine m;
    DriveInventory inv;
    inv.RecoveryMode = RecoveryMode::Basic;
    inv.CreateRoots(true);
    EnumeratePhysicalDisks(inv, m.registry, PhysicalDiskOptions{m.udev.RootText()});

    const DriveDetails* stick = m.Details(inv, "sdb");
    ASSERT_NE(stick, nullptr);
    // The one MBR entry gives the stick exactly one partition child.
    ASSERT_EQ(inv.Tree.ChildCount(stick->TreeItem), 1u);
    EXPECT_EQ(inv.Tree.Text(inv.Tree.Child(stick->TreeItem, 0)), "Partition - 1 ( FAT32 )");
    const int stickNumber = std::stoi(stick->DiskNumberText);
    const PartitionRecord& rec = inv.PartitionTable.Entry(stickNumber)->Records[0];
    EXPECT_EQ(rec.StartSector, 2048u);
    // EndSector is start plus length, 30031872, the same as the stick's sector count.
    EXPECT_EQ(rec.EndSector, 2048u + 30029824);
    EXPECT_EQ(rec.Geometry.SectorsPerCluster, 64u);  // FAT partitions carry their geometry
    // The record links back to the tree node that shows it.
    EXPECT_EQ(rec.TreeItem, inv.Tree.Child(stick->TreeItem, 0));

    // The SATA disk cannot be opened: listed, flagged, not a job.
    const DriveDetails* sata = m.Details(inv, "sdc");
    ASSERT_NE(sata, nullptr);
    EXPECT_TRUE(sata->AccessDenied);
    EXPECT_EQ(sata->OpenError, "Permission denied");
    ASSERT_EQ(inv.AccessDeniedDisks.size(), 1u);
    EXPECT_EQ(inv.AccessDeniedDisks[0], std::stoi(sata->DiskNumberText));
    // The refused open is also recorded on the registry itself.
    EXPECT_TRUE(m.registry.AnyPermissionDenied());

    // Blank readable disks become partition-discovery jobs.
    EXPECT_EQ(inv.SmpParamList.size(), 4u);
    for (const SmpParam& job : inv.SmpParamList) {
        EXPECT_EQ(job.TracksPerCylinder, 255u);
        EXPECT_EQ(job.SectorsPerTrack, 63u);
        EXPECT_NE(job.TreeItem, kNoTreeNode);
        EXPECT_EQ(inv.Tree.ChildCount(job.TreeItem), 0u);
        EXPECT_NE(job.DevicePath, sata->DeviceId);
        EXPECT_NE(job.DevicePath, stick->DeviceId);
    }

    // Sorted by text: external before fixed before removable.
    std::vector<std::string> texts;
    for (TreeNodeId c : inv.Tree.Children(inv.PhysicalDrivesItem)) texts.push_back(inv.Tree.Text(c));
    EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end(),
                               [](const std::string& a, const std::string& b) { return CompareTreeText(a, b) < 0; }));
    // Only sdd is external, so it comes first; sdb and mmcblk0 are removable and come last.
    EXPECT_EQ(texts.front().rfind("External hard disk media", 0), 0u);
    EXPECT_EQ(texts.back().rfind("Removable Media", 0), 0u);
}

TEST(PhysicalDisks, OnlyRemovableAndExternalWhenNotListingAll) {
    FakeMachine m;
    DriveInventory inv;
    inv.RecoveryMode = RecoveryMode::Photo;
    inv.ListAllDriveTypes = false;
    inv.CreateRoots(false);
    EnumeratePhysicalDisks(inv, m.registry, PhysicalDiskOptions{m.udev.RootText()});
    for (TreeNodeId c : inv.Tree.Children(inv.PhysicalDrivesItem)) {
        std::string t = inv.Tree.Text(c);
        EXPECT_TRUE(t.rfind("Removable", 0) == 0 || t.rfind("External", 0) == 0) << t;
    }
    // Only sdb and mmcblk0 (removable) and sdd (external) remain in the tree.
    EXPECT_EQ(inv.Tree.ChildCount(inv.PhysicalDrivesItem), 3u);
    EXPECT_EQ(inv.DiskMediaList.size(), 12u);  // every disk keeps its media entry
}

TEST(PhysicalDisks, ImagesAreFileBackedDisks) {
    DeviceRegistry registry;
    registry.SetSysfsRoot("");
    SparseImage img(100000);
    // An MBR entry of type 0x07 plus "NTFS" at offset 3 of its first sector is enough for an NTFS
    // partition.
    img.MbrEntry(0, 0, 0x07, 2048, 50000);
    img.PutText(2048, 3, "NTFS");
    registry.RegisterMemoryDisk(img.Device("sample.img"), true);
    DriveInventory inv;
    inv.RecoveryMode = RecoveryMode::Basic;
    inv.CreateRoots(false);
    EnumeratePhysicalDisks(inv, registry);
    ASSERT_EQ(inv.Tree.ChildCount(inv.PhysicalDrivesItem), 1u);
    TreeNodeId disk = inv.Tree.Child(inv.PhysicalDrivesItem, 0);
    auto* d = inv.Tree.PayloadAs<DriveDetails>(disk);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->BusTypeText, "FILEBACKEDVIRTUAL");
    EXPECT_EQ(d->MediaText, "Removable Media");
    // 100000 sectors * 512 = 51200000 bytes, divided by 2^20 gives 48.83.
    EXPECT_EQ(d->ItemText, "Removable Media (Disk0 - 48.83 MB)");
    EXPECT_EQ(inv.Tree.Text(inv.Tree.Child(disk, 0)), "Partition - 1 ( NTFS )");
    // A disk whose partition was found does not become a job.
    EXPECT_TRUE(inv.SmpParamList.empty());
}

// The registry hands out 26 numbers; the disk given the last one is listed
// like any other and gets its partition-table entry.
TEST(PhysicalDisks, EveryRegistryNumberIsListed) {
    DeviceRegistry registry;
    registry.SetSysfsRoot("");
    for (int i = 0; i < kMaxDisks; ++i) {
        SparseImage img(100000);
        if (i == kMaxDisks - 1) {
            img.MbrEntry(0, 0, 0x07, 2048, 50000);
            img.PutText(2048, 3, "NTFS");
        }
        // Numbers are handed out in registration order, starting at 0.
        ASSERT_EQ(registry.RegisterMemoryDisk(img.Device("disk" + std::to_string(i) + ".img")), i);
    }
    DriveInventory inv;
    inv.RecoveryMode = RecoveryMode::Basic;
    inv.CreateRoots(false);
    EnumeratePhysicalDisks(inv, registry);
    EXPECT_EQ(inv.Tree.ChildCount(inv.PhysicalDrivesItem), static_cast<std::size_t>(kMaxDisks));
    TreeNodeId last = FindDiskTreeItem(inv, kMaxDisks - 1, inv.PhysicalDrivesItem);
    ASSERT_NE(last, kNoTreeNode);
    // With kMaxDisks at 26 the last number is 25.
    EXPECT_NE(inv.Tree.Text(last).find("(Disk25 - "), std::string::npos);
    ASSERT_EQ(inv.Tree.ChildCount(last), 1u);
    EXPECT_EQ(inv.Tree.Text(inv.Tree.Child(last, 0)), "Partition - 1 ( NTFS )");
    EXPECT_EQ(inv.PartitionTable.Entry(kMaxDisks - 1)->RecordCount, 1u);
    // The media list still holds two entries for each of the kMaxDisks disks.
    EXPECT_EQ(inv.DiskMediaList.size(), 2u * kMaxDisks);
    EXPECT_EQ(inv.DiskIdentityList.size(), static_cast<std::size_t>(kMaxDisks));
}

// Disks sort by their numbers' values in the tree: Disk10 after Disk9.
TEST(PhysicalDisks, DisksSortByNumber)
{
    DeviceRegistry registry;
    registry.SetSysfsRoot("");
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(registry.RegisterMemoryDisk(SparseImage(100000).Device("disk" + std::to_string(i) + ".img")), i);
    DriveInventory inv;
    inv.RecoveryMode = RecoveryMode::Basic;
    inv.CreateRoots(false);
    EnumeratePhysicalDisks(inv, registry);
    ASSERT_EQ(inv.Tree.ChildCount(inv.PhysicalDrivesItem), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        const TreeNodeId item = inv.Tree.Child(inv.PhysicalDrivesItem, i);
        // Numeric order puts Disk10 and Disk11 after Disk9, where plain text order would put them
        // after Disk1.
        EXPECT_NE(inv.Tree.Text(item).find("(Disk" + std::to_string(i) + " - "), std::string::npos)
            << inv.Tree.Text(item);
    }
}

TEST(PhysicalDisks, LargeSectorDiskListedWithANote) {
    test::TempDir tmp;
    FakeTree sys(tmp.path());
    sys.Disk("sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", 7814037168ull, false, "8:0");
    sys.File("block/sda/queue/logical_block_size", "4096\n");
    DeviceRegistry registry;
    registry.SetSysfsRoot(sys.RootText());
    // Every open succeeds here, so the block size alone keeps this disk from partition discovery.
    registry.SetOpener([](const std::string& path, std::string*, int*) -> DevicePtr {
        return SparseImage(1000).Device(path);
    });
    DriveInventory inv;
    inv.RecoveryMode = RecoveryMode::Basic;
    inv.CreateRoots(false);
    EnumeratePhysicalDisks(inv, registry);
    ASSERT_EQ(inv.Tree.ChildCount(inv.PhysicalDrivesItem), 1u);
    auto* d = inv.Tree.PayloadAs<DriveDetails>(inv.Tree.Child(inv.PhysicalDrivesItem, 0));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->LogicalBlockSize, 4096u);
    EXPECT_EQ(d->Note, "Disks with 4096-byte sectors are not supported.");
    // No partitions are read from a 4096-byte-sector disk.
    EXPECT_EQ(inv.Tree.ChildCount(d->TreeItem), 0u);
    EXPECT_TRUE(inv.SmpParamList.empty());  // no partition discovery on it either
}

TEST(PhysicalDisks, BusNameTable) {
    EXPECT_EQ(BusTypeName(4), "IEEE 1394");
    EXPECT_EQ(BusTypeName(9), "iSCSI");
    EXPECT_EQ(BusTypeName(21), "Reserved");
    // Code 22 maps to an empty name, unlike its neighbours 21 and 23.
    EXPECT_EQ(BusTypeName(22), "");
    EXPECT_EQ(BusTypeName(23), "Other Device");
    // Out-of-range codes such as -1 fall back to "Other Device".
    EXPECT_EQ(BusTypeName(-1), "Other Device");
    EXPECT_EQ(MediaText(12, "USB"), "External hard disk media");
    EXPECT_EQ(MediaText(11, "USB"), "Removable Media");
    // Media code 0 yields empty text even on USB.
    EXPECT_EQ(MediaText(0, "USB"), "");
    DiskProperties blankVendor;
    blankVendor.Product = "Flash Disk";
    blankVendor.Bus = kBusUsb;
    // With no vendor, the model is the product plus the bus name plus "Device".
    EXPECT_EQ(BuildModelText(blankVendor, "sdz"), "Flash Disk USB Device");
    DiskProperties noProduct;
    noProduct.Bus = kBusVirtual;
    // With no product, the kernel device name stands in for it.
    EXPECT_EQ(BuildModelText(noProduct, "vda"), "vda VIRTUAL Device");
}

}  // namespace
}  // namespace torvane
