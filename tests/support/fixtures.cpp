/*
 * Test helpers that find the fixture images and read the side files beside them: the tab-separated
 * ".manifest" (what was written to or deleted from an image) and the key=value ".geometry"
 * (numbers the tools reported). They also make damaged copies of images (zeroed FATs, zeroed byte
 * ranges) and open images as partitions for the scanners. Both side-file readers go through
 * ForEachFixtureLine, and GeometryNumber turns geometry text into numbers for FatsZeroedCopy.
 * TempDir gives each test its own folder for these copies.
 */
#include "support/fixtures.h"

#include "fsrecovery/ntfs/mft_sweep.h"
#include "fsrecovery/store/scan_results.h"
#include "platform/device.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace torvane::test {

std::filesystem::path CorporaDir()
{
    return std::filesystem::path(TORVANE_CORPORA_DIR).lexically_normal();
}

std::filesystem::path FixtureImage(const std::string& name)
{
    // A non-empty TORVANE_FIXTURE_IMAGES overrides the built-in folder; an empty value counts as
    // unset.
    const char* env = std::getenv("TORVANE_FIXTURE_IMAGES");
    std::filesystem::path dir = (env && *env) ? env : TORVANE_FIXTURE_IMAGES_DIR;
    return dir / name;
}

namespace {

// Calls take(line) for each line of the fixture's side file (".manifest",
// ".geometry"), leaving out empty lines and "#" comments.
template <class Take>
void ForEachFixtureLine(const std::string& imageName, const char* suffix, Take take)
{
    std::filesystem::path file = FixtureImage(imageName);
    // Appends to the file name itself, so "fat32.img" with ".manifest" gives "fat32.img.manifest".
    file += suffix;
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error(std::string("no ") + (suffix + 1) + ": " + file.string());
    std::string line;
    while (std::getline(in, line)) {
        // Strips the CR of CRLF line ends, so a side file saved with Windows line ends parses the
        // same.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        take(line);
    }
}

}  // namespace

std::vector<ManifestEntry> LoadManifest(const std::string& imageName)
{
    // Format: one entry per line, tab-separated: state, size, sha256 ("-" for none), path.
    // On a disk image the path starts with the partition: "p5/Sizes/size-1.bin".
    std::vector<ManifestEntry> out;
    ForEachFixtureLine(imageName, ".manifest", [&](const std::string& line) {
        std::istringstream fields(line);
        ManifestEntry e;
        std::string size;
        // A line with fewer fields leaves the later fields empty; a size that is not a number
        // parses as 0.
        std::getline(fields, e.state, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, e.sha256, '\t');
        std::getline(fields, e.path);
        e.size = std::strtoull(size.c_str(), nullptr, 10);
        if (e.sha256 == "-")
            e.sha256.clear();
        // Only "p" followed by a digit marks a partition, so "/photo.jpg" or "pics/a" stay volume
        // paths. For "p5/Sizes/size-1.bin" the partition is 5 and the path becomes
        // "/Sizes/size-1.bin", keeping its leading slash.
        if (e.path.size() > 1 && e.path[0] == 'p' && std::isdigit(static_cast<unsigned char>(e.path[1]))) {
            const std::size_t slash = e.path.find('/');
            if (slash == std::string::npos)
                throw std::runtime_error("bad manifest path: " + e.path);
            e.partition = std::atoi(e.path.substr(1, slash - 1).c_str());
            e.path = e.path.substr(slash);
        }
        out.push_back(std::move(e));
    });
    return out;
}

std::vector<ManifestEntry> ManifestOfPartition(const std::vector<ManifestEntry>& all, int partition)
{
    std::vector<ManifestEntry> out;
    // Keeps the manifest's order; partition 0 selects the entries of a volume image.
    for (const ManifestEntry& e : all)
        if (e.partition == partition)
            out.push_back(e);
    return out;
}

Geometry LoadGeometry(const std::string& imageName)
{
    Geometry out;
    ForEachFixtureLine(imageName, ".geometry", [&](const std::string& line) {
        // Splits at the first '=', so a value may itself contain '='. Lines without '=' are
        // ignored, and a repeated key keeps its last value.
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    });
    return out;
}

std::optional<std::uint64_t> GeometryNumber(const Geometry& geometry, const std::string& key)
{
    const auto it = geometry.find(key);
    if (it == geometry.end() || it->second.empty())
        return std::nullopt;
    const std::string& text = it->second;
    // "0x1F" parses as hex 31. A bare "0x" is too short to count as hex, so it is parsed as
    // decimal, stops at 'x' and yields nullopt.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    errno = 0;
    const std::uint64_t value = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // The whole text must be consumed and fit in 64 bits: "12 " or an overflowing value gives
    // nullopt.
    if (errno != 0 || end == nullptr || *end != '\0')
        return std::nullopt;
    return value;
}

TempDir::TempDir(const std::filesystem::path& under)
{
    std::error_code ec;
    const std::filesystem::path parent =
        !under.empty() && std::filesystem::is_directory(under, ec) ? under : std::filesystem::temp_directory_path();
    std::string tmpl = (parent / "torvane-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so `tmpl` holds the created folder's
    // name afterwards.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code form keeps the destructor from throwing; a failed removal is ignored.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path FatsZeroedCopy(const std::filesystem::path& dir, const std::string& imageName)
{
    const Geometry geometry = LoadGeometry(imageName);
    // Missing keys become 0, and the check below returns an empty path for them.
    const std::uint64_t first = GeometryNumber(geometry, "first_fat_sector").value_or(0);
    // The FAT's sectors: "fat_size" as mkfs.fat reported it ("fat_sectors" in
    // the geometry files of the nested-folder volumes).
    const std::uint64_t size =
        GeometryNumber(geometry, "fat_size").value_or(GeometryNumber(geometry, "fat_sectors").value_or(0));
    if (first == 0 || size == 0)
        return {};
    // FAT32 keeps the root's cell too; a geometry file without "fs" names
    // FAT32 by its root cluster.
    const auto fs = geometry.find("fs");
    const bool fat32 = fs != geometry.end() ? fs->second == "FAT32" : geometry.count("root_cluster") != 0;
    // The bytes left at the start of each FAT: FAT32 cells are 4 bytes and three are kept (12);
    // FAT16 cells are 2 bytes and two are kept (4).
    const std::size_t kept = fat32 ? 12 : 4;
    const std::filesystem::path copy = dir / imageName;
    std::error_code error;
    if (!std::filesystem::copy_file(FixtureImage(imageName), copy, error))
        return {};
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    const std::string zeros(size * 512 - kept, '\0');
    // Treats the two FATs as lying back to back. With first=32 and size=1009 it writes at bytes
    // 32*512+12 and 1041*512+12, each time 1009*512-12 zero bytes.
    for (std::uint64_t fat = first; fat < first + 2 * size; fat += size) {
        f.seekp(static_cast<std::streamoff>(fat * 512 + kept));
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    // The stream state collects any failed seek or write, so a short or unwritable copy yields an
    // empty path.
    return f ? copy : std::filesystem::path{};
}

bool OpenFixtureVolume(const std::string& imageName, const std::string& fsType, CurrentPartition& out)
{
    // Resets `out` so nothing from an earlier use survives a failed open.
    out = CurrentPartition{};
    out.Device = OpenFileDevice(FixtureImage(imageName).string());
    if (!out.Device)
        return false;
    out.Descriptor.FsType = fsType;
    out.Descriptor.StartSector = 0;
    // The partition spans the whole image; a trailing partial sector is dropped by the division.
    out.Descriptor.EndSector = out.Device->SizeBytes() / 512;
    return true;
}

std::ostream& operator<<(std::ostream& out, FixtureStatus status)
{
    switch (status) {
    case FixtureStatus::Ready: return out << "Ready";
    case FixtureStatus::NotUnpacked: return out << "NotUnpacked";
    case FixtureStatus::CannotOpen: return out << "CannotOpen";
    case FixtureStatus::ParametersNotRead: return out << "ParametersNotRead";
    }
    // Reached only for a value outside the enumerators, printing its number.
    return out << "FixtureStatus(" << static_cast<int>(status) << ")";
}

FixtureStatus OpenNtfsFixture(CurrentPartition& partition, ScanResults& results)
{
    if (!std::filesystem::exists(FixtureImage("ntfs.img")))
        return FixtureStatus::NotUnpacked;
    if (!OpenFixtureVolume("ntfs.img", "NTFS", partition))
        return FixtureStatus::CannotOpen;
    if (!ReadVolumeParameters(partition, *partition.Device))
        return FixtureStatus::ParametersNotRead;
    results.SetFsName("NTFS");
    results.SetRecoveryMode(RecoveryMode::Basic);
    return FixtureStatus::Ready;
}

FixtureStatus ScanNtfsFixture(CurrentPartition& partition, ScanResults& results, MftRunTable& table)
{
    const FixtureStatus status = OpenNtfsFixture(partition, results);
    if (status != FixtureStatus::Ready)
        return status;
    RunBasicNtfsScan(results, partition);
    // Reached only after OpenNtfsFixture returned Ready and the scan ran, using the MFT and mirror
    // starts held in partition.Geometry.
    table = BuildMftRunTable(NtfsVolumeOf(partition), partition.Geometry.MftStart, partition.Geometry.MftMirrStart);
    return status;
}

std::string DeletedEntryName(const std::string& leaf)
{
    if (leaf.empty())
        return leaf;
    std::size_t n = 1;
    // Skips UTF-8 continuation bytes (10xxxxxx), so a multi-byte first character is replaced as a
    // whole: "é.txt" gives "_.txt".
    while (n < leaf.size() && (static_cast<unsigned char>(leaf[n]) & 0xC0) == 0x80)
        ++n;
    return "_" + leaf.substr(n);
}

std::filesystem::path PatchedFixtureCopy(const TempDir& temp, const std::string& image,
                                         const std::vector<std::uint64_t>& sectors, std::size_t offset,
                                         std::size_t length)
{
    const std::filesystem::path copy = temp.path() / image;
    // Without an error_code this throws when the copy fails, including when `image` was already
    // copied into `temp`.
    std::filesystem::copy_file(FixtureImage(image), copy);
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    const std::string zeros(length, '\0');
    for (std::uint64_t s : sectors) {
        // With sectors {0, 6}, offset 11 and length 2, bytes 11-12 and 3083-3084 become zero.
        f.seekp(static_cast<std::streamoff>(s * 512 + offset));
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    return copy;
}

std::string AsPartitionedDisk(const std::string& volume)
{
    // 2048 sectors of zeros (1 MiB) come ahead of the volume, so it starts at the sector-2048
    // start written below.
    std::string disk(2048 * 512, '\0');
    auto put32 = [&disk](std::size_t at, std::uint32_t v) { std::memcpy(disk.data() + at, &v, 4); };
    // Fills the first MBR partition entry, which starts at byte 446: the type byte at +4, start
    // LBA at +8 and sector count at +12, then the boot signature at 510-511.
    disk[446 + 4] = 0x0C;
    put32(446 + 8, 2048);
    // The sector count is truncated, so a trailing partial sector of `volume` is left outside the
    // partition.
    put32(446 + 12, static_cast<std::uint32_t>(volume.size() / 512));
    disk[510] = 0x55;
    disk[511] = static_cast<char>(0xAA);
    return disk + volume;
}

}  // namespace torvane::test
