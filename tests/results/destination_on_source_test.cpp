// The disk being recovered is never a destination: the rule read against a
// made-up machine (its mount table as /proc/self/mountinfo writes it, its
// block devices as sysfs lists them).
#include "results/destination_on_source.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace torvane {
namespace {

// sda: the system disk (root on sda2); sdb: a disk with data (sdb1 at
// /mnt/data, a subfolder of it bound at /srv/bind, a big image on it behind
// loop2); sdc: a stick (sdc1 by a FUSE driver, dm-0 made of sdc2, loop1 over
// sdc2 too); loop0: a card image in the user's home, its partition mounted
// by fuseblk; a FUSE driver that mounted an image file itself.
MountsAndDevices Machine()
{
    MountsAndDevices m;
    std::istringstream table("22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                             "23 22 0:5 / /dev rw - devtmpfs udev rw\n"
                             "30 22 8:17 / /mnt/data rw,relatime shared:2 - ext4 /dev/sdb1 rw\n"
                             "31 22 8:17 /photos /srv/bind rw,relatime shared:2 - ext4 /dev/sdb1 rw\n"
                             "32 22 0:50 / /media/u/CARD rw,nosuid - fuseblk /dev/loop0p1 rw,user_id=0\n"
                             "33 22 0:51 / /media/u/STICK rw,nosuid - fuse /dev/disk/by-label/STICK rw,user_id=0\n"
                             "34 22 253:0 / /media/u/secret rw - ext4 /dev/mapper/secret rw\n"
                             "35 22 7:2 / /media/u/big rw - vfat /dev/loop2 rw\n"
                             "36 22 0:60 / /media/u/direct rw - fuse /home/u/direct.img rw\n"
                             "37 22 0:40 / /tmp rw - tmpfs tmpfs rw\n"
                             "38 22 7:1 / /media/u/via\\040part rw - vfat /dev/loop1 rw\n"
                             "39 22 0:41 / /mnt/net rw - nfs server:/export rw\n");
    m.mounts = ParseMountInfo(table);
    // Each device is given by its name, its major and minor numbers, the disk it is a partition
    // of, the file a loop device reads, and the devices it is built from. sdd is on the list but
    // mounted nowhere. loop0p1 (259:0) is the partition of loop0 that the fuseblk mount names.
    m.devices = {
        {"sda", 8, 0, "", "", {}},
        {"sda2", 8, 2, "sda", "", {}},
        {"sdb", 8, 16, "", "", {}},
        {"sdb1", 8, 17, "sdb", "", {}},
        {"sdc", 8, 32, "", "", {}},
        {"sdc1", 8, 33, "sdc", "", {}},
        {"sdc2", 8, 34, "sdc", "", {}},
        {"dm-0", 253, 0, "", "", {"sdc2"}},
        {"loop0", 7, 0, "", "/home/u/card.img", {}},
        {"loop0p1", 259, 0, "loop0", "", {}},
        {"loop1", 7, 1, "", "/dev/sdc2", {}},
        {"loop2", 7, 2, "", "/mnt/data/images/big.img", {}},
        {"sdd", 8, 48, "", "", {}},
    };
    // These links are what the resolver follows. A mapped name leads to dm-0, a label leads to
    // sdc1, and a folder in the home leads into sdb1's mount.
    const std::map<std::string, std::string> links = {
        {"/dev/mapper/secret", "/dev/dm-0"},
        {"/dev/disk/by-label/STICK", "/dev/sdc1"},
        {"/home/u/link-to-data", "/mnt/data"},
    };
    // Only whole leading path components match, and only the first match in map order is replaced,
    // with no chaining. "/home/u/link-to-data/out" becomes "/mnt/data/out".
    // "/home/u/link-to-database" stays as it is, because the character after the prefix is 'b',
    // not '/'.
    m.resolve = [links](const std::string& path) {
        for (const auto& [link, target] : links)
            if (path.compare(0, link.size(), link) == 0 && (path.size() == link.size() || path[link.size()] == '/'))
                return target + path.substr(link.size());
        // A path with no matching link comes back as it was given, so "/mnt/database/out" keeps
        // its own name.
        return path;
    };
    return m;
}

// The block name is what the rule checks and the shown name is what the message prints. The two
// can differ, as with Disk("sdb1", "/dev/sdb").
RecoverySource Disk(const std::string& name, const std::string& shown)
{
    RecoverySource s;
    s.blockName = name;
    s.shownName = shown;
    return s;
}

// An image source has no block name; the rule must trace it through the mounts and loop devices
// that read its file.
RecoverySource Image(const std::string& path)
{
    RecoverySource s;
    s.imageFile = path;
    s.shownName = path;
    return s;
}

TEST(DestinationOnSource, AFolderOnAnyFileSystemOfTheSourceDiskIsRefused)
{
    const MountsAndDevices machine = Machine();
    struct Case {
        const char* what;
        RecoverySource source;
        std::string destination;
        // This is true when a non-empty refusal is expected.
        bool refused;
    } const cases[] = {
        {"a partition of the disk", Disk("sdb", "/dev/sdb"), "/mnt/data/recovered", true},
        {"the mount point itself", Disk("sdb", "/dev/sdb"), "/mnt/data", true},
        {"a folder not made yet, deep below", Disk("sdb", "/dev/sdb"), "/mnt/data/a/b/c", true},
        {"a subfolder bound elsewhere", Disk("sdb", "/dev/sdb"), "/srv/bind/out", true},
        {"through a symbolic link", Disk("sdb", "/dev/sdb"), "/home/u/link-to-data/out", true},
        {"the partition recovered as a volume", Disk("sdb1", "/dev/sdb"), "/mnt/data/out", true},
        {"a loop device over a file on the disk", Disk("sdb", "/dev/sdb"), "/media/u/big/out", true},
        {"a name that only begins like the mount point", Disk("sdb", "/dev/sdb"), "/mnt/database/out", false},
        {"another disk", Disk("sdb", "/dev/sdb"), "/home/u/recovered", false},
        {"a memory file system", Disk("sdb", "/dev/sdb"), "/tmp/out", false},
        {"a network share", Disk("sdb", "/dev/sdb"), "/mnt/net/out", false},
        {"a FUSE mount of a partition", Disk("sdc", "/dev/sdc"), "/media/u/STICK/out", true},
        {"a mapped volume made of a partition", Disk("sdc", "/dev/sdc"), "/media/u/secret/out", true},
        {"a loop device over a partition", Disk("sdc", "/dev/sdc"), "/media/u/via part/out", true},
        {"a loop device over the partition recovered", Disk("sdc2", "/dev/sdc"), "/media/u/via part", true},
        {"a mapped volume recovered, its partition's loop", Disk("dm-0", "/dev/dm-0"), "/media/u/via part", true},
        {"another partition of the stick's disk", Disk("sdc1", "/dev/sdc"), "/media/u/secret", true},
        {"the system disk's own root", Disk("sda", "/dev/sda"), "/home/u/recovered", true},
        {"the loop device's partition by fuseblk", Disk("loop0", "/dev/loop0"), "/media/u/CARD/out", true},
        {"a loop device saved beside its file", Disk("loop0", "/dev/loop0"), "/home/u/recovered", false},
        {"an image mounted through a loop device", Image("/home/u/card.img"), "/media/u/CARD/x", true},
        {"an image saved beside itself", Image("/home/u/card.img"), "/home/u/recovered", false},
        {"an image saved in its own folder", Image("/home/u/card.img"), "/home/u", false},
        {"an image mounted by a FUSE driver itself", Image("/home/u/direct.img"), "/media/u/direct/x", true},
        {"an image on a disk whose loop is elsewhere", Image("/mnt/data/images/big.img"), "/media/u/big/x", true},
        {"an image beside it on a data disk", Image("/mnt/data/images/big.img"), "/mnt/data/out", false},
        {"a disk not mounted anywhere", Disk("sdd", "/dev/sdd"), "/mnt/data/out", false},
        {"a source of nothing to check", RecoverySource{}, "/mnt/data/out", false},
    };
    // As an example, take "/media/u/big/out" against sdb. Its mount reads /dev/loop2 (7:2). loop2
    // reads /mnt/data/images/big.img, which lies on sdb1, a partition of sdb, so the destination
    // is refused.
    for (const Case& c : cases) {
        // This labels each failure with the case's description.
        SCOPED_TRACE(c.what);
        const std::string refusal = RefuseDestinationOnSource(c.source, c.destination, machine);
        // Only emptiness decides refusal; on a mismatch the destination and the text are printed.
        EXPECT_EQ(!refusal.empty(), c.refused) << c.destination << ": " << refusal;
        if (c.refused) {
            // A refusal must be exactly the message built for that same source, not some other
            // text.
            EXPECT_EQ(refusal, DestinationOnSourceText(c.source));
        }
    }
}

TEST(DestinationOnSource, TheMessageNamesTheDiskAndAsksForAnotherDrive)
{
    const std::string text = DestinationOnSourceText(Disk("sdb1", "/dev/sdb"));
    // The message names the shown name in parentheses, "/dev/sdb", not the block name sdb1.
    EXPECT_NE(text.find("(/dev/sdb)"), std::string::npos) << text;
    EXPECT_NE(text.find("disk being recovered"), std::string::npos) << text;
    EXPECT_NE(text.find("another drive"), std::string::npos) << text;
}

// A mount on top of another at the same point hides it: the one on top
// takes the files.
TEST(DestinationOnSource, TheMountOnTopHoldsTheFolder)
{
    MountsAndDevices machine = Machine();
    // Mount 90 has mount 30 as its parent, sits at the same point and is appended after it. It
    // therefore lies on top: /mnt/data now holds sdd's files and no longer sdb's.
    std::istringstream over("90 30 8:48 / /mnt/data rw - vfat /dev/sdd rw\n");
    for (MountInfoEntry& e : ParseMountInfo(over))
        machine.mounts.push_back(e);
    EXPECT_TRUE(RefuseDestinationOnSource(Disk("sdb", "/dev/sdb"), "/mnt/data/out", machine).empty());
    EXPECT_FALSE(RefuseDestinationOnSource(Disk("sdd", "/dev/sdd"), "/mnt/data/out", machine).empty());
}

// Loop devices over files on each other's mounts never lead the rule round
// in a circle.
TEST(DestinationOnSource, LoopsOverEachOtherEnd)
{
    // Each loop device reads a file on the mount of the other. loop5 reads /b/x.img, /b is loop6,
    // loop6 reads /a/y.img, and /a is loop5. Following files and mounts would go round forever
    // unless the rule stops at a device it has already seen.
    MountsAndDevices machine;
    std::istringstream table("22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                             "40 22 7:5 / /a rw - vfat /dev/loop5 rw\n"
                             "41 22 7:6 / /b rw - vfat /dev/loop6 rw\n");
    machine.mounts = ParseMountInfo(table);
    machine.devices = {
        {"sda2", 8, 2, "", "", {}}, {"loop5", 7, 5, "", "/b/x.img", {}}, {"loop6", 7, 6, "", "/a/y.img", {}}};
    // The chain from /a only ever reaches loop5 and loop6, never sda2. The call must therefore
    // return, and with no refusal.
    EXPECT_TRUE(RefuseDestinationOnSource(Disk("sda2", "/dev/sda2"), "/a/out", machine).empty());
    // /b is mounted from loop6, whose file is /a/y.img, the source image itself, so the
    // destination is refused.
    EXPECT_FALSE(RefuseDestinationOnSource(Image("/a/y.img"), "/b/out", machine).empty());
}

}  // namespace
}  // namespace torvane
