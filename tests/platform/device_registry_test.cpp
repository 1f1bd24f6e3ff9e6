// The device registry over a fake sysfs tree: which block devices are disks,
// how numbers are handed out and kept, images and memory disks after the real
// disks, devices that refuse to open, volume letters.
#include "disk/sector_reader.h"
#include "platform/device_registry.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace torvane {
namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders first, because some attributes sit in nested folders such as
// queue/ or loop/; every value is written with a trailing newline.
void WriteText(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// A fake /sys (block/<name>/...) and /dev (<name> as a regular file whose
// bytes are the name repeated, so a read shows which disk answered).
class FakeMachine {
public:
    // dir_ is declared before sys_ and dev_, so the temporary folder exists before the two paths
    // are built from it; putting the fields in another order would read dir_ before it is
    // constructed.
    FakeMachine() : sys_(dir_.path() / "sys"), dev_(dir_.path() / "dev")
    {
        fs::create_directories(sys_ / "block");
        fs::create_directories(dev_);
    }

    // The defaults describe a fixed, present disk of 2048 sectors with diskseq "1"; tests change
    // fields to make removable, empty, hidden or loop-backed devices.
    struct Block {
        std::uint64_t sectors = 2048;
        bool removable = false;
        std::string diskseq = "1";
        std::map<std::string, std::string> extra;  // relative attribute path -> text
    };

    // Writes size, removable, diskseq and a 512-byte logical block size, then the extra
    // attributes, which may overwrite those. It then writes a /dev file of "name|" repeated. For
    // example, "sdb" gives a device whose first bytes are "sdb|sdb|", which FirstBytes checks.
    void Add(const std::string& name, const Block& b)
    {
        fs::path d = sys_ / "block" / name;
        WriteText(d / "size", std::to_string(b.sectors));
        WriteText(d / "removable", b.removable ? "1" : "0");
        WriteText(d / "diskseq", b.diskseq);
        WriteText(d / "queue" / "logical_block_size", "512");
        for (const auto& [attr, text] : b.extra)
            WriteText(d / attr, text);
        // The loop stops at the first whole repeat past the limit, and resize trims the text to
        // exactly four sectors, so every fake disk has the same length whatever its name.
        std::string content;
        while (content.size() < 4 * kSectorSize)
            content += name + "|";
        content.resize(4 * kSectorSize);
        std::ofstream(dev_ / name, std::ios::binary) << content;
    }
    void Add(const std::string& name) { Add(name, Block{}); }

    // Deletes both the sysfs folder and the device node, as when a disk is unplugged; adding the
    // same name again later writes fresh attributes.
    void Remove(const std::string& name)
    {
        fs::remove_all(sys_ / "block" / name);
        fs::remove(dev_ / name);
    }

    std::string Sys() const { return sys_.string(); }
    std::string Dev() const { return dev_.string(); }
    fs::path Dir() const { return dir_.path(); }

private:
    test::TempDir dir_;
    fs::path sys_;
    fs::path dev_;
};

// Keys block disks by sysfs name and the others (images, memory disks) by backing path, so one map
// comparison checks the whole number assignment.
std::map<std::string, int> NumbersByName(const DeviceRegistry& reg)
{
    std::map<std::string, int> out;
    for (const RegisteredDisk& d : reg.Disks())
        out[d.sysfsName.empty() ? d.backingPath : d.sysfsName] = d.number;
    return out;
}

// Returns a marker text instead of failing when Open gives null, so a wrong expectation prints
// readably; a read that returns zero or less leaves an empty string, and a short read keeps only
// the bytes read.
std::string FirstBytes(DeviceRegistry& reg, const std::string& id, std::size_t n)
{
    DevicePtr dev = reg.Open(id);
    if (!dev)
        return "<cannot open>";
    std::string out(n, '\0');
    std::int64_t got = dev->ReadAt(0, out.data(), n);
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
}

// Drive numbers parse case-insensitively and only from a plain non-negative decimal suffix. Volume
// letters need exactly one letter after the prefix, may have a trailing backslash, and come back
// upper-case, with 0 meaning no letter. Paths of other kinds pass through CanonicalDevicePath
// unchanged.
TEST(DevicePaths, ParseAndFormat)
{
    EXPECT_EQ(PhysicalDrivePath(3), "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(VolumePath('e'), "\\\\.\\E:");

    const std::pair<const char*, int> numbers[] = {
        {"\\\\.\\PhysicalDrive0", 0},   {"\\\\.\\PhysicalDrive25", 25}, {"\\\\.\\PHYSICALDRIVE7", 7},
        {"\\\\.\\PhysicalDrive", -1},   {"\\\\.\\PhysicalDrive1a", -1}, {"\\\\.\\PhysicalDrive-1", -1},
        {"\\\\.\\C:", -1},              {"/dev/sda", -1},               {"", -1},
    };
    for (const auto& [text, n] : numbers)
        EXPECT_EQ(ParsePhysicalDriveNumber(text), n) << text;

    const std::pair<const char*, char> letters[] = {
        {"\\\\.\\C:", 'C'}, {"\\\\.\\e:", 'E'}, {"\\\\.\\F:\\", 'F'}, {"\\\\.\\CD:", 0}, {"C:", 0}, {"\\\\.\\1:", 0},
    };
    for (const auto& [text, letter] : letters)
        EXPECT_EQ(ParseVolumeLetter(text), letter) << text;

    EXPECT_EQ(CanonicalDevicePath("\\\\.\\PHYSICALDRIVE3"), "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(CanonicalDevicePath("\\\\.\\d:"), "\\\\.\\D:");
    EXPECT_EQ(CanonicalDevicePath("/tmp/x.img"), "/tmp/x.img");
}

TEST(DeviceRegistry, ListsWholeDisksOnly)
{
    FakeMachine m;
    // Whole disks of each naming style with default attributes; all of them must be listed.
    for (const char* name : {"sda", "sdb", "vda", "xvda", "hda", "mmcblk0", "nvme0n1"})
        m.Add(name);
    // sdz is removable but has a size, so unlike the empty card reader sdc it is listed.
    m.Add("sdz", {2048, true, "9", {}});
    // loop0 has a backing file in a home folder and is listed; loop1 has no backing file and loop2
    // backs a snap package, and neither appears in the expected numbers.
    m.Add("loop0", {2048, false, "2", {{"loop/backing_file", "/home/me/card.img"}}});
    m.Add("loop1");                                                             // nothing attached
    m.Add("loop2", {2048, false, "3", {{"loop/backing_file", "/var/lib/snapd/snaps/core_1.snap"}}});
    // An optical drive (device/media "cdrom") is left out even though it is removable and has a
    // size.
    m.Add("hdc", {2048, true, "4", {{"device/media", "cdrom"}}});
    m.Add("sdc", {0, true, "5", {}});                                          // card reader, no card
    // The hidden attribute keeps this disk out of the list.
    m.Add("nvme1n1", {2048, false, "6", {{"hidden", "1"}}});
    // Partitions, an nvme controller path, mmc boot and rpmb areas, and RAM, zram, device-mapper,
    // RAID, optical, floppy and network devices; none of them gets a number.
    for (const char* name : {"sda1", "nvme0n1p1", "nvme0c0n1", "mmcblk0p1", "mmcblk0boot0", "mmcblk0rpmb", "ram0",
                             "zram0", "dm-0", "md0", "sr0", "fd0", "nbd0"})
        m.Add(name);

    // No Refresh is called before the first Disks() below, so setting the roots is enough for the
    // list to reflect the fake machine.
    DeviceRegistry reg;
    reg.SetSysfsRoot(m.Sys());
    reg.SetDevRoot(m.Dev());
    // Numbers in natural name order: run by run, letters shorter first, then
    // alphabetical; numbers by value.
    std::map<std::string, int> expected = {{"hda", 0},   {"sda", 1},     {"sdb", 2},  {"sdz", 3},    {"vda", 4},
                                           {"loop0", 5}, {"nvme0n1", 6}, {"xvda", 7}, {"mmcblk0", 8}};
    // Trace: the three-letter names hda, sda, sdb, sdz and vda come first, alphabetically. Then
    // come the four-letter runs loop, nvme and xvda, and last the six-letter run mmcblk.
    EXPECT_EQ(NumbersByName(reg), expected);

    // Number 3 is sdz. Its id is the PhysicalDrive path of its number, it opens the /dev node of
    // the same name, and its size is 2048 sectors of 512 bytes.
    auto sdz = reg.Disk(3);
    ASSERT_TRUE(sdz);
    EXPECT_TRUE(sdz->removable);
    EXPECT_EQ(sdz->id, "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(sdz->backingPath, (fs::path(m.Dev()) / "sdz").string());
    EXPECT_EQ(sdz->sizeBytes, 2048u * 512u);
    EXPECT_EQ(sdz->source, DiskSource::kBlockDevice);
    EXPECT_EQ(sdz->openErrno, 0);
    // The loop disk at number 5 carries the text of its backing_file attribute.
    EXPECT_EQ(reg.Disk(5)->loopBackingFile, "/home/me/card.img");

    // The bytes read show which node each number opens: drive 2 is sdb, and a lower-case path
    // still finds drive 8, mmcblk0.
    EXPECT_EQ(FirstBytes(reg, "\\\\.\\PhysicalDrive2", 8), "sdb|sdb|");
    EXPECT_EQ(FirstBytes(reg, "\\\\.\\physicaldrive8", 8), "mmcblk0|");
}

// Names with numbers count by value, run by run: nvme0n10 comes after
// nvme0n2 and before nvme1n1, loop10 after loop2; letters shorter first.
TEST(DeviceRegistry, NumbersFollowNaturalNameOrder)
{
    FakeMachine m;
    for (const char* name : {"nvme1n1", "nvme0n10", "sdaa", "nvme0n2", "sdz", "nvme0n1"})
        m.Add(name);
    m.Add("loop10", {2048, false, "2", {{"loop/backing_file", "/home/me/b.img"}}});
    m.Add("loop2", {2048, false, "3", {{"loop/backing_file", "/home/me/a.img"}}});
    DeviceRegistry reg;
    reg.SetSysfsRoot(m.Sys());
    reg.SetDevRoot(m.Dev());
    // Trace: sdz has the only three-letter run and comes first. Then loop sorts before nvme, and
    // loop2 before loop10 by value. The nvme names compare their first number before their second,
    // so 0n1 < 0n2 < 0n10 < 1n1. sdaa has a four-letter run that sorts after nvme.
    EXPECT_EQ(NumbersByName(reg), (std::map<std::string, int>{{"sdz", 0},
                                                              {"loop2", 1},
                                                              {"loop10", 2},
                                                              {"nvme0n1", 3},
                                                              {"nvme0n2", 4},
                                                              {"nvme0n10", 5},
                                                              {"nvme1n1", 6},
                                                              {"sdaa", 7}}));
}

// Numbers are given at first sight and kept while the disk stays; a removed
// disk's number goes to the next new disk.
TEST(DeviceRegistry, NumbersAreKeptWhileDisksStayPresent)
{
    FakeMachine m;
    m.Add("sda");
    m.Add("sdb");
    m.Add("sdc");
    DeviceRegistry reg;
    // The roots are set in the opposite order to the other tests, and the numbering comes out the
    // same.
    reg.SetDevRoot(m.Dev());
    reg.SetSysfsRoot(m.Sys());
    EXPECT_EQ(NumbersByName(reg), (std::map<std::string, int>{{"sda", 0}, {"sdb", 1}, {"sdc", 2}}));

    // After sdb goes, sdc keeps 2 instead of moving down, and number 1 stays empty: Disk(1) is
    // null and Open on it fails.
    m.Remove("sdb");
    reg.Refresh();
    EXPECT_EQ(NumbersByName(reg), (std::map<std::string, int>{{"sda", 0}, {"sdc", 2}}));
    EXPECT_FALSE(reg.Disk(1));
    EXPECT_EQ(reg.Open("\\\\.\\PhysicalDrive1"), nullptr);
    EXPECT_EQ(FirstBytes(reg, "\\\\.\\PhysicalDrive2", 4), "sdc|");

    // The new sdd takes the freed number 1 rather than 3, although by name it would sort after
    // sdc.
    m.Add("sdd", {4096, true, "7", {}});
    reg.Refresh();
    EXPECT_EQ(NumbersByName(reg), (std::map<std::string, int>{{"sda", 0}, {"sdd", 1}, {"sdc", 2}}));

    // Another medium under a known name (new diskseq) is a new disk.
    m.Remove("sda");
    // The same name with diskseq "8" instead of "1" counts as a different disk, so the old sda's
    // number is not simply kept.
    m.Add("sda", {2048, false, "8", {}});
    m.Add("sde");
    reg.Refresh();
    // Only sdc and sdd are pinned; the new sda and sde take the two remaining numbers in an order
    // the test leaves open.
    auto numbers = NumbersByName(reg);
    EXPECT_EQ(numbers["sdc"], 2);
    EXPECT_EQ(numbers["sdd"], 1);
    EXPECT_EQ(numbers.size(), 4u);
    EXPECT_EQ(reg.Disks().size(), 4u);
    // Disks() is listed in number order, and each id is the drive path of its number.
    for (const RegisteredDisk& d : reg.Disks())  // listed in number order
        EXPECT_EQ(d.id, PhysicalDrivePath(d.number));
}

TEST(DeviceRegistry, ImagesAndMemoryDisksComeAfterTheRealDisks)
{
    FakeMachine m;
    m.Add("sda");
    m.Add("sdb");
    std::string image = (m.Dir() / "card.img").string();
    std::ofstream(image, std::ios::binary) << std::string(3 * kSectorSize, 'i');

    DeviceRegistry reg;
    reg.SetSysfsRoot(m.Sys());
    reg.SetDevRoot(m.Dev());
    // The two block disks hold 0 and 1, so the image gets 2. Adding the same path again returns
    // the existing number, and the false flag does not create a second entry. The true flag shows
    // up below as removable.
    EXPECT_EQ(reg.AddImage(image, true), 2);
    EXPECT_EQ(reg.AddImage(image, false), 2) << "the same image is listed once";
    // The memory disk comes next at 3; it opens both by drive path and as "memory:" followed by
    // its name.
    int mem = reg.RegisterMemoryDisk(MakeMemoryDevice("fuzz", std::string(kSectorSize, 'm')));
    EXPECT_EQ(mem, 3);

    auto img = reg.Disk(2);
    ASSERT_TRUE(img);
    EXPECT_TRUE(img->isImage);
    EXPECT_TRUE(img->removable);
    EXPECT_EQ(img->source, DiskSource::kImage);
    EXPECT_EQ(img->sizeBytes, 3u * kSectorSize);
    EXPECT_EQ(FirstBytes(reg, "\\\\.\\PhysicalDrive2", 2), "ii");
    EXPECT_EQ(FirstBytes(reg, "\\\\.\\PhysicalDrive3", 2), "mm");
    EXPECT_EQ(FirstBytes(reg, "memory:fuzz", 2), "mm");

    // A refresh does not touch them, even when a real disk goes.
    m.Remove("sda");
    // After sda is removed and the list refreshed, number 0 is empty while the image and the
    // memory disk stay at 2 and 3.
    reg.Refresh();
    EXPECT_EQ(reg.Disk(2)->backingPath, image);
    EXPECT_TRUE(reg.Disk(3)->memory);
    EXPECT_FALSE(reg.Disk(0));

    // RemoveDisk drops the memory disk but refuses number 1, which is still the block disk sdb.
    EXPECT_TRUE(reg.RemoveDisk(3));
    EXPECT_FALSE(reg.RemoveDisk(1)) << "block disks come and go with sysfs only";
    EXPECT_FALSE(reg.Disk(3));

    std::string error;
    // A missing file returns -1 and fills the error text; a folder is refused as well.
    EXPECT_EQ(reg.AddImage((m.Dir() / "missing.img").string(), false, &error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(reg.AddImage(m.Dir().string(), false, &error), -1) << "a folder is not a disk image";
}

TEST(DeviceRegistry, ImagesFromTheEnvironment)
{
    test::TempDir dir;
    std::string a = (dir.path() / "a.img").string();
    std::string b = (dir.path() / "b.img").string();
    std::ofstream(a, std::ios::binary) << std::string(kSectorSize, 'a');
    std::ofstream(b, std::ios::binary) << std::string(kSectorSize, 'b');
    // In the list below, the empty entries from "::" and the trailing ":" are skipped, so only the
    // missing file produces an error.
    std::string missing = (dir.path() / "gone.img").string();
    ::setenv("TORVANE_DISK_IMAGES", (a + "::" + missing + ":" + b + ":").c_str(), 1);

    DeviceRegistry reg;
    // With an empty sysfs root there are no block disks, so only the images are listed, in list
    // order and not removable.
    reg.SetSysfsRoot("");
    std::vector<std::string> errors = reg.AddImagesFromEnvironment();
    ::unsetenv("TORVANE_DISK_IMAGES");

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(missing), std::string::npos);
    auto disks = reg.Disks();
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].backingPath, a);
    EXPECT_EQ(disks[1].backingPath, b);
    EXPECT_FALSE(disks[0].removable);
    EXPECT_EQ(FirstBytes(reg, disks[1].id, 1), "b");
}

// A disk that refuses to open for lack of permission is still listed, with
// its errno, so the program can say why it cannot read it.
TEST(DeviceRegistry, PermissionDeniedDiskIsListedAndFlagged)
{
    FakeMachine m;
    m.Add("sda");
    m.Add("sdb");
    DeviceRegistry reg;
    reg.SetSysfsRoot(m.Sys());
    reg.SetDevRoot(m.Dev());
    const std::string refused = (fs::path(m.Dev()) / "sdb").string();
    // The opener replaces the opening of each node: it refuses sdb with EACCES and a message, and
    // hands every other path to OpenFileDevice. Refresh then lists the disks with this opener.
    reg.SetOpener([refused](const std::string& path, std::string* error, int* errnoOut) -> DevicePtr {
        if (path == refused) {
            if (error)
                *error = "Permission denied";
            if (errnoOut)
                *errnoOut = EACCES;
            return nullptr;
        }
        return OpenFileDevice(path, error, errnoOut);
    });
    reg.Refresh();

    auto disks = reg.Disks();
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].openErrno, 0);
    EXPECT_FALSE(disks[0].PermissionDenied());
    EXPECT_EQ(disks[1].sysfsName, "sdb");
    EXPECT_EQ(disks[1].openErrno, EACCES);
    EXPECT_EQ(disks[1].openError, "Permission denied");
    EXPECT_TRUE(disks[1].PermissionDenied());
    EXPECT_TRUE(reg.AnyPermissionDenied());

    // Open on the refused disk reports the same errno through its third argument.
    int err = 0;
    EXPECT_EQ(reg.Open(disks[1].id, nullptr, &err), nullptr);
    EXPECT_EQ(err, EACCES);

    // A node missing under /dev is listed too, but is no permission problem.
    fs::remove(fs::path(m.Dev()) / "sda");
    // A null opener restores the default. The missing sda node is still listed, with ENOENT, which
    // PermissionDenied does not count.
    reg.SetOpener(nullptr);
    reg.Refresh();
    EXPECT_EQ(reg.Disk(0)->openErrno, ENOENT);
    EXPECT_FALSE(reg.Disk(0)->PermissionDenied());
}

// A refresh that waits on a slow device must not hold up readers of the table.
TEST(DeviceRegistry, SlowDeviceDoesNotBlockTheList)
{
    FakeMachine m;
    m.Add("sda");
    DeviceRegistry reg;
    reg.SetSysfsRoot(m.Sys());
    reg.SetDevRoot(m.Dev());
    ASSERT_EQ(reg.Disks().size(), 1u);

    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, release = false;
    // The opener signals entered and then blocks until release is set, so the main thread can read
    // the table while Refresh is stuck inside an open.
    reg.SetOpener([&](const std::string& path, std::string* error, int* errnoOut) {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return OpenFileDevice(path, error, errnoOut);
    });
    m.Add("sdb");
    // Refresh runs on its own thread; waiting for entered makes sure it is inside the opener
    // before the reads below.
    std::thread refresher([&] { reg.Refresh(); });
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return entered; });
    }
    // These reads must answer from the old table while the refresh is blocked. If the registry
    // held its table lock across opens, the main thread would wait on that lock and never set
    // release, and the test would hang.
    EXPECT_EQ(reg.Disks().size(), 1u) << "the list as it was before the refresh";
    EXPECT_TRUE(reg.Disk(0));
    {
        // release is set under the mutex and then notified, so the opener's wait cannot miss the
        // change.
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    refresher.join();
    EXPECT_EQ(reg.Disks().size(), 2u);
}

TEST(DeviceRegistry, NoDisksAtAll)
{
    // With an empty sysfs root nothing is listed. Opening drive 0 fails with ENODEV, and an
    // unknown volume or a Harddisk path also returns null.
    DeviceRegistry reg;
    reg.SetSysfsRoot("");
    EXPECT_TRUE(reg.Disks().empty());
    EXPECT_FALSE(reg.Disk(0));
    EXPECT_FALSE(reg.AnyPermissionDenied());
    int err = 0;
    EXPECT_EQ(reg.Open("\\\\.\\PhysicalDrive0", nullptr, &err), nullptr);
    EXPECT_EQ(err, ENODEV);
    EXPECT_EQ(reg.Open("\\\\.\\C:", nullptr, &err), nullptr);
    EXPECT_EQ(reg.Open("\\\\.\\Harddisk0", nullptr, &err), nullptr);

    // A sysfs whose block folder is empty and a sysfs path that does not exist both give an empty
    // list.
    FakeMachine empty;  // a sysfs without a single disk
    reg.SetSysfsRoot(empty.Sys());
    EXPECT_TRUE(reg.Disks().empty());
    reg.SetSysfsRoot((empty.Dir() / "no-such-sys").string());
    EXPECT_TRUE(reg.Disks().empty());
}

TEST(DeviceRegistry, AtMostTwentySixDisks)
{
    DeviceRegistry reg;
    reg.SetSysfsRoot("");
    // Memory disks fill numbers from 0 up to kMaxDisks. When the table is full, one more returns
    // -1, as does a null device. Removing 4 frees it, and the next registration reuses 4.
    for (int i = 0; i < kMaxDisks; ++i)
        ASSERT_EQ(reg.RegisterMemoryDisk(MakeMemoryDevice("d" + std::to_string(i), "x")), i);
    EXPECT_EQ(reg.RegisterMemoryDisk(MakeMemoryDevice("one too many", "x")), -1);
    EXPECT_EQ(reg.RegisterMemoryDisk(nullptr), -1);
    EXPECT_TRUE(reg.RemoveDisk(4));
    EXPECT_EQ(reg.RegisterMemoryDisk(MakeMemoryDevice("again", "x")), 4);
}

TEST(DeviceRegistry, VolumeLettersAreKeptWhileMounted)
{
    FakeMachine m;
    // Partitions here serve only as /dev files to read; the sysfs root is empty, so they are not
    // disks.
    m.Add("sdb1");
    m.Add("sdc1");
    m.Add("sdd1");
    const std::string b = (fs::path(m.Dev()) / "sdb1").string();
    const std::string c = (fs::path(m.Dev()) / "sdc1").string();
    const std::string d = (fs::path(m.Dev()) / "sdd1").string();

    DeviceRegistry reg;
    reg.SetSysfsRoot("");
    // Letters start at C and follow the list order: sdb1 gets C and sdc1 gets D, and d: opens
    // sdc1.
    auto vols = reg.SetMountedVolumes({{b, "/media/CARD"}, {c, "/media/USB"}});
    ASSERT_EQ(vols.size(), 2u);
    EXPECT_EQ(vols[0].letter, 'C');
    EXPECT_EQ(vols[0].id, "\\\\.\\C:");
    EXPECT_EQ(vols[1].letter, 'D');
    EXPECT_EQ(FirstBytes(reg, "\\\\.\\d:", 5), "sdc1|");

    // sdc1 keeps D while it stays mounted, and the new sdd1 takes C, which sdb1 freed; the result
    // is listed in letter order.
    vols = reg.SetMountedVolumes({{c, "/media/USB"}, {d, "/media/NEW"}});
    ASSERT_EQ(vols.size(), 2u);
    EXPECT_EQ(vols[0].letter, 'C');
    EXPECT_EQ(vols[0].blockDevice, d);
    EXPECT_EQ(vols[1].letter, 'D');
    EXPECT_EQ(vols[1].blockDevice, c);

    // The letter is given in lower case and opens as Q:. An empty mount list drops every mounted
    // volume but keeps this one, which leaves one entry.
    reg.RegisterMemoryVolume('q', MakeMemoryDevice("vol", "qqqq"), "/mnt/q");
    EXPECT_EQ(FirstBytes(reg, "\\\\.\\Q:", 4), "qqqq");
    EXPECT_EQ(reg.SetMountedVolumes({}).size(), 1u) << "test volumes stay";
}

// ReadSectors resolves identifiers through the program's registry.
TEST(DeviceRegistry, ReadSectorsGoesThroughTheProgramRegistry)
{
    test::ScopedTestRegistry scoped;
    FakeMachine m;
    m.Add("sda");
    // Instance() is the registry that ReadSectors uses, so its roots point at the fake machine
    // here.
    auto& reg = DeviceRegistry::Instance();
    reg.SetDevRoot(m.Dev());
    reg.SetSysfsRoot(m.Sys());
    std::vector<char> buf(kSectorSize);
    // The buffer holds one sector, and its first bytes show that drive 0, sda, answered.
    ASSERT_TRUE(ReadSectors(1, "\\\\.\\PhysicalDrive0", 0, buf.data(), 0));
    EXPECT_EQ(std::string(buf.data(), 4), "sda|");
}


// The permission note names what failed; run as root, it does not ask for
// the rights the program already has.
TEST(DiskPermissionMessage, NamesTheDisksAndFitsTheUser)
{
    // Registers a memory disk named "refused" in the program-wide registry, so the message can
    // name it by number; it is removed at the end.
    const int n = DeviceRegistry::Instance().RegisterMemoryDisk(MakeMemoryDevice("refused", std::string(4096, '\0')));
    ASSERT_GE(n, 0);
    // For a normal user the text starts with kDiskPermissionMessage and names the disk. For root
    // it leaves out the advice to run as root, mentions administrator rights, and still names the
    // disk. With no disks it is exactly kDiskPermissionMessage.
    const std::string user = DiskPermissionMessageFor({n}, false);
    EXPECT_EQ(user.rfind(kDiskPermissionMessage, 0), 0u);
    EXPECT_NE(user.find("refused"), std::string::npos) << user;
    const std::string root = DiskPermissionMessageFor({n}, true);
    EXPECT_EQ(root.find("run the program as root"), std::string::npos) << root;
    EXPECT_NE(root.find("administrator rights"), std::string::npos) << root;
    EXPECT_NE(root.find("refused"), std::string::npos) << root;
    EXPECT_EQ(DiskPermissionMessageFor({}, false), kDiskPermissionMessage);
    DeviceRegistry::Instance().RemoveDisk(n);
}

}  // namespace
}  // namespace torvane
