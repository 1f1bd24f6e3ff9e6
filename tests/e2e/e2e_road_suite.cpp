// The road-equivalence suite's model: roads, cases, comparisons and the
// table of rightful differences (e2e_road_suite.h).
#include "e2e_road_suite.h"

#include "support/fixtures.h"

#include <algorithm>
#include <fnmatch.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>

namespace torvane::road_suite {

namespace {

// Models the road-equivalence suite: name tables for roads and difference kinds, the catalogue of
// cases and lost-table disks, a set of checks that turn saved results into Difference records, and
// the table of expected differences that Judge weighs them against. Every check returns its own
// list of Difference records tagged with the road under test. CompareRoads and CompareWholeDisk
// hold one road to the road ComparedWith names. CompareWithManifest and CheckSavedOrNamed hold a
// road to the fixture manifest, CheckEndAndOpened holds it to its own end text and opened files,
// and CheckCalledWritten looks across all roads at once. Judge takes such differences with the
// roads run and sorts them against the rows of ExpectedDifferences that name the case. The case
// list, disk list, found roads, left-out fixtures and expected table are const function-local
// statics built on first call and shared afterwards, so pointers returned by CaseNamed and
// LostTableDiskNamed stay valid.
struct RoadText {
    Road road;
    const char* name;
};

// One row per road. It is the only source of the names RoadName prints and RoadNamed parses, so
// the two stay inverse; a road absent here prints as "?" and cannot be named on input.
const RoadText kRoadNames[] = {
    {Road::BasicTree, "basic-tree"},
    {Road::BasicList, "basic-list"},
    {Road::DeepTree, "deep-tree"},
    {Road::DeepList, "deep-list"},
    {Road::BasicTreeLog, "basic-tree-log"},
    {Road::BasicListLog, "basic-list-log"},
    {Road::DeepTreeLog, "deep-tree-log"},
    {Road::DeepListLog, "deep-list-log"},
    {Road::FoundStandard, "found-standard"},
    {Road::FoundAdvanced, "found-advanced"},
    {Road::FoundStandardThenAdvanced, "found-standard-then-advanced"},
    {Road::FoundAdvancedThenStandard, "found-advanced-then-standard"},
    {Road::DeepDisk, "deep-disk"},
    {Road::DeepWindow, "deep-window"},
    {Road::BasicWindow, "basic-window"},
};

struct KindText {
    DiffKind kind;
    const char* name;
};

// The same pattern as kRoadNames, for difference kinds; these names are what Describe prints after
// the road's name and what DiffKindNamed accepts.
const KindText kKindNames[] = {
    {DiffKind::RoadFailed, "road-failed"},
    {DiffKind::OnlyInRoad, "only-in-road"},
    {DiffKind::MissingFromRoad, "missing-from-road"},
    {DiffKind::OtherBytes, "other-bytes"},
    {DiffKind::OtherOutcome, "other-outcome"},
    {DiffKind::ManifestMissing, "manifest-missing"},
    {DiffKind::ManifestWrong, "manifest-wrong"},
    {DiffKind::CalledWritten, "called-written"},
    {DiffKind::CountMismatch, "count-mismatch"},
    {DiffKind::EndTextWrong, "end-text-wrong"},
    {DiffKind::OpenedWrong, "opened-wrong"},
    {DiffKind::FoundTwice, "found-twice"},
    {DiffKind::FoundUnknown, "found-unknown"},
    {DiffKind::Unmentioned, "unmentioned"},
};

// Takes the text after the final '/', or the whole string when there is none, so "/a/b.txt" gives
// "b.txt" and "/" gives an empty leaf.
std::string Leaf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes the first twelve characters of a hash for messages; substr keeps a shorter string whole.
std::string Short(const std::string& sha) { return sha.substr(0, 12); }

// Every message shows a saved file in this form: its short hash, a space, its size and " bytes".
// CompareWithManifest builds the same shape by hand for a manifest entry, so both sides of a
// detail read alike.
std::string FileText(const SavedFile& f) { return Short(f.sha256) + " " + std::to_string(f.size) + " bytes"; }

// A linear membership test; Judge uses it both for the roads that ran and for a row's roads.
bool Contains(const std::vector<Road>& roads, Road road)
{
    return std::find(roads.begin(), roads.end(), road) != roads.end();
}

bool Matches(const ExpectedItem& item, const Difference& d)
{
    return item.kind == d.kind && ::fnmatch(item.pattern.c_str(), d.path.c_str(), 0) == 0;
}

}  // namespace

// Looks the road up linearly in kRoadNames; a road absent from the table gives "?" rather than
// failing.
const char* RoadName(Road road)
{
    for (const RoadText& r : kRoadNames)
        if (r.road == road)
            return r.name;
    return "?";
}

// Inverts RoadName with an exact, case-sensitive match on the table's names; any other text gives
// nullopt.
std::optional<Road> RoadNamed(const std::string& name)
{
    for (const RoadText& r : kRoadNames)
        if (name == r.name)
            return r.road;
    return std::nullopt;
}

// Names the road whose results a road is checked against, so the comparisons form chains back to
// BasicTree. Each Log road goes against the same road without Log, each List road against its Tree
// road, and the found, disk and window roads against the Tree road of their search. BasicTree has
// no partner. DeepTree gets BasicTree only when the case runs the Basic Search, so in a
// noBasicSearch case DeepTree is compared with nothing and DeepList with DeepTree.
std::optional<Road> ComparedWith(Road road, bool caseHasBasic)
{
    switch (road) {
    case Road::BasicTree: return std::nullopt;
    case Road::BasicList: return Road::BasicTree;
    case Road::DeepTree: return caseHasBasic ? std::optional<Road>(Road::BasicTree) : std::nullopt;
    case Road::DeepList: return Road::DeepTree;
    case Road::BasicTreeLog: return Road::BasicTree;
    case Road::BasicListLog: return Road::BasicList;
    case Road::DeepTreeLog: return Road::DeepTree;
    case Road::DeepListLog: return Road::DeepList;
    case Road::FoundStandard:
    case Road::FoundAdvanced:
    case Road::FoundStandardThenAdvanced:
    case Road::FoundAdvancedThenStandard: return Road::BasicTree;
    case Road::DeepDisk: return Road::DeepTree;
    case Road::DeepWindow: return Road::DeepTree;
    case Road::BasicWindow: return Road::BasicTree;
    }
    // Reached only for a value outside the listed enumerators, since every case above returns.
    return std::nullopt;
}

// Works like RoadName over kKindNames, giving "?" for a kind absent from the table.
const char* DiffKindName(DiffKind kind)
{
    for (const KindText& k : kKindNames)
        if (k.kind == kind)
            return k.name;
    return "?";
}

// Works like RoadNamed: an exact match on a kind's name, or nullopt.
std::optional<DiffKind> DiffKindNamed(const std::string& name)
{
    for (const KindText& k : kKindNames)
        if (name == k.name)
            return k.kind;
    return std::nullopt;
}

// Builds one line per difference: the road name, the kind name and the path, then the detail in
// parentheses when there is one, e.g. "deep-tree: only-in-road /a.txt (...)".
std::string Describe(const Difference& d)
{
    std::string text = std::string(RoadName(d.road)) + ": " + DiffKindName(d.kind) + " " + d.path;
    if (!d.detail.empty())
        text += " (" + d.detail + ")";
    return text;
}

// ---- the cases ------------------------------------------------------------------------------------

namespace {

// Builds a whole-image case in which one fixture is both what is read and whose manifest applies.
// image is copied into c.image before it is moved into c.manifest; the other order would leave
// c.image holding a moved-from, unspecified string.
RoadCase Volume(std::string name, std::string image, std::string fs)
{
    RoadCase c;
    c.name = std::move(name);
    c.image = image;
    c.manifest = std::move(image);
    c.fs = std::move(fs);
    return c;
}

// Builds a case for partition n of a disk image, named after the image up to its first dot:
// ("mbr.img", 5) gives "mbr-p5". With withManifest false the manifest fields keep their defaults.
// As in Volume, the copy into c.image must come before the move.
RoadCase Partition(std::string image, int n, std::string fs, bool withManifest = true)
{
    RoadCase c;
    c.name = image.substr(0, image.find('.')) + "-p" + std::to_string(n);
    c.image = image;
    c.partition = n;
    c.fs = std::move(fs);
    if (withManifest) {
        c.manifest = std::move(image);
        c.manifestPartition = n;
    }
    return c;
}

}  // namespace

// Finds the sector a case declares unreadable by searching the raw image for the name in
// unreadableAfterExfatEntry, each character followed by a zero byte. That gives a two-byte form
// only for plain one-byte characters. A hit counts only at byte 2 of a 32-byte-aligned entry whose
// type byte fits, with the entry 64 bytes before it of the file-entry type. The single sector
// after the one holding that file entry is returned.
std::optional<std::vector<SectorRange>> UnreadableSectorsOf(const RoadCase& c, const std::string& imagePath)
{
    // No name means nothing is unreadable: an empty list, as against nullopt when a name is given
    // but never found in place.
    if (c.unreadableAfterExfatEntry.empty())
        return std::vector<SectorRange>{};
    std::ifstream in(imagePath, std::ios::binary);
    // Reads the whole image into memory, and the search runs over its bytes.
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name entry (type C1) that begins with the name; its file entry
    // (85) stands two entries before it.
    std::string pattern;
    for (char ch : c.unreadableAfterExfatEntry) {
        pattern.push_back(ch);
        pattern.push_back('\0');
    }
    // Steps one byte past each hit, so occurrences that overlap or sit at the wrong offset do not
    // hide a later one.
    for (std::size_t pos = image.find(pattern); pos != std::string::npos; pos = image.find(pattern, pos + 1)) {
        // pos % 32 == 2 puts the hit at the name field of an entry aligned on 32 bytes. pos >= 66
        // keeps nameEntry - 64, which is pos - 66, from going below zero.
        if (pos % 32 != 2 || pos < 66)
            continue;
        const std::size_t nameEntry = pos - 2;
        if (static_cast<unsigned char>(image[nameEntry]) == 0xC1 &&
            static_cast<unsigned char>(image[nameEntry - 64]) == 0x85) {
            // Worked example: a file entry at byte 1536 lies in sector 1536 / 512 = 3, so the
            // range returned is {4, 4}, the next sector.
            const std::uint64_t sector = (nameEntry - 64) / 512 + 1;
            return std::vector<SectorRange>{{sector, sector}};
        }
    }
    return std::nullopt;
}

namespace {

// Copies a case, applies change to the copy and returns it, so a case can be built and adjusted
// inside one push_back; change must accept a RoadCase&.
template <class Change>
RoadCase With(RoadCase c, Change change)
{
    change(c);
    return c;
}

// Builds the full case list once, for RoadCases. A non-empty noBasicSearch text also decides the
// roads, since RoadsOf then gives only the four Deep roads. volume and deepRange are inclusive
// sector ranges, as the "- 1" in their sums shows.
std::vector<RoadCase> MakeCases()
{
    std::vector<RoadCase> cases;
    // Volumes made with the real tools, intact or damaged as their fixture says.
    for (const auto& [image, fs] : std::vector<std::pair<std::string, std::string>>{
             {"fat16.img", "FAT16"},
             {"fat32.img", "FAT32"},
             {"fat32-cluster5.img", "FAT32"},
             {"fat32-highword.img", "FAT32"},
             {"fat32-keptword.img", "FAT32"},
             {"root-fat16.img", "FAT16"},
             {"root-fat32.img", "FAT32"},
             {"fat16-nested.img", "FAT16"},
             {"fat32-nested.img", "FAT32"},
             {"reformatted.img", "FAT32"},
             {"fat16-first-fat-zeroed.img", "FAT16"},
             {"fat32-first-fat-overwritten.img", "FAT32"},
             {"exfat.img", "exFAT"},
             {"exfat-chained.img", "exFAT"},
             {"exfat-scattered-root.img", "exFAT"},
             {"exfat-deleted-folder.img", "exFAT"},
             {"exfat-shrunk-folder.img", "exFAT"},
             {"ntfs.img", "NTFS"},
             {"ntfs-boot-zeroed.img", "NTFS"},
             {"ntfs-mft-head.img", "NTFS"},
             {"ntfs-record-zero-lost.img", "NTFS"},
             {"ntfs-ext.img", "NTFS"},
             {"ntfs-ext-torn.img", "NTFS"},
             {"ntfs-reformatted.img", "NTFS"},
             {"ntfs-mft-frag.img", "NTFS"},
             {"ntfs-mft-frag-record-zero-lost.img", "NTFS"},
             {"ntfs-twin.img", "NTFS"},
             {"ntfs-foreign-names.img", "NTFS"},
             {"deleted-around-fat16.img", "FAT16"},
             {"deleted-around-fat32.img", "FAT32"},
             {"deleted-around-exfat.img", "exFAT"},
             {"deleted-around-ntfs.img", "NTFS"},
             // Live entries with one damaged field each: a name byte no
             // name may hold, a size past the volume.
             {"fat16-damaged-entries.img", "FAT16"},
             {"fat32-damaged-entries.img", "FAT32"},
         })
        cases.push_back(Volume(image.substr(0, image.find('.')), image, fs));
    // fs stays FAT32 although the volume was formatted anew as exFAT; the files this case seeks
    // are the old FAT32 ones, which only the Deep roads find.
    cases.push_back(With(Volume("reformat-fat32-to-exfat", "reformat-fat32-to-exfat.img", "FAT32"), [](RoadCase& c) {
        c.noBasicSearch = "the volume was formatted anew as exFAT: the Basic Search reads the new, empty volume; the "
                          "old FAT32 folders are found by the Deep Search's sweep only";
    }));
    // This case and the next differ only in which folder happens to land in place: /Alt/Ordner 2
    // below the top here, the top folder /Alt itself in the next one.
    cases.push_back(With(Volume("reformat-s8-to-s1", "reformat-s8-to-s1.img", "FAT32"), [](RoadCase& c) {
        c.noBasicSearch = "the volume was formatted anew with 1 sector per cluster over one of 8: the Basic Search "
                          "reads the new, empty volume, whose layout places none of the old folders (the first "
                          "cluster of /Alt/Ordner 2 lies where its own cluster number says, by chance, but its "
                          "parent lies where the old layout puts it); the Deep Search finds them in their own layout";
    }));
    cases.push_back(With(Volume("reformat-s8-to-s1-top", "reformat-s8-to-s1-top.img", "FAT32"), [](RoadCase& c) {
        c.noBasicSearch = "the volume was formatted anew with 1 sector per cluster over one of 8: the Basic Search "
                          "reads the new, empty volume, whose layout places none of the old folders (the first "
                          "cluster of the top folder /Alt lies where its own cluster number says, by chance, but its "
                          "sub-folders lie where the old layout puts them); the Deep Search finds them in their own "
                          "layout";
    }));
    // A FAT32 and a FAT16 volume formatted anew with larger clusters over
    // their old contents: the old folders and second FAT are left.
    for (const auto& [image, fs] : std::vector<std::pair<std::string, std::string>>{
             {"fat32-reformat-fat-copy.img", "FAT32"}, {"fat16-reformat-fat-copy.img", "FAT16"}})
        cases.push_back(With(Volume(image.substr(0, image.find('.')), image, fs), [](RoadCase& c) {
            // Both images in this loop get the same reason, so both run only the Deep roads.
            c.noBasicSearch = "the volume was formatted anew: the Basic Search reads the new, empty volume; the old "
                              "folders, in the old layout, are found by the Deep Search's sweep only";
        }));
    // A failing disk: one sector of a folder cannot be read. The folder's
    // other files are saved; the end of the save names the folder.
    cases.push_back(With(Volume("exfat-unreadable-folder-sector", "exfat.img", "exFAT"),
                         [](RoadCase& c) { c.unreadableAfterExfatEntry = "Datei 001.txt"; }));
    // Unlike ntfs-boot-zeroed in the first list, both boot sectors are gone here, which is why
    // only this NTFS case drops the Basic roads.
    cases.push_back(With(Volume("ntfs-boots-zeroed", "ntfs-boots-zeroed.img", "NTFS"), [](RoadCase& c) {
        c.noBasicSearch = "both boot sectors are zeroed: the Basic Search cannot read the volume's parameters";
    }));

    // Memory cards: a FAT32 volume at 8192 on a card with no table, a FAT16
    // volume at 2048 whose table entry is zeroed (the Basic Search reads the
    // partition the removable-media discovery shows), a whole FAT32 volume
    // of 128 GiB (sparse: the Deep runs sweep its first 64 MiB, which hold
    // its boot sector, its FATs and every file), and the head of a 64 GiB
    // exFAT card on a sparse device of the card's size.
    cases.push_back(With(Volume("card-fat32", "card-fat32.img", "FAT32"), [](RoadCase& c) {
        // 8192 + 122880 - 1 = 131071, so the volume spans 122880 sectors, and the Deep runs sweep
        // exactly the volume.
        c.volume = SectorRange{8192, 8192 + 122880 - 1};
        c.deepRange = c.volume;
    }));
    cases.push_back(With(Volume("card-fat16", "card-fat16.img", "FAT16"), [](RoadCase& c) {
        // 2048 + 63488 - 1 = 65535: the volume's 63488 sectors from sector 2048.
        c.volume = SectorRange{2048, 2048 + 63488 - 1};
        c.deepRange = c.volume;
    }));
    // Only deepRange is set: sectors 0 to 131071 inclusive, 131072 sectors of 512 bytes, the first
    // 64 MiB the comment above names.
    cases.push_back(With(Volume("fat32-128g", "fat32-128g.img", "FAT32"),
                         [](RoadCase& c) { c.deepRange = SectorRange{0, 131071}; }));
    cases.push_back(With(Volume("exfat-card", "exfat-card.head", "exFAT"), [](RoadCase& c) {
        // A non-zero sparseSectors also keeps HasWholeDiskRoad from adding the whole-disk road to
        // this case.
        c.sparseSectors = 134217728;
        // The sweep covers sectors 0 to 16383, 16384 sectors in all.
        c.deepRange = SectorRange{0, 16383};
    }));

    // The partitions of the fixture disks.
    for (const std::string disk : {"mbr.img", "sample.img"}) {
        cases.push_back(Partition(disk, 1, "FAT32"));
        cases.push_back(Partition(disk, 2, "NTFS"));
        cases.push_back(Partition(disk, 5, "FAT16"));
        cases.push_back(Partition(disk, 6, "exFAT"));
    }
    cases.push_back(Partition("gpt.img", 2, "FAT32"));
    cases.push_back(Partition("gpt.img", 3, "NTFS"));
    cases.push_back(Partition("gpt.img", 4, "exFAT"));
    // With withManifest false these cases carry no manifest, so their manifest fields stay at
    // their defaults.
    cases.push_back(Partition("lost-mbr.img", 1, "FAT32", false));
    cases.push_back(Partition("lost-mbr.img", 2, "NTFS", false));
    cases.push_back(Partition("lost-mbr.img", 3, "exFAT", false));
    cases.push_back(Partition("lost-mbr.img", 4, "FAT16", false));
    cases.push_back(Partition("lost-ext.img", 1, "NTFS", false));
    cases.push_back(Partition("lost-ext.img", 5, "FAT32", false));
    cases.push_back(Partition("lost-ext.img", 6, "exFAT", false));
    cases.push_back(Partition("lost-ext.img", 7, "FAT16", false));
    cases.push_back(Partition("lost-chs.img", 1, "FAT16", false));
    cases.push_back(Partition("lost-chs.img", 5, "FAT32", false));
    cases.push_back(Partition("lost-chs.img", 6, "NTFS", false));
    cases.push_back(Partition("lost-gpt.img", 1, "FAT32", false));
    cases.push_back(Partition("lost-gpt.img", 2, "NTFS", false));
    cases.push_back(Partition("lost-gpt.img", 3, "exFAT", false));
    cases.push_back(Partition("lost-repart.img", 1, "FAT32", false));
    // These three cases use the partition numbers 1, 2 and 5 that LostTableDisks also lists for
    // tail-partition.img.
    cases.push_back(Partition("tail-partition.img", 1, "FAT32"));
    cases.push_back(Partition("tail-partition.img", 2, "FAT16"));
    cases.push_back(Partition("tail-partition.img", 5, "FAT16"));
    // An exFAT partition formatted with a 64 MiB alignment behind a FAT16 one.
    cases.push_back(Partition("exfat-wide-align.img", 1, "FAT16"));
    cases.push_back(Partition("exfat-wide-align.img", 2, "exFAT"));
    // A FAT16 volume holding the image of another as a file.
    cases.push_back(Volume("volume-in-file", "volume-in-file.img", "FAT16"));
    // Two FAT16 partitions with an older volume's root area in the gap
    // between them; in the headless copy a folder of the second one lost
    // its first cluster.
    cases.push_back(Partition("volume-gap.img", 1, "FAT16"));
    // Each of the two images gives one case per partition, so volume-gap-headless-p2 is the name
    // the expected rows for /Dokumente/Viele refer to.
    cases.push_back(Partition("volume-gap.img", 2, "FAT16"));
    cases.push_back(Partition("volume-gap-headless.img", 1, "FAT16"));
    cases.push_back(Partition("volume-gap-headless.img", 2, "FAT16"));
    // A FAT32 and a FAT16 partition, each with a live and a deleted folder
    // whose first clusters were zeroed.
    cases.push_back(Partition("disk-headless.img", 1, "FAT32"));
    // disk-headless-p1 and disk-headless-p2 are the names the expected rows for /Akten/Viele and
    // /Alt refer to.
    cases.push_back(Partition("disk-headless.img", 2, "FAT16"));
    // Two FAT16 volumes on a disk whose table is lost; the first one's boot
    // sector claims 2 TiB, so the partition the search shows for it runs to
    // the disk's end (the Basic Search reads that; the Deep runs sweep the
    // volume's own sectors).
    cases.push_back(With(Volume("lost-oversize-p1", "lost-oversize.img", "FAT16"), [](RoadCase& c) {
        // Ties this Volume case to partition 1 of the image's manifest. A non-zero value also lets
        // HasWholeDiskRoad consider the case.
        c.manifestPartition = 1;
        // The volume runs from 2048 to 131071, the disk's end as the found partition shows it.
        // deepRange stops at 34815, the sector before the second volume at 34816.
        c.volume = SectorRange{2048, 131071};
        c.deepRange = SectorRange{2048, 34815};
    }));
    cases.push_back(With(Volume("lost-oversize-p2", "lost-oversize.img", "FAT16"), [](RoadCase& c) {
        c.manifestPartition = 2;
        // 34816 + 65536 - 1 = 100351: the second volume's own 65536 sectors.
        c.volume = SectorRange{34816, 34816 + 65536 - 1};
        c.deepRange = c.volume;
    }));

    // A volume on a disk without a table, read where it lies; its found
    // partition roads lose the volume's reserved sectors (FAT32) or both its
    // boot regions (exFAT at a sector where partitions are not made to start).
    cases.push_back(With(Volume("found-fat32-p1", "found-fat32.img", "FAT32"), [](RoadCase& c) {
        c.manifestPartition = 1;
        // 2048 to 133119 inclusive is 131072 sectors.
        c.volume = SectorRange{2048, 133119};
        c.deepRange = c.volume;
    }));
    cases.push_back(With(Volume("found-exfat-p1", "found-exfat.img", "exFAT"), [](RoadCase& c) {
        c.manifestPartition = 1;
        // 5000 to 136071 inclusive is again 131072 sectors, starting at sector 5000 as the comment
        // above says.
        c.volume = SectorRange{5000, 136071};
        c.deepRange = c.volume;
    }));

    // A logical drive holding a FAT16 file system and, behind it, a FAT32
    // one: the Basic Search reads the drive as the volume its first sector
    // names; the FAT32 one only the Deep Search's sweep finds.
    cases.push_back(With(Volume("logical-p1", "logical.img", "FAT16"), [](RoadCase& c) {
        c.manifestPartition = 1;
        // The FAT16 case sweeps sectors 0 to 32767 and logical-p2 sweeps 32768 to 102399, so the
        // two ranges meet without overlapping.
        c.deepRange = SectorRange{0, 32767};
    }));
    cases.push_back(With(Volume("logical-p2", "logical.img", "FAT32"), [](RoadCase& c) {
        c.manifestPartition = 2;
        c.deepRange = SectorRange{32768, 102399};
        // The reason drops the Basic roads for the second file system; volume is left unset here.
        c.noBasicSearch = "the second file system of a logical drive is listed by no table: the Deep Search finds it";
    }));

    // Damaged copies: both FATs zeroed past their first cells, as after a wipe.
    for (const auto& [image, fs] : std::vector<std::pair<std::string, std::string>>{
             {"fat16.img", "FAT16"},
             {"fat32.img", "FAT32"},
             {"fat32-cluster5.img", "FAT32"},
             {"fat16-nested.img", "FAT16"},
             {"fat32-nested.img", "FAT32"}})
        cases.push_back(With(Volume(image.substr(0, image.find('.')) + "-fats-zeroed", image, fs),
                             [](RoadCase& c) { c.fatsZeroed = true; }));
    // Boot sectors zeroed: FAT16 keeps no copy; FAT32 and exFAT with their
    // copies (sectors 6 and 12) zeroed too; a FAT32 volume that keeps its copy.
    cases.push_back(With(Volume("fat16-no-boot-sector", "fat16.img", "FAT16"), [](RoadCase& c) {
        // One damage entry at sector 0; with no copy to fall back on, noBasicSearch drops the
        // Basic roads.
        c.damage = {{0}};
        c.noBasicSearch = "its boot sector is zeroed and FAT16 keeps no copy";
    }));
    cases.push_back(With(Volume("fat32-no-boot-sectors", "fat32.img", "FAT32"), [](RoadCase& c) {
        // Sector 0 and sector 6, the FAT32 copy named in the comment above.
        c.damage = {{0}, {6}};
        c.noBasicSearch = "its boot sector and the copy are zeroed";
    }));
    cases.push_back(With(Volume("exfat-no-boot-sectors", "exfat.img", "exFAT"), [](RoadCase& c) {
        // Sector 0 and sector 12, the exFAT copy named in the comment above.
        c.damage = {{0}, {12}};
        c.noBasicSearch = "its boot sector and the copy are zeroed";
    }));
    // Only sector 0 is zeroed and noBasicSearch stays empty: the copy is left, so all eight scan
    // roads run.
    cases.push_back(With(Volume("root-fat32-boot-copy-left", "root-fat32.img", "FAT32"),
                         [](RoadCase& c) { c.damage = {{0}}; }));
    // A folder's first cluster zeroed (where its "." and ".." entries and its
    // first files were): the rest of the folder is a lost folder. /Kundenakten
    // is cluster 2 of fat16-nested.img (sectors 100-103) and cluster 3 of
    // fat32-nested.img (1146-1147); its sub-folder "Unterlagen des Jahres 2023"
    // is cluster 48 (284-287) and cluster 78 (1296-1297).
    cases.push_back(With(Volume("fat16-nested-folder-cluster-zeroed", "fat16-nested.img", "FAT16"),
                         [](RoadCase& c) { c.damage = {{100, 0, 4 * 512}}; }));
    // Cluster 48 of fat16-nested.img: 4 * 512 matches the four sectors 284 to 287 named above.
    cases.push_back(With(Volume("fat16-nested-subfolder-cluster-zeroed", "fat16-nested.img", "FAT16"),
                         [](RoadCase& c) { c.damage = {{284, 0, 4 * 512}}; }));
    // FAT32 clusters here are two sectors long, 1146 to 1147, hence 2 * 512.
    cases.push_back(With(Volume("fat32-nested-folder-cluster-zeroed", "fat32-nested.img", "FAT32"),
                         [](RoadCase& c) { c.damage = {{1146, 0, 2 * 512}}; }));
    // Cluster 78 of fat32-nested.img, sectors 1296 to 1297.
    cases.push_back(With(Volume("fat32-nested-subfolder-cluster-zeroed", "fat32-nested.img", "FAT32"),
                         [](RoadCase& c) { c.damage = {{1296, 0, 2 * 512}}; }));
    return cases;
}

}  // namespace

// Built once on first call (C++ function-local statics are initialised exactly once) and never
// changed, so references to it and the pointers CaseNamed returns stay valid for the program's
// life.
const std::vector<RoadCase>& RoadCases()
{
    static const std::vector<RoadCase> cases = MakeCases();
    return cases;
}

// Returns the first case whose name matches exactly, or nullptr; the pointer points into
// RoadCases' static vector.
const RoadCase* CaseNamed(const std::string& name)
{
    for (const RoadCase& c : RoadCases())
        if (c.name == name)
            return &c;
    return nullptr;
}

// Decides whether a case also gets the DeepDisk road. Only partition cases (by partition or
// manifestPartition) of a FAT file system qualify, and only when the image is read unchanged: no
// damage, no zeroed FATs, no sparse device. mbr-p5 (FAT16) qualifies; mbr-p2 (NTFS) and
// fat16-fats-zeroed do not.
bool HasWholeDiskRoad(const RoadCase& c)
{
    // The image as it is: a damaged copy's roads stay with its own case.
    return (c.partition != 0 || c.manifestPartition != 0) && (c.fs == "FAT16" || c.fs == "FAT32") && c.damage.empty() &&
           !c.fatsZeroed && c.sparseSectors == 0;
}

// Gives the eight scan roads, or only the four Deep ones when noBasicSearch gives a reason;
// DeepDisk is appended last where HasWholeDiskRoad allows. The found and window roads are never
// returned here.
std::vector<Road> RoadsOf(const RoadCase& c)
{
    std::vector<Road> roads;
    if (!c.noBasicSearch.empty())
        roads = {Road::DeepTree, Road::DeepList, Road::DeepTreeLog, Road::DeepListLog};
    else
        roads = {Road::BasicTree,    Road::BasicList,    Road::DeepTree,    Road::DeepList,
                 Road::BasicTreeLog, Road::BasicListLog, Road::DeepTreeLog, Road::DeepListLog};
    if (HasWholeDiskRoad(c))
        roads.push_back(Road::DeepDisk);
    return roads;
}

// Each entry gives a short name, the fixture, the sectors to zero as the comment below describes,
// and partition numbers that match the Partition cases above for the same image. For mbr that is
// sector 0 plus 108544 and 180224, with partitions 1, 2, 5 and 6.
const std::vector<LostTableDisk>& LostTableDisks()
{
    // MBR disks: the MBR sector and every EBR zeroed; GPT disks: the
    // protective MBR, both GPT headers and both entry arrays zeroed.
    static const std::vector<LostTableDisk> disks = {
        {"mbr", "mbr.img", {{0}, {108544}, {180224}}, {1, 2, 5, 6}},
        {"gpt", "gpt.img", {{0, 0, 34 * 512}, {176128 - 33, 0, 33 * 512}}, {2, 3, 4}},
        {"lost-mbr", "lost-mbr.img", {{0}}, {1, 2, 3, 4}},
        {"lost-ext", "lost-ext.img", {{0}, {43008}, {116736 - 2048}, {151552 - 2048}}, {1, 5, 6, 7}},
        {"lost-chs", "lost-chs.img", {{0}, {32130}, {112518 - 63}}, {1, 5, 6}},
        {"lost-gpt", "lost-gpt.img", {{0, 0, 34 * 512}, {163840 - 33, 0, 33 * 512}}, {1, 2, 3}},
        {"tail-partition", "tail-partition.img", {{0}, {122880}}, {1, 2, 5}},
        // Its table is lost already.
        {"lost-oversize", "lost-oversize.img", {}, {1, 2}},
        // No table; a FAT32 volume without its reserved sectors, an exFAT
        // volume at sector 5000 without its boot regions.
        {"found-fat32", "found-fat32.img", {{2048, 0, 16 * 512}}, {1}},
        {"found-exfat", "found-exfat.img", {{5000, 0, 24 * 512}}, {1}},
    };
    return disks;
}

// Looks the disk up like CaseNamed does: the first exact name match, pointing into the static
// list, or nullptr.
const LostTableDisk* LostTableDiskNamed(const std::string& name)
{
    for (const LostTableDisk& d : LostTableDisks())
        if (d.name == name)
            return &d;
    return nullptr;
}

// The four found roads in kRoadNames order; ComparedWith holds all four to BasicTree.
const std::vector<Road>& FoundRoads()
{
    static const std::vector<Road> roads = {Road::FoundStandard, Road::FoundAdvanced, Road::FoundStandardThenAdvanced,
                                            Road::FoundAdvancedThenStandard};
    return roads;
}

// Maps each fixture kept out of the suite to the reason it is left out.
const std::map<std::string, std::string>& LeftOutFixtures()
{
    static const std::map<std::string, std::string> left = {
        {"fat16-4k.img", "4096-byte sectors: the program refuses the volume"},
        {"fat32-4k.img", "4096-byte sectors: the program refuses the volume"},
        {"ntfs-4k.img", "4096-byte sectors: the program refuses the volume"},
        {"carving.img", "no file system: files planted for the carving searches"},
        {"folder-chain.img", "a chain of lost folders far deeper than a path can be: where a save moves what passes "
                             "the limit depends on each road's destination, and the copies of the Open road, which "
                             "mirror the folders' paths, cannot be made; its own tests check its saves"},
    };
    return left;
}

// ---- comparisons ---------------------------------------------------------------------------------------

std::vector<Difference> CompareRoads(const RoadResult& road, const RoadResult& comparedWith)
{
    std::vector<Difference> out;
    // First pass over this road's files. A path the other road lacks is OnlyInRoad, and a path
    // both saved with different hashes is OtherBytes, with a detail naming both sides.
    for (const auto& [path, file] : road.files) {
        const auto other = comparedWith.files.find(path);
        if (other == comparedWith.files.end())
            out.push_back({road.road, DiffKind::OnlyInRoad, path, FileText(file)});
        else if (other->second.sha256 != file.sha256)
            out.push_back({road.road, DiffKind::OtherBytes, path,
                           FileText(file) + " here, " + FileText(other->second) + " on " + RoadName(comparedWith.road)});
    }
    // Second pass: paths that only the other road saved are MissingFromRoad, so each path in
    // either road is checked once for presence.
    for (const auto& [path, file] : comparedWith.files)
        if (!road.files.count(path))
            out.push_back({road.road, DiffKind::MissingFromRoad, path,
                           FileText(file) + " on " + std::string(RoadName(comparedWith.road))});
    // What each save's report told of a file (nothing: written whole), where
    // both roads saved it or neither did.
    std::set<std::string> reported;
    for (const auto& entry : road.problems)
        reported.insert(entry.first);
    for (const auto& entry : comparedWith.problems)
        reported.insert(entry.first);
    // Outcomes are compared only for paths both roads saved, or that neither saved; a path saved
    // on one side only was reported above already. A path with no report entry reads as "written"
    // when saved and "not listed" otherwise, so a file saved whole here but reported incomplete
    // there gives "written here, incomplete on basic-tree".
    for (const std::string& path : reported) {
        if (road.files.count(path) != comparedWith.files.count(path))
            continue;
        const auto here = road.problems.find(path), there = comparedWith.problems.find(path);
        const char* fine = road.files.count(path) ? "written" : "not listed";
        const std::string a = here == road.problems.end() ? fine : here->second;
        const std::string b = there == comparedWith.problems.end() ? fine : there->second;
        if (a != b)
            out.push_back({road.road, DiffKind::OtherOutcome, path,
                           a + " here, " + b + " on " + RoadName(comparedWith.road)});
    }
    return out;
}

std::string WholeDiskPathKey(const std::string& path)
{
    std::string key;
    std::size_t from = 1;
    // Using from <= path.size() lets a path ending in '/' yield one last empty component. "/"
    // gives "/", and an empty path gives an empty key.
    while (from <= path.size()) {
        std::size_t to = path.find('/', from);
        if (to == std::string::npos)
            to = path.size();
        std::string part = path.substr(from, to - from);
        // "name_zq_N" or "name_zq_N.ext": the suffix a save gives the second
        // of two names alike.
        auto stripBefore = [&part](std::size_t stem) {
            // With stem < 5 there is no room for "_zq_" plus a digit. Otherwise the search starts
            // at stem - 5, so a marker found ends at least one character before stem.
            const std::size_t mark = stem < 5 ? std::string::npos : part.rfind("_zq_", stem - 5);
            // Rejected when no digit follows the marker or a non-digit comes before stem;
            // find_first_not_of gives npos when the digits run to the end, and npos is never below
            // stem.
            if (mark == std::string::npos || mark + 4 >= stem || part.find_first_not_of("0123456789", mark + 4) < stem)
                return false;
            part.erase(mark, stem - mark);
            return true;
        };
        const std::size_t dot = part.rfind('.');
        // The suffix is tried first at the end of the name ("name_zq_3"), and only if that fails
        // before the last dot ("name_zq_3.txt"). A leading dot, as in ".hidden", is not taken as
        // an extension.
        if (!stripBefore(part.size()) && dot != std::string::npos && dot != 0)
            stripBefore(dot);
        // A lost folder "DIR<n>".
        if (part.size() > 3 && part.compare(0, 3, "DIR") == 0 &&
            part.find_first_not_of("0123456789", 3) == std::string::npos)
            part = "DIR*";
        key += "/" + part;
        from = to + 1;
    }
    return key;
}

// Holds the whole-disk road to a volume road through WholeDiskPathKey. Only the volume's files are
// walked, so files the disk road saved under keys the volume lacks give no difference here. No key
// gives MissingFromRoad; keys with no equal hash give OtherBytes listing every candidate. With an
// equal hash, that first match's outcome is compared with the volume file's, "written" standing
// for no report entry.
std::vector<Difference> CompareWholeDisk(const RoadResult& disk, const RoadResult& volume)
{
    // Several disk paths can share one key (two "_zq_" variants, several DIR<n> folders), hence a
    // multimap of pointers into disk.files, which live as long as disk.
    std::multimap<std::string, const std::pair<const std::string, SavedFile>*> byKey;
    for (const auto& entry : disk.files)
        byKey.emplace(WholeDiskPathKey(entry.first), &entry);
    std::vector<Difference> out;
    for (const auto& [path, file] : volume.files) {
        const auto [first, last] = byKey.equal_range(WholeDiskPathKey(path));
        if (first == last) {
            out.push_back({disk.road, DiffKind::MissingFromRoad, path,
                           FileText(file) + " on " + std::string(RoadName(volume.road))});
            continue;
        }
        const auto same =
            std::find_if(first, last, [&](const auto& e) { return e.second->second.sha256 == file.sha256; });
        if (same == last) {
            std::string saved;
            for (auto it = first; it != last; ++it)
                saved += (saved.empty() ? "" : ", ") + it->second->first + " " + FileText(it->second->second);
            out.push_back({disk.road, DiffKind::OtherBytes, path,
                           saved + " here, " + FileText(file) + " on " + RoadName(volume.road)});
            continue;
        }
        const auto here = disk.problems.find(same->second->first), there = volume.problems.find(path);
        const std::string a = here == disk.problems.end() ? "written" : here->second;
        const std::string b = there == volume.problems.end() ? "written" : there->second;
        if (a != b)
            out.push_back(
                {disk.road, DiffKind::OtherOutcome, path, a + " here, " + b + " on " + RoadName(volume.road)});
    }
    return out;
}

// Holds a road's saved files to the manifest. A live file must be saved at its path or at its
// RepairedNamePath. A deleted file may turn up anywhere under its leaf or the name its deleted
// entry shows. A wrong hash gives ManifestWrong and, for each saved copy the report does not flag,
// CalledWritten.
std::vector<Difference> CompareWithManifest(const RoadResult& road, const std::vector<ManifestFile>& manifest)
{
    std::vector<Difference> out;
    // Files saved with wrong bytes that the end did not report as such.
    auto calledWritten = [&](const std::string& manifestPath, const std::string& savedPath) {
        // A wrong-bytes file also counts as CalledWritten only when the road's problems have no
        // entry for the saved path; a flagged file was never claimed whole.
        if (!road.problems.count(savedPath))
            out.push_back({road.road, DiffKind::CalledWritten, manifestPath, "saved as " + savedPath});
    };
    // Indexes the saved files by leaf, for deleted files, whose folder need not match the
    // manifest's.
    std::multimap<std::string, const std::pair<const std::string, SavedFile>*> byLeaf;
    for (const auto& entry : road.files)
        byLeaf.emplace(Leaf(entry.first), &entry);

    for (const ManifestFile& m : manifest) {
        // Skipped: entries with no hash, live or deleted folders, and overwritten files, whose
        // bytes are gone.
        if (m.sha256.empty() || m.state == "dir" || m.state == "deleted-dir" || m.state == "overwritten")
            continue;
        // The same text FileText builds, made from the manifest's own hash and size.
        const std::string want = Short(m.sha256) + " " + std::to_string(m.size) + " bytes";
        if (m.state != "deleted") {
            auto it = road.files.find(m.path);
            // Falls back to the repaired name, so the manifest's "/Fotos/a:b?.jpg" is also sought
            // as "/Fotos/a_b_.jpg".
            if (it == road.files.end())
                it = road.files.find(RepairedNamePath(m.path));
            if (it == road.files.end()) {
                out.push_back({road.road, DiffKind::ManifestMissing, m.path, want});
            } else if (it->second.sha256 != m.sha256) {
                out.push_back({road.road, DiffKind::ManifestWrong, m.path,
                               FileText(it->second) + ", the manifest " + want});
                calledWritten(m.path, it->first);
            }
            continue;
        }
        // A deleted file: anywhere, under its name or its deleted form.
        std::vector<const std::pair<const std::string, SavedFile>*> named;
        const std::string leaf = Leaf(m.path);
        // A std::set, so a leaf whose deleted form is the same name is looked up once and no saved
        // file is gathered twice.
        for (const std::string& form : std::set<std::string>{leaf, test::DeletedEntryName(leaf)}) {
            const auto [first, last] = byLeaf.equal_range(form);
            for (auto it = first; it != last; ++it)
                named.push_back(it->second);
        }
        // Any copy with the right hash settles the file, whatever the other copies of that name
        // hold.
        if (std::any_of(named.begin(), named.end(), [&](const auto* f) { return f->second.sha256 == m.sha256; }))
            continue;
        // When no saved file carries the name in either form, the file is missing rather than
        // wrong.
        if (named.empty()) {
            out.push_back({road.road, DiffKind::ManifestMissing, m.path, want});
            continue;
        }
        std::string saved;
        for (const auto* f : named)
            saved += (saved.empty() ? "" : ", ") + f->first + " " + FileText(f->second);
        // Lists every copy found so the detail shows all candidates, then flags each copy without
        // a report entry as CalledWritten.
        out.push_back({road.road, DiffKind::ManifestWrong, m.path, saved + "; the manifest " + want});
        for (const auto* f : named)
            calledWritten(m.path, f->first);
    }
    return out;
}

std::string RepairedNamePath(const std::string& path)
{
    std::string out = path;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 0x01 && u <= 0x1F) || std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos)
            c = '_';
    }
    return out;
}

// Reports each manifest file the road neither saved nor mentioned. A file counts as told of when
// its path or repaired path was saved or reported, when any saved or reported file has its leaf,
// or when it lies in a folder the road reports as not read whole. A deleted file also counts under
// its deleted-entry name. A road that did not run gives nothing.
std::vector<Difference> CheckSavedOrNamed(const RoadResult& road, const std::vector<ManifestFile>& manifest)
{
    std::vector<Difference> out;
    if (!road.ran)
        return out;
    std::set<std::string> leaves;  // of every file saved or named in the report
    for (const auto& entry : road.files)
        leaves.insert(Leaf(entry.first));
    for (const auto& entry : road.problems)
        leaves.insert(Leaf(entry.first));
    // A file of a folder the report names as not read whole was told of
    // with its folder.
    auto inUnreadableFolder = [&](const std::string& path) {
        // A folder covers only paths strictly below it. "/" and empty entries are skipped, and the
        // character after the prefix must be '/', so "/Viele Dateien" covers "/Viele Dateien/Datei
        // 006.txt" but not "/Viele Dateien 2/x".
        for (const std::string& folder : road.unreadableFolders)
            if (!folder.empty() && folder != "/" && path.size() > folder.size() && path.rfind(folder, 0) == 0 &&
                path[folder.size()] == '/')
                return true;
        return false;
    };
    auto told = [&](const std::string& path) {
        // The leaf test matches a name in any folder, so a file saved elsewhere under the same
        // name also counts as told of.
        return road.files.count(path) || road.problems.count(path) || leaves.count(Leaf(path)) ||
               inUnreadableFolder(path);
    };
    for (const ManifestFile& m : manifest) {
        // Uses the same skip rule as CompareWithManifest, so both checks look at the same manifest
        // files.
        if (m.sha256.empty() || m.state == "dir" || m.state == "deleted-dir" || m.state == "overwritten")
            continue;
        const std::string repaired = RepairedNamePath(m.path);
        if (told(m.path) || told(repaired) ||
            (m.state == "deleted" && leaves.count(test::DeletedEntryName(Leaf(m.path)))))
            continue;
        out.push_back({road.road, DiffKind::Unmentioned, m.path,
                       "neither saved nor named in the save's report (" + m.state + ")"});
    }
    return out;
}

// Looks across all roads that ran for files a road saved with no problem reported, at paths
// CompareWithManifest does not already check. Each must agree in hash with some manifest file of
// the same leaf or deleted-entry name, or with the same path saved by another road that ran.
// Otherwise it is CalledWritten, with a detail listing each other account and its short hash, or
// saying there is none.
std::vector<Difference> CheckCalledWritten(const std::vector<RoadResult>& roads,
                                           const std::vector<ManifestFile>& manifest)
{
    std::set<std::string> manifestPaths;                  // checked by CompareWithManifest
    std::multimap<std::string, const ManifestFile*> byLeaf;
    for (const ManifestFile& m : manifest) {
        // An overwritten file's bytes are gone: nothing to hold a saved file to.
        if (m.sha256.empty() || m.state == "dir" || m.state == "deleted-dir" || m.state == "overwritten")
            continue;
        // Only live files' paths, raw and repaired, are kept out of the check below; deleted files
        // go through the leaf index only, as they may be saved anywhere.
        if (m.state != "deleted") {
            manifestPaths.insert(m.path);
            manifestPaths.insert(RepairedNamePath(m.path));
        }
        // Its name, and the name a FAT deleted entry of it shows.
        for (const std::string& form : std::set<std::string>{Leaf(m.path), test::DeletedEntryName(Leaf(m.path))})
            byLeaf.emplace(form, &m);
    }
    std::vector<Difference> out;
    for (const RoadResult& road : roads) {
        if (!road.ran)
            continue;
        for (const auto& [path, file] : road.files) {
            // A reported file was never claimed whole, and a manifest path has been held to its
            // own entry already.
            if (road.problems.count(path) || manifestPaths.count(path))
                continue;
            std::set<std::string> vouched;   // "how: hash" of each other account of the file
            bool matches = false;
            const auto [first, last] = byLeaf.equal_range(Leaf(path));
            // One matching hash is enough, but every account is still recorded for the detail
            // text.
            for (auto it = first; it != last; ++it) {
                matches = matches || it->second->sha256 == file.sha256;
                vouched.insert("the manifest's " + it->second->path + " " + Short(it->second->sha256));
            }
            for (const RoadResult& other : roads) {
                // Skips the road itself, compared by address, and roads that did not run.
                if (&other == &road || !other.ran)
                    continue;
                const auto it = other.files.find(path);
                if (it == other.files.end())
                    continue;
                matches = matches || it->second.sha256 == file.sha256;
                vouched.insert(std::string(RoadName(other.road)) + " " + Short(it->second.sha256));
            }
            if (matches)
                continue;
            std::string detail = FileText(file) + ", called written; ";
            // An empty set means no manifest file has that name and no other road saved the path.
            if (vouched.empty()) {
                detail += "no other road saved it and the manifest names no file of its name";
            } else {
                detail += "other bytes on";
                for (const std::string& v : vouched)
                    detail += " " + v + ";";
            }
            out.push_back({road.road, DiffKind::CalledWritten, path, detail});
        }
    }
    return out;
}

// Reads only lines starting "end: ". The fixed success sentence sets success. A line whose text
// after the last ": " is all digits stores that number under the text before it: "end: Files
// written: 12" stores 12 under "Files written". A later line with the same label overwrites the
// count, and with no end lines present stays false.
EndText ParseEndText(const std::string& standardOutput)
{
    EndText end;
    std::istringstream in(standardOutput);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("end: ", 0) != 0)
            continue;
        end.present = true;
        line = line.substr(5);
        if (line == "Recovered data has been saved successfully.")
            end.success = true;
        // rfind takes the last ": ", so a label that itself holds ": " stays whole; colon + 2 <
        // size rules out an empty number.
        const std::size_t colon = line.rfind(": ");
        if (colon != std::string::npos && colon + 2 < line.size() &&
            line.find_first_not_of("0123456789", colon + 2) == std::string::npos)
            end.counts[line.substr(0, colon)] = std::stoull(line.substr(colon + 2));
    }
    return end;
}

// Holds a road's own reports to its saved files: the summary count, the end text, and what Open
// produced. Differences about the count and the end text carry the path "/".
std::vector<Difference> CheckEndAndOpened(const RoadResult& road)
{
    std::vector<Difference> out;
    const std::uint64_t saved = road.files.size();
    // The summary count is checked only when the road has one.
    if (road.filesCounted && *road.filesCounted != saved)
        out.push_back({road.road, DiffKind::CountMismatch, "/",
                       "the summary counts " + std::to_string(*road.filesCounted) + " files, " +
                           std::to_string(saved) + " were saved"});

    // The end text against the files on disk and the report of each file.
    std::map<std::string, std::uint64_t> reported;   // outcome -> files the report lists
    // Counts the report's entries by outcome; only the two outcomes named below are checked
    // against the end text.
    for (const auto& [path, outcome] : road.problems)
        ++reported[outcome];
    auto endText = [&](const std::string& what) {
        out.push_back({road.road, DiffKind::EndTextWrong, "/", what});
    };
    const EndText& end = road.end;
    // Three cases follow. A missing end text is wrong only after something was saved. The success
    // sentence is wrong when the report lists any problem. Otherwise the counts must add up.
    if (!end.present) {
        if (saved != 0)
            endText("no end text after saving " + std::to_string(saved) + " files");
    } else if (end.success) {
        if (!road.problems.empty())
            endText("the end text says every file was saved; the report lists " +
                    std::to_string(road.problems.size()) + " that were not saved whole");
    } else {
        auto count = [&](const char* label) {
            const auto it = end.counts.find(label);
            // A label absent from the end text counts as zero, so only the absence of "Files
            // written" is reported on its own.
            return it == end.counts.end() ? std::uint64_t{0} : it->second;
        };
        const std::uint64_t written = count("Files written");
        const std::uint64_t unreadable = count("Files written with unreadable sectors (zeros in their place)");
        const std::uint64_t incomplete = count("Files incomplete");
        if (!end.counts.count("Files written"))
            endText("the end text gives no count of files written");
        // Worked example: 10 files are saved and the report lists 2 as incomplete. "Files written:
        // 8" with "Files incomplete: 2" passes both checks (8 + 0 + 2 = 10, and 2 equals 2).
        // "Files written: 10" alone passes the sum but fails the next check, 0 against 2.
        if (written + unreadable + incomplete != saved)
            endText("the end text counts " + std::to_string(written) + " written, " + std::to_string(unreadable) +
                    " with unreadable sectors and " + std::to_string(incomplete) + " incomplete; " +
                    std::to_string(saved) + " files were saved");
        if (unreadable != reported["unreadable-sectors"] || incomplete != reported["incomplete"])
            endText("the end text counts " + std::to_string(unreadable) + " with unreadable sectors and " +
                    std::to_string(incomplete) + " incomplete; the report lists " +
                    std::to_string(reported["unreadable-sectors"]) + " and " + std::to_string(reported["incomplete"]));
    }

    // Each opened file must have been saved at the same path with the same hash.
    for (const auto& [path, file] : road.opened) {
        const auto savedFile = road.files.find(path);
        if (savedFile == road.files.end())
            out.push_back({road.road, DiffKind::OpenedWrong, path, "opened, " + FileText(file) + ", and not saved"});
        else if (savedFile->second.sha256 != file.sha256)
            out.push_back({road.road, DiffKind::OpenedWrong, path,
                           "opened " + FileText(file) + ", saved " + FileText(savedFile->second)});
    }
    // Each path for which Open gave nothing is a difference of its own.
    for (const std::string& failure : road.openFailures)
        out.push_back({road.road, DiffKind::OpenedWrong, failure, "Open gave nothing"});
    return out;
}

// ---- judging -------------------------------------------------------------------------------------------

Verdict Judge(const std::string& caseName, const std::vector<Road>& roadsRun,
              const std::vector<Difference>& differences, const std::vector<ExpectedDifference>& table)
{
    Verdict verdict;
    std::vector<const ExpectedDifference*> rows;
    // A row applies when it names this case and at least one road that ran. A row whose roads were
    // all left out, such as only the Basic roads of a noBasicSearch case, neither explains nor
    // expects anything.
    for (const ExpectedDifference& row : table) {
        if (std::find(row.cases.begin(), row.cases.end(), caseName) == row.cases.end())
            continue;
        if (std::none_of(row.roads.begin(), row.roads.end(), [&](Road r) { return Contains(roadsRun, r); }))
            continue;
        rows.push_back(&row);
    }
    // A difference is explained only by an applying row that lists its road and has an item of the
    // same kind whose pattern matches its path; every other difference goes to unexplained.
    for (const Difference& d : differences) {
        const bool explained = std::any_of(rows.begin(), rows.end(), [&](const ExpectedDifference* row) {
            return Contains(row->roads, d.road) &&
                   std::any_of(row->items.begin(), row->items.end(), [&](const ExpectedItem& i) { return Matches(i, d); });
        });
        if (!explained)
            verdict.unexplained.push_back(d);
    }
    // Each applying row is listed in explainedBy: "known fault: " with its fault text when that is
    // set, otherwise "rightful: " with its reason.
    for (const ExpectedDifference* row : rows) {
        verdict.explainedBy.push_back((row->knownFault.empty() ? "rightful: " : "known fault: ") +
                                      (row->knownFault.empty() ? row->reason : row->knownFault));
        // Rows work both ways: each item must show up as at least one difference for every road of
        // the row that ran, and an item missing on any such road goes to notSeen. A kEveryScanRoad
        // row on a case running all eight scan roads expects its items on each of the eight.
        for (Road road : row->roads) {
            if (!Contains(roadsRun, road))
                continue;
            for (const ExpectedItem& item : row->items) {
                const bool seen = std::any_of(differences.begin(), differences.end(), [&](const Difference& d) {
                    return d.road == road && Matches(item, d);
                });
                if (!seen)
                    verdict.notSeen.push_back(std::string(RoadName(road)) + ": " + DiffKindName(item.kind) + " " +
                                              item.pattern + " (" + row->reason + ")");
            }
        }
    }
    return verdict;
}

// ---- the table ---------------------------------------------------------------------------------------------

namespace {

// Roads named together in the table.
const std::vector<Road> kEveryScanRoad = {Road::BasicTree,    Road::BasicList,    Road::DeepTree,    Road::DeepList,
                                          Road::BasicTreeLog, Road::BasicListLog, Road::DeepTreeLog, Road::DeepListLog};
// Subsets of kEveryScanRoad used as a row's roads; a row naming kBasicRoads expects nothing of the
// Deep runs.
const std::vector<Road> kBasicRoads = {Road::BasicTree, Road::BasicList, Road::BasicTreeLog, Road::BasicListLog};
const std::vector<Road> kDeepRoads = {Road::DeepTree, Road::DeepList, Road::DeepTreeLog, Road::DeepListLog};

// The rows of files no road can name: a save tells of every file it was
// asked for, but where the damage took a file's entry (or the part of its
// name that tells it), or the search does not read where the entry lies,
// nothing the program found names the file at all.
std::vector<ExpectedDifference> WithUnmentionedRows(std::vector<ExpectedDifference> table)
{
    // Wraps each pattern as an Unmentioned item, the kind CheckSavedOrNamed produces.
    const auto unmentioned = [](std::vector<std::string> patterns) {
        std::vector<ExpectedItem> items;
        for (std::string& p : patterns)
            items.push_back({DiffKind::Unmentioned, std::move(p)});
        return items;
    };
    // The reason shared by rows where the damage took the entries. Each pattern in these rows also
    // appears as a ManifestMissing item for the same case, since a file whose entry is gone fails
    // both CompareWithManifest and CheckSavedOrNamed.
    const std::string gone =
        "The damage took these files' entries, or the first part of their long names (a file whose "
        "name began in the zeroed cluster is saved under what is left of it): nothing on the "
        "volume names them any more, so no save can.";
    // The exFAT unreadable-sector row lists only the log roads. Without a log the save names the
    // failing folder, and CheckSavedOrNamed counts its files as told of through unreadableFolders.
    const std::vector<ExpectedDifference> rows = {
        {{"exfat-unreadable-folder-sector"},
         {Road::BasicTreeLog, Road::BasicListLog, Road::DeepTreeLog, Road::DeepListLog},
         unmentioned({"/Viele Dateien/Datei 00[6-9].txt", "/Viele Dateien/Datei 01[01].txt"}),
         "A scan log records what was found, not the folder sectors the scan could not read (its format stays as "
         "it is): a save after loading the log cannot name the folder whose sector failed.",
         {}},
        {{"disk-headless-p1"}, kEveryScanRoad, unmentioned({"/Akten/Viele/Datei Nummer 0[1-4] *"}), gone, {}},
        {{"disk-headless-p2"}, kEveryScanRoad, unmentioned({"/Akten/Viele/Datei Nummer 0[1-8] *"}), gone, {}},
        {{"disk-headless-p1", "disk-headless-p2"},
         kBasicRoads,
         unmentioned({"/Alt/*"}),
         "The deleted /Alt lost its first cluster and its chain: the Basic Search reads no cluster of it, so nothing "
         "it found names its files.",
         {}},
        {{"disk-headless-p1"},
         kDeepRoads,
         unmentioned({"/Alt/Notiz Nummer 0[1-4] *", "/Alt/Notiz Nummer 08 *", "/Alt/Notiz Nummer 1[26] *",
                      "/Alt/Notiz Nummer 2[048] *", "/Alt/Notiz Nummer 3[26] *"}),
         gone,
         {}},
        {{"disk-headless-p2"},
         kDeepRoads,
         unmentioned({"/Alt/Notiz Nummer 0[1-8] *", "/Alt/Notiz Nummer 16 *", "/Alt/Notiz Nummer 24 *",
                      "/Alt/Notiz Nummer 32 *"}),
         gone,
         {}},
        {{"volume-gap-headless-p2"},
         kEveryScanRoad,
         unmentioned({"/Dokumente/Viele/Datei Nummer 0[1-8] mit langem Namen.txt"}),
         gone,
         {}},
        {{"exfat-deleted-folder"},
         kBasicRoads,
         unmentioned({"/Sammlung/Notiz Nummer 02[5-9] *", "/Sammlung/Notiz Nummer 0[3-8][0-9] *"}),
         "The deleted /Sammlung's later clusters lie apart from its first and its chain was cleared: the Basic "
         "Search reads none of them, so nothing it found names their files.",
         {}},
        {{"fat16-nested-fats-zeroed", "fat32-nested-fats-zeroed"},
         kEveryScanRoad,
         unmentioned({"/Kundenakten/Kundenakte Nummer *"}),
         "Both FATs are wiped: the Basic Search does not read the later clusters of /Kundenakten at all; the Deep "
         "Search finds them as lost folders, where a file whose long name began in the cluster before is saved "
         "under its 8.3 name.",
         {}},
        {{"fat16-nested-folder-cluster-zeroed"},
         kEveryScanRoad,
         unmentioned({"/Kundenakten/Kundenakte Nummer 00[1-9] *", "/Kundenakten/Kundenakte Nummer 01[0-3] *"}),
         gone,
         {}},
        {{"fat32-nested-folder-cluster-zeroed"},
         kEveryScanRoad,
         unmentioned({"/Kundenakten/Kundenakte Nummer 00[1-6] *"}),
         gone,
         {}},
        {{"fat16-nested-subfolder-cluster-zeroed"},
         kEveryScanRoad,
         unmentioned({"/Kundenakten/Unterlagen des Jahres 2023/Beleg 0[1-9] *",
                      "/Kundenakten/Unterlagen des Jahres 2023/Beleg 1[0-6] *"}),
         gone,
         {}},
        {{"fat32-nested-subfolder-cluster-zeroed"},
         kEveryScanRoad,
         unmentioned({"/Kundenakten/Unterlagen des Jahres 2023/Beleg 0[1-8] *"}),
         gone,
         {}},
        {{"ntfs-reformatted"},
         kBasicRoads,
         unmentioned({"/Daten/*", "/Fill/*", "/Frag/*", "/Gruppe/*", "/Liste/*"}),
         "The volume was formatted again: the Basic Search reads the new $MFT only, and no record it holds names the "
         "old files.",
         {}},
        {{"ntfs-foreign-names"},
         kEveryScanRoad,
         unmentioned({"/Fotos/a:b?.jpg"}),
         "The scan takes the characters Windows keeps out of names out of NTFS file names: a:b?.jpg is saved as "
         "ab.jpg, and the save does not say that it renamed it.",
         {}},
    };
    // Appends after the caller's rows; Judge reads the whole table whatever the order.
    table.insert(table.end(), rows.begin(), rows.end());
    return table;
}

}  // namespace

// Built once from the rows below plus those WithUnmentionedRows adds. Several rows may cover one
// case and road with different kinds: a difference needs only one row to explain it, but every
// item of every applying row must be seen.
const std::vector<ExpectedDifference>& ExpectedDifferences()
{
    static const std::vector<ExpectedDifference> table = WithUnmentionedRows({
        {{"exfat-unreadable-folder-sector"},
         kEveryScanRoad,
         {{DiffKind::ManifestMissing, "/Viele Dateien/Datei 00[6-9].txt"},
          {DiffKind::ManifestMissing, "/Viele Dateien/Datei 01[01].txt"}},
         "The folder's second sector cannot be read (the disk fails every read of it): the entries of these six "
         "files lay there. The save's end names the folder and its unreadable sector.",
         {}},
        {{"found-fat32-p1", "found-exfat-p1"},
         {Road::FoundStandard},
         {{DiffKind::RoadFailed, "/"}},
         "Their boot sectors and the copies of them are gone. The Standard search knows a volume by its boot "
         "sector (or a copy) only; the Advanced search, which reads every sector, finds it by its FATs and "
         "folders, or its exFAT root folder.",
         {}},
        {{"ntfs-mft-head"},
         {Road::DeepTree},
         {{DiffKind::OnlyInRoad, "/$MFT"},
          {DiffKind::OnlyInRoad, "/$MFTMirr"},
          {DiffKind::OnlyInRoad, "/$LogFile"},
          {DiffKind::OnlyInRoad, "/$Volume"}},
         "The first 27 records of the $MFT are overwritten. The Basic Search reads the $MFT and passes over "
         "them; the Deep Search reads every FILE record on the volume, and so also the copies of the first four "
         "that $MFTMirr keeps.",
         {}},
        {{"ntfs-mft-head"},
         {Road::DeepTree},
         {{DiffKind::OtherOutcome, "/$AttrDef"},
          {DiffKind::OtherOutcome, "/$BadClus"},
          {DiffKind::OtherOutcome, "/$Bitmap"},
          {DiffKind::OtherOutcome, "/$Boot"},
          {DiffKind::OtherOutcome, "/$Secure"},
          {DiffKind::OtherOutcome, "/$UpCase"}},
         "The Deep Search also lists the files that only the root folder's index still names, whose records "
         "are overwritten; with no record, their data cannot be read, and the save reports each as failed. The "
         "Basic Search lists files by their records only.",
         {}},
        {{"ntfs-mft-head"},
         {Road::DeepTree, Road::DeepList, Road::DeepTreeLog, Road::DeepListLog},
         {{DiffKind::OpenedWrong, "/$AttrDef"}},
         "One of the files that only the root folder's index still names (their records are overwritten) is "
         "among those opened: Open cannot copy it and says so, as the save does.",
         {}},
        {{"ntfs-record-zero-lost", "ntfs-mft-frag-record-zero-lost"},
         {Road::DeepTree},
         {{DiffKind::OtherOutcome, "/$MFT"}},
         "Record 0 is overwritten in the $MFT and in $MFTMirr: the Deep Search lists $MFT by the root folder's "
         "index entry and reports it as failed, having no record to read it by; the Basic Search lists files by "
         "their records only.",
         {}},
        {{"ntfs-reformatted"},
         kBasicRoads,
         {{DiffKind::ManifestMissing, "/Daten/*"},
          {DiffKind::ManifestMissing, "/Fill/*"},
          {DiffKind::ManifestMissing, "/Frag/*"},
          {DiffKind::ManifestMissing, "/Gruppe/*"},
          {DiffKind::ManifestMissing, "/Liste/*"}},
         "The volume was formatted again: the Basic Search reads the new $MFT, whose 27 records are the new "
         "volume's own files; the old files' records lie beyond it.",
         {}},
        {{"ntfs-reformatted"},
         {Road::DeepTree},
         {{DiffKind::OnlyInRoad, "/Daten/*"},
          {DiffKind::OnlyInRoad, "/Fill/*"},
          {DiffKind::OnlyInRoad, "/Frag/*"},
          {DiffKind::OnlyInRoad, "/Gruppe/*"},
          {DiffKind::OnlyInRoad, "/Liste/*"},
          {DiffKind::OnlyInRoad, "/Platz.bin"}},
         "The volume was formatted again: the Deep Search's sweep finds the old files' records beyond the new "
         "$MFT, which the Basic Search does not read.",
         {}},
        {{"ntfs-foreign-names"},
         kEveryScanRoad,
         {{DiffKind::ManifestMissing, "/Fotos/a:b?.jpg"}, {DiffKind::ManifestMissing, "/Dots./d.txt"}},
         "Names written from Linux: the scan takes the characters Windows keeps out of names out of NTFS file "
         "names (a:b?.jpg is saved as ab.jpg); /Dots. and /Dots are one name to a FAT or exFAT destination, so the "
         "save keeps them apart and the folder listed second takes the suffix (/Dots._zq_0/d.txt).",
         {}},
        {{"ntfs-ext-torn"},
         kEveryScanRoad,
         {{DiffKind::ManifestWrong, "/Frag/frag.bin"}},
         "The first sector of frag.bin's extension record is torn and names a run 16 clusters away: no road can "
         "give the file back byte for byte, and every road reports it as incomplete.",
         {}},
        {{"volume-in-file"},
         {Road::DeepTree},
         {{DiffKind::OnlyInRoad, "/Fotos/*"}, {DiffKind::OnlyInRoad, "/DIR*"}},
         "/Ablage/Karte.img is the image of another FAT16 volume: the Deep Search's sweep finds its boot sector "
         "and its folders (/Fotos, /Fotos/Viele by its later clusters, and the later clusters of the deleted "
         "/Fotos/Alt, whose first cluster is gone, as lost folders) and lists them beside the volume's own; the "
         "Basic Search reads the volume's own folders only.",
         {}},
        {{"volume-gap-headless-p2"},
         kEveryScanRoad,
         {{DiffKind::ManifestMissing, "/Dokumente/Viele/Datei Nummer 0[1-8] mit langem Namen.txt"}},
         "The first cluster of /Dokumente/Viele was zeroed: the entries of its first files, and the long name of "
         "file 08, which runs on into the second cluster, are gone; file 08 is saved under its short name.",
         {}},
        {{"disk-headless-p1"},
         kEveryScanRoad,
         {{DiffKind::ManifestMissing, "/Akten/Viele/Datei Nummer 0[1-4] *"}},
         "The first cluster of /Akten/Viele (one sector) was zeroed: the entries of its first three files, and the "
         "first long-name slots of file 04, which runs on into the second cluster, are gone; file 04 is saved under "
         "what its second cluster holds of its name.",
         {}},
        {{"disk-headless-p2"},
         kEveryScanRoad,
         {{DiffKind::ManifestMissing, "/Akten/Viele/Datei Nummer 0[1-8] *"}},
         "The first cluster of /Akten/Viele (two sectors) was zeroed: the entries of its first seven files, and the "
         "first long-name slots of file 08, which runs on into the second cluster, are gone; file 08 is saved under "
         "what its second cluster holds of its name.",
         {}},
        {{"disk-headless-p1", "disk-headless-p2"},
         kBasicRoads,
         {{DiffKind::ManifestMissing, "/Alt/*"}},
         "The deleted /Alt lost its first cluster and its chain was freed: the Basic Search reaches a folder through "
         "its first cluster only; the Deep Search's sweep finds its later clusters.",
         {}},
        {{"disk-headless-p1", "disk-headless-p2"},
         {Road::DeepTree},
         {{DiffKind::OnlyInRoad, "/DIR*/*"}},
         "The Deep Search shows each later cluster of the deleted /Alt, found without its chain and its first "
         "cluster, as a lost folder DIR<n> at the root; the Basic Search does not find them.",
         {}},
        {{"disk-headless-p1"},
         {Road::DeepTree, Road::DeepList, Road::DeepTreeLog, Road::DeepListLog},
         {{DiffKind::ManifestMissing, "/Alt/Notiz Nummer 0[1-4] *"},
          {DiffKind::ManifestMissing, "/Alt/Notiz Nummer 08 *"},
          {DiffKind::ManifestMissing, "/Alt/Notiz Nummer 1[26] *"},
          {DiffKind::ManifestMissing, "/Alt/Notiz Nummer 2[048] *"},
          {DiffKind::ManifestMissing, "/Alt/Notiz Nummer 3[26] *"}},
         "The first cluster of the deleted /Alt (one sector) was zeroed: the entries of its first three files and "
         "the first long-name slots of file 04 are gone. Its later clusters are lost folders of their own: a file "
         "whose long name began in another cluster (files 08 to 36, every fourth) is saved under what its own cluster "
         "holds of it.",
         {}},
        {{"disk-headless-p2"},
         {Road::DeepTree, Road::DeepList, Road::DeepTreeLog, Road::DeepListLog},
         {{DiffKind::ManifestMissing, "/Alt/Notiz Nummer 0[1-8] *"},
          {DiffKind::ManifestMissing, "/Alt/Notiz Nummer 16 *"},
          {DiffKind::ManifestMissing, "/Alt/Notiz Nummer 24 *"},
          {DiffKind::ManifestMissing, "/Alt/Notiz Nummer 32 *"}},
         "The first cluster of the deleted /Alt (two sectors) was zeroed: the entries of its first seven files and "
         "the first long-name slots of file 08 are gone. Its later clusters are lost folders of their own: a file "
         "whose long name began in another cluster (files 16, 24 and 32) is saved under what its own cluster holds of "
         "it.",
         {}},
        {{"exfat-deleted-folder"},
         kBasicRoads,
         {{DiffKind::ManifestMissing, "/Sammlung/Notiz Nummer 02[5-9] *"},
          {DiffKind::ManifestMissing, "/Sammlung/Notiz Nummer 0[3-8][0-9] *"}},
         "/Sammlung was deleted and its chain cleared; its later clusters lie apart from its first: the Basic "
         "Search reads the folder's first cluster only, the Deep Search's sweep finds the others.",
         {}},
        {{"exfat-deleted-folder"},
         {Road::DeepTree},
         {{DiffKind::OnlyInRoad, "/Sammlung/Notiz Nummer 025 mit einem langen Namen.txt"},
          {DiffKind::MissingFromRoad, "/Sammlung/Notiz Nummer 02"}},
         "The entry set of file 025 runs from the first cluster of the deleted /Sammlung into its second, which "
         "lies elsewhere: the Basic Search reads the first cluster only and saves the file's bytes under the "
         "part of the name it holds; the Deep Search joins the set with its rest.",
         {}},
        {{"exfat-deleted-folder"},
         {Road::DeepTree},
         {{DiffKind::OnlyInRoad, "/KZU_Miscellaneous/DIR_*/*"}},
         "The Deep Search shows each later cluster of the deleted /Sammlung, found without its chain, as a lost "
         "folder; the Basic Search does not read them.",
         {}},
        {{"fat16-fats-zeroed", "fat32-fats-zeroed"},
         kEveryScanRoad,
         {{DiffKind::ManifestWrong, "/Frag/fragmented-file.bin"}},
         "Both FATs are zeroed: the fragmented file's chain is gone, so its data are read as consecutive "
         "clusters from its first one; every road reports it as incomplete.",
         {}},
        {{"fat16-nested-fats-zeroed", "fat32-nested-fats-zeroed"},
         kEveryScanRoad,
         {{DiffKind::ManifestMissing, "/Kundenakten/Kundenakte Nummer *"}},
         "Both FATs are wiped, and the later clusters of /Kundenakten lie apart from its first: with the chain "
         "gone, no road finds their files in /Kundenakten (the Basic Search does not find them at all, the Deep "
         "Search finds them in lost folders).",
         {}},
        {{"fat16-nested-fats-zeroed", "fat32-nested-fats-zeroed"},
         {Road::DeepTree},
         {{DiffKind::OnlyInRoad, "/DIR*/*"}},
         "The Deep Search shows each later cluster of /Kundenakten, found without its chain, as a lost folder "
         "DIR<n> at the root (a file whose long name began in the cluster before under its short name); the "
         "Basic Search knows a folder by its first cluster and leaves such clusters out.",
         {}},
        {{"fat16-nested-folder-cluster-zeroed"},
         kEveryScanRoad,
         {{DiffKind::ManifestMissing, "/Kundenakten/Kundenakte Nummer 00[1-9] *"},
          {DiffKind::ManifestMissing, "/Kundenakten/Kundenakte Nummer 01[0-3] *"}},
         "The first cluster of /Kundenakten is zeroed: the entries of its first 13 files are gone.",
         {}},
        {{"fat32-nested-folder-cluster-zeroed"},
         kEveryScanRoad,
         {{DiffKind::ManifestMissing, "/Kundenakten/Kundenakte Nummer 00[1-6] *"}},
         "The first cluster of /Kundenakten is zeroed: the entries of its first 6 files are gone.",
         {}},
        {{"fat16-nested-subfolder-cluster-zeroed"},
         kEveryScanRoad,
         {{DiffKind::ManifestMissing, "/Kundenakten/Unterlagen des Jahres 2023/Beleg 0[1-9] *"},
          {DiffKind::ManifestMissing, "/Kundenakten/Unterlagen des Jahres 2023/Beleg 1[0-6] *"}},
         "The first cluster of the sub-folder is zeroed: the entries of its first 16 files are gone.",
         {}},
        {{"fat32-nested-subfolder-cluster-zeroed"},
         kEveryScanRoad,
         {{DiffKind::ManifestMissing, "/Kundenakten/Unterlagen des Jahres 2023/Beleg 0[1-8] *"}},
         "The first cluster of the sub-folder is zeroed: the entries of its first 8 files are gone.",
         {}},
    });
    return table;
}

}  // namespace torvane::road_suite
