// The block devices read from a sysfs tree laid out as the kernel lays it
// out (class/block/<name> links into devices/), and paths resolved as far
// as they exist.
#include "platform/block_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace torvane {
namespace {

namespace fs = std::filesystem;

// Builds a sysfs-like tree in a fresh directory made by mkdtemp. An empty root means creation
// failed, which each test asserts against.
class TempTree {
public:
    TempTree()
    {
        char name[] = "/tmp/torvane-blockXXXXXX";
        // mkdtemp replaces the XXXXXX in `name` in place, so on success `name` holds the
        // directory's path.
        root_ = ::mkdtemp(name) ? fs::path(name) : fs::path();
    }
    ~TempTree()
    {
        // The error_code overload keeps cleanup from throwing out of the destructor.
        std::error_code ec;
        if (!root_.empty())
            fs::remove_all(root_, ec);
    }
    const fs::path& Root() const { return root_; }
    void Write(const fs::path& relative, const std::string& text) const
    {
        fs::create_directories((root_ / relative).parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement.
        std::ofstream(root_ / relative) << text;
    }
    // class/block/<name> -> the device's folder.
    void Link(const std::string& name, const fs::path& deviceFolder) const
    {
        fs::create_directories(root_ / "class" / "block");
        fs::create_symlink(root_ / deviceFolder, root_ / "class" / "block" / name);
    }

private:
    fs::path root_;
};

// The returned pointer points into `all` and stays valid only while that vector is neither changed
// nor destroyed.
const BlockDeviceFacts* Named(const std::vector<BlockDeviceFacts>& all, const std::string& name)
{
    auto it = std::find_if(all.begin(), all.end(), [&](const BlockDeviceFacts& d) { return d.name == name; });
    return it == all.end() ? nullptr : &*it;
}

TEST(BlockDevices, PartitionsLoopsAndMappedVolumesAreReadFromSysfs)
{
    TempTree t;
    ASSERT_FALSE(t.Root().empty());
    const fs::path sdz = "devices/pci0000:00/ata1/block/sdz";
    t.Write(sdz / "dev", "8:96\n");
    t.Write(sdz / "sdz1" / "dev", "8:97\n");
    t.Write(sdz / "sdz1" / "partition", "1\n");
    const fs::path loop = "devices/virtual/block/loop3";
    t.Write(loop / "dev", "7:3\n");
    t.Write(loop / "loop" / "backing_file", "/home/u/card image.img (deleted)\n");
    const fs::path dm = "devices/virtual/block/dm-1";
    t.Write(dm / "dev", "253:1\n");
    fs::create_directories(t.Root() / dm / "slaves");
    fs::create_symlink(t.Root() / sdz / "sdz1", t.Root() / dm / "slaves" / "sdz1");
    const fs::path broken = "devices/virtual/block/ram9";
    // ram9's dev file holds no major:minor pair, so it should be left out of the list.
    t.Write(broken / "dev", "not numbers\n");
    t.Link("sdz", sdz);
    t.Link("sdz1", sdz / "sdz1");
    t.Link("loop3", loop);
    t.Link("dm-1", dm);
    t.Link("ram9", broken);

    const std::vector<BlockDeviceFacts> all = ReadBlockDevices(t.Root().string());
    // Five names are linked but only four are read; ram9 is the one dropped.
    EXPECT_EQ(all.size(), 4u);
    const BlockDeviceFacts* disk = Named(all, "sdz");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->major, 8u);
    EXPECT_EQ(disk->minor, 96u);
    EXPECT_TRUE(disk->parentDisk.empty());
    const BlockDeviceFacts* part = Named(all, "sdz1");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->minor, 97u);
    // sdz1 sits inside sdz's folder, which makes sdz its parent. A whole disk has no parent disk.
    EXPECT_EQ(part->parentDisk, "sdz");
    const BlockDeviceFacts* l = Named(all, "loop3");
    ASSERT_NE(l, nullptr);
    // The trailing " (deleted)" and the newline are removed from the backing file, while the space
    // inside the name is kept.
    EXPECT_EQ(l->loopBackingFile, "/home/u/card image.img");
    const BlockDeviceFacts* mapped = Named(all, "dm-1");
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->slaves, std::vector<std::string>{"sdz1"});
    // A root that does not exist gives an empty list.
    EXPECT_TRUE(ReadBlockDevices((t.Root() / "nothing").string()).empty());
}

TEST(BlockDevices, APathIsResolvedAsFarAsItExists)
{
    TempTree t;
    ASSERT_FALSE(t.Root().empty());
    // The canonical path is used so that the expected paths are fully resolved, even if /tmp is
    // itself a link.
    const fs::path real = fs::canonical(t.Root());
    fs::create_directories(real / "data" / "sub");
    fs::create_symlink(real / "data", real / "link");
    EXPECT_EQ(ResolvePathAsFarAsItExists((real / "link" / "sub").string()), (real / "data" / "sub").string());
    // The existing prefix is resolved through the link, and the missing tail is appended as
    // written, without its trailing slash.
    EXPECT_EQ(ResolvePathAsFarAsItExists((real / "link" / "new" / "deeper/").string()),
              (real / "data" / "new" / "deeper").string());
    EXPECT_EQ(ResolvePathAsFarAsItExists((real / "link" / ".." / "data" / "x").string()),
              (real / "data" / "x").string());
    // The root directory resolves to itself.
    EXPECT_EQ(ResolvePathAsFarAsItExists("/"), "/");

    t.Write("file.img", "x");
    EXPECT_TRUE(KindOfPath((real / "file.img").string()).regularFile);
    EXPECT_FALSE(KindOfPath((real / "data").string()).regularFile);
    EXPECT_FALSE(KindOfPath((real / "missing").string()).blockDevice);
}

}  // namespace
}  // namespace torvane
