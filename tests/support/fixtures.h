// Fixture images made by tests/fixtures/make-images.sh and their manifests.
// Formats: tests/fixtures/README.md.
#pragma once

#include "disk/volume_geometry.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace torvane {
class MftRunTable;
class ScanResults;
}

namespace torvane::test {

// The folder of the public broken-image corpora (CMake's TORVANE_CORPORA_DIR);
// the tests that take them skip when it does not exist.
std::filesystem::path CorporaDir();

// Absolute path of an unpacked fixture image, e.g. FixtureImage("fat32.img").
std::filesystem::path FixtureImage(const std::string& name);

// One line of a manifest: a file or folder written (and maybe deleted) on the image.
struct ManifestEntry {
    std::string path;      // "/DCIM/photo 1.jpg" relative to the volume root
    std::uint64_t size = 0;
    std::string sha256;    // lower-case hex; empty for folders and overwritten files
    // "live", "deleted", "fragmented" (live, stored in several extents), "dir",
    // "deleted-dir", "overwritten" (deleted and its clusters reused: name only, no content)
    std::string state;
    // Partition number on a disk image (1-4 primaries, 5.. logicals, GPT entries 1..);
    // 0 on a volume image. The manifest line reads "p1/DCIM/a.jpg"; `path` is then "/DCIM/a.jpg".
    int partition = 0;

    bool IsDir() const { return state == "dir" || state == "deleted-dir"; }
    bool IsDeleted() const { return state == "deleted" || state == "deleted-dir" || state == "overwritten"; }
    // A file whose bytes a recovery must give back exactly (size and sha256 known).
    bool HasContent() const { return !IsDir() && !sha256.empty(); }
};

// Reads "<image>.manifest" next to the unpacked image.
std::vector<ManifestEntry> LoadManifest(const std::string& imageName);

// The entries of one partition (0: a volume image).
std::vector<ManifestEntry> ManifestOfPartition(const std::vector<ManifestEntry>& all, int partition);

// Reads "<image>.geometry": key=value lines with the values the file-system and
// partitioning tools reported ("sectors_per_cluster", "p1.start", ...).
using Geometry = std::map<std::string, std::string>;
Geometry LoadGeometry(const std::string& imageName);

// A numeric value of a geometry file (decimal or 0x-hex); nullopt when absent or not a number.
std::optional<std::uint64_t> GeometryNumber(const Geometry& geometry, const std::string& key);

// A copy in `dir` of the fixture FAT16/FAT32 volume `imageName` whose two
// FATs were zeroed past their first cells (the media and end cells, and the
// FAT32 root's cell), as after a wipe. Empty when the geometry file gives no
// FAT or the copy cannot be written.
std::filesystem::path FatsZeroedCopy(const std::filesystem::path& dir, const std::string& imageName);

// Opens an unpacked fixture volume image (read-only) as one partition that
// covers the whole image, of file system `fsType` ("NTFS", "FAT32", ...).
// Its parameters are not read. False when the image cannot be opened.
bool OpenFixtureVolume(const std::string& imageName, const std::string& fsType, CurrentPartition& out);

// How OpenNtfsFixture or ScanNtfsFixture went. NotUnpacked: the image is not
// there and the test skips; any other value but Ready is a failure.
enum class FixtureStatus { Ready, NotUnpacked, CannotOpen, ParametersNotRead };
std::ostream& operator<<(std::ostream& out, FixtureStatus status);

// Opens the fixture volume ntfs.img as one NTFS partition with its parameters
// read, and readies `results` for a scan of it (file system "NTFS", recovery
// mode 1). A test fixture's SetUp calls it, skips on NotUnpacked and asserts
// Ready.
FixtureStatus OpenNtfsFixture(CurrentPartition& partition, ScanResults& results);
// OpenNtfsFixture, then the Basic NTFS scan of the volume into `results` and
// the $MFT run table of the volume into `table`.
FixtureStatus ScanNtfsFixture(CurrentPartition& partition, ScanResults& results, MftRunTable& table);

// `volume` behind an MBR that lists it as one FAT32 (LBA) partition at
// sector 2048: the bytes of a whole disk.
std::string AsPartitionedDisk(const std::string& volume);

// The name a FAT deleted entry shows for `leaf`: its first character (one
// UTF-8 sequence) became the deletion mark, shown as '_'.
std::string DeletedEntryName(const std::string& leaf);

class TempDir;

// A copy in `temp` of the fixture image `image` with `length` zero bytes at
// byte `offset` of each of `sectors` (512-byte sectors), as damage leaves it.
std::filesystem::path PatchedFixtureCopy(const TempDir& temp, const std::string& image,
                                         const std::vector<std::uint64_t>& sectors, std::size_t offset = 0,
                                         std::size_t length = 512);

// A fresh temporary folder, removed with its contents on destruction.
class TempDir {
public:
    // Made in the temporary folder, or in `under` when that is a folder
    // (a memory file system, for tests that make thousands of folders).
    explicit TempDir(const std::filesystem::path& under = {});
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
private:
    std::filesystem::path path_;
};

}  // namespace torvane::test
