#include "fsrecovery/fat/fat_directory.h"

#include "base/text_encoding.h"
#include "disk/sector_reader.h"
#include "fsrecovery/fat/fat_volume.h"
#include "fsrecovery/store/name_rules.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace torvane {
namespace {

// Offsets of the 13 UTF-16 units inside a long-name slot.
constexpr unsigned kSlotUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr unsigned kMaxLongNameUnits = 255;

// True when the 8.3 extension `shortExt` is the long extension `longExt` as
// an 8.3 name keeps it: cut to three characters, case ignored (".DOC" of
// ".docx", ".JSO" of ".json"). Both include their dot.
bool IsShortFormOfExtension(const std::string& shortExt, const std::string& longExt)
{
    return AsciiLower(shortExt) == AsciiLower(longExt.substr(0, 4));
}

}  // namespace

SectorFetch DeviceOrderPrevious(Device& device)
{
    return [&device](std::uint64_t sector, std::uint8_t* out, std::uint64_t& previous) {
        if (sector <= 1)
            return 0;
        previous = sector - 1;
        return ReadSectorsFrom(device, 1, previous, out) ? 1 : -1;
    };
}

void LastDirectorySector::Set(std::uint64_t sector, const std::uint8_t* bytes)
{
    known = true;
    number = sector;
    read = bytes != nullptr;
    if (bytes)
        std::memcpy(data, bytes, sizeof data);
}

int LastDirectorySector::Take(std::uint64_t sector, std::uint8_t* out512) const
{
    if (!known || number != sector)
        return 0;
    if (!read)
        return -1;
    std::memcpy(out512, data, sizeof data);
    return 1;
}

namespace {

// The sector `previous` from the walk's memory, else from the device.
int FetchSector(Device& device, std::uint64_t previous, std::uint8_t* out, const LastDirectorySector* last)
{
    if (last)
        if (const int held = last->Take(previous, out); held != 0)
            return held;
    return ReadSectorsFrom(device, 1, previous, out) ? 1 : -1;
}

}  // namespace

SectorFetch ChainOrderPrevious(Device& device, const FatVolume& volume, std::vector<std::uint32_t> chain,
                               const LastDirectorySector* last)
{
    // `at`: where in the chain the last cluster start was found; a walk goes
    // along the chain, so the next one is looked for from there on (a chain
    // holds each cluster once).
    return [&device, volume, chain = std::move(chain), last,
            at = std::size_t{0}](std::uint64_t sector, std::uint8_t* out, std::uint64_t& previous) mutable {
        const std::uint32_t spc = volume.sectorsPerCluster;
        if (spc == 0 || sector < volume.cluster0Start)
            return 0;
        std::uint64_t rel = sector - volume.cluster0Start;
        if (rel % spc != 0) {
            previous = sector - 1;
        } else {
            std::uint64_t cluster = rel / spc;
            std::size_t k = at < chain.size() && chain[at] == cluster ? at : chain.size();
            for (std::size_t n = 0; k == chain.size() && n < chain.size(); ++n) {
                const std::size_t c = (at + 1 + n) % chain.size();
                if (chain[c] == cluster)
                    k = c;
            }
            if (k == 0 || k >= chain.size())
                return 0;
            at = k;
            previous = volume.ClusterSector(chain[k - 1]) + spc - 1;
        }
        return FetchSector(device, previous, out, last);
    };
}

SectorFetch FixedRootPrevious(Device& device, std::uint64_t rootStart, const LastDirectorySector* last)
{
    return [&device, rootStart, last](std::uint64_t sector, std::uint8_t* out, std::uint64_t& previous) {
        if (sector <= rootStart)
            return 0;
        previous = sector - 1;
        return FetchSector(device, previous, out, last);
    };
}

namespace {

// What GatherLongName found out about the run of long-name slots.
struct LongNameRun {
    int checksum = -1;           // byte 13 of the slot next to the short entry
    bool sameChecksum = true;    // every slot carries that checksum
    // The run is whole: a live run's slots count up from 1 next to the short
    // entry and end with the slot marked last (+ 0x40); a deleted run (its
    // order bytes are overwritten by the deletion mark) holds the name's end
    // (a 0x0000 unit) in its furthest slot, or is not preceded by an empty
    // entry. A run that stops at an empty entry (first byte 0), where damage
    // zeroed a sector or cluster of the directory, lost its first part.
    bool complete = true;
};

// Gathers the long name in front of the short entry at `offset`.
std::string GatherLongName(const std::uint8_t* sector, unsigned offset, std::uint64_t sectorNumber,
                           const SectorFetch& previous, LongNameRun& run)
{
    run = LongNameRun{};
    std::uint8_t buf[512];
    std::memcpy(buf, sector, sizeof buf);
    std::u16string units;
    unsigned taken = 0;
    bool ended = false;
    bool lastMarked = false;
    bool anyLive = false;
    unsigned k = 1;
    long pos = static_cast<long>(offset);
    std::uint64_t current = sectorNumber;
    for (;;) {
        if (taken > kMaxLongNameUnits)
            break;
        pos -= static_cast<long>(kFatEntrySize);
        if (pos < 0) {
            // The run continues at the end of the sector in front.
            if (!previous)
                break;
            std::uint64_t before = 0;
            int got = previous(current, buf, before);
            if (got == 0)
                break;
            if (got < 0)
                return {};          // part of the name is unreadable: use the 8.3 name
            current = before;
            pos = 512 - static_cast<long>(kFatEntrySize);
        }
        const std::uint8_t* slot = buf + pos;
        if (slot[11] != 0x0F) {
            // An empty entry in front of the slots: nothing but damage puts
            // one there (entries follow no end entry).
            if (slot[0] == 0 && k > 1 && !ended)
                run.complete = false;
            break;
        }
        if (run.checksum < 0)
            run.checksum = slot[13];
        else if (slot[13] != run.checksum)
            run.sameChecksum = false;
        if (slot[0] != 0xE5) {
            anyLive = true;
            if ((slot[0] & 0x3F) != k)
                run.complete = false;   // a slot out of its place: not this entry's run
        }
        for (unsigned off : kSlotUnitOffsets) {
            ++taken;
            char16_t u = static_cast<char16_t>(FatEntryBytes(slot).U16(off));
            if (ended)
                continue;
            if (u == 0) {
                ended = true;
                continue;
            }
            units.push_back(u);
        }
        if (slot[0] == 0x40 + k) {
            lastMarked = true;
            break;
        }
        if (!run.complete)
            break;
        ++k;
    }
    if (anyLive && !lastMarked && k > 1)
        run.complete = false;
    return Utf16ToUtf8(units);
}

// The checksum each long-name slot carries of its short entry's 11 name bytes
// as stored: rotate the sum right by one bit, add the next byte.
std::uint8_t ShortNameChecksum(const std::uint8_t* entry)
{
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
    return sum;
}

// A deleted entry lost its first name byte to the deletion mark, and with it
// the checksum its long-name slots carry. The byte that gives that checksum
// must be the one an 8.3 name takes from the long name: its first character
// (leading dots and spaces skipped) in upper case, "_" for one an 8.3 name
// cannot hold, a code-page byte or a letter for a character beyond ASCII.
bool DeletedRunFitsEntry(const std::uint8_t* entry, int checksum, const std::string& longName)
{
    if (checksum < 0)
        return false;
    std::uint8_t name[11];
    std::memcpy(name, entry, sizeof name);
    int first = -1;
    for (int b = 0; b < 256 && first < 0; ++b) {
        name[0] = static_cast<std::uint8_t>(b);
        if (ShortNameChecksum(name) == checksum)
            first = b;
    }
    std::size_t at = 0;
    while (at < longName.size() && (longName[at] == '.' || longName[at] == ' '))
        ++at;
    if (first < 0 || at >= longName.size())
        return false;
    if (first == '_')
        return true;
    const auto c = static_cast<unsigned char>(longName[at]);
    // Beyond ASCII: a code-page byte (0x05 stands for 0xE5), or a letter
    // some systems put for an accented one.
    if (c >= 0x80)
        return first >= 0x80 || first == 0x05 || (first >= 'A' && first <= 'Z');
    return first == (c >= 'a' && c <= 'z' ? c - 32 : c);
}

// The 11 bytes of the 8.3 name a long name gives, before any numeric tail:
// upper case, spaces and leading dots dropped, the base up to the last dot
// (its dots dropped) and the extension after it, each space-padded; "_" for
// a character an 8.3 name cannot hold; -1 for one beyond ASCII (the code
// page's byte, or whatever the writing system put).
std::array<int, 11> ShortNameBasis(const std::string& longName)
{
    std::vector<int> chars;  // the name's characters, spaces and leading dots dropped
    for (std::size_t i = 0; i < longName.size();) {
        const auto c = static_cast<unsigned char>(longName[i]);
        std::size_t length = 1;
        if (c >= 0x80)
            length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        i += length;
        if (c == ' ' || (c == '.' && chars.empty()))
            continue;
        if (c >= 0x80)
            chars.push_back(-1);
        else if (c >= 'a' && c <= 'z')
            chars.push_back(c - 32);
        else if (std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr || c < 0x20)
            chars.push_back('_');
        else
            chars.push_back(c);
    }
    std::size_t dot = chars.size();
    for (std::size_t i = chars.size(); i-- > 0;)
        if (chars[i] == '.') {
            dot = i;
            break;
        }
    std::array<int, 11> basis;
    basis.fill(' ');
    int at = 0;
    for (std::size_t i = 0; i < dot && at < 8; ++i)
        if (chars[i] != '.')
            basis[at++] = chars[i];
    at = 8;
    for (std::size_t i = dot + 1; i < chars.size() && at < 11; ++i)
        basis[at++] = chars[i];
    return basis;
}

// Whether an 8.3 byte may stand for a character of the basis.
bool ByteStandsFor(int basis, std::uint8_t b)
{
    if (basis >= 0)
        return b == basis;
    return b >= 0x80 || b == 0x05 || b == '_' || (b >= 'A' && b <= 'Z');
}

// A live entry in a folder reached from the root whose long-name run is
// whole but whose 8.3 name no longer gives the checksum the run carries: one
// byte of the name damaged (a bit error, a faulty driver), the user's long
// name still in front of it. The run is the entry's where one byte of the
// 8.3 name, read as the character the long name gives there, gives the
// checksum (or is a numeric tail's "~" or digit), and the name then keeps
// what every 8.3 form of the long name keeps: its first two characters and
// its extension (a numeric tail or a hashed form changes only the rest). A run left by another entry (a rename
// by a program that knows no long names) fails that.
bool DamagedEntryFitsRun(const std::uint8_t* entry, int checksum, const std::string& longName)
{
    if (checksum < 0 || longName.empty())
        return false;
    const std::array<int, 11> basis = ShortNameBasis(longName);
    for (int i = 0; i < 11; ++i) {
        std::uint8_t name[11];
        std::memcpy(name, entry, sizeof name);
        int fits = -1;
        for (int b = 0; b < 256 && fits < 0; ++b) {
            name[i] = static_cast<std::uint8_t>(b);
            if (ShortNameChecksum(name) == checksum)
                fits = b;
        }
        if (fits < 0)
            continue;
        // In the base, a numeric tail: "~" before a digit, a digit behind a "~".
        const bool tail =
            i >= 1 && i < 8 &&
            ((fits == '~' && i < 7 && name[i + 1] >= '0' && name[i + 1] <= '9') ||
             (fits >= '0' && fits <= '9' && std::memchr(name, '~', static_cast<std::size_t>(i)) != nullptr));
        if (!tail && !ByteStandsFor(basis[i], static_cast<std::uint8_t>(fits)))
            continue;
        bool kept = true;
        for (int k : {0, 1, 8, 9, 10})
            kept = kept && ByteStandsFor(basis[k], name[k]);
        if (kept)
            return true;
    }
    return false;
}

bool IsTakenAttribute(std::uint8_t attr, const FatEntryRules& rules)
{
    if (attr & 0xC0)
        return false;                       // no FAT driver sets these bits
    const bool directory = (attr & 0x10) != 0;
    if ((attr & 0x08) && !directory)
        return false;                       // a long-name slot (0x0F) or the volume label
    if (rules.filesOnly && directory)
        return false;
    if (rules.mode == FatEntryMode::Directory)
        return directory;
    return true;
}

}  // namespace

bool FatEntriesFollowEnd(Device& device, const std::uint8_t* sector, int index, std::uint64_t sectorNumber,
                         std::uint64_t lastSector)
{
    for (int i = std::max(index + 1, 0); i < kFatEntriesPerSector; ++i)
        if (sector[static_cast<std::size_t>(i) * kFatEntrySize] != 0)
            return true;
    std::uint8_t data[512];
    for (std::uint64_t s = sectorNumber + 1, n = 0; s <= lastSector && n < kMaxFatHoleLookSectors; ++s, ++n) {
        if (!ReadSectorsFrom(device, 1, s, data))
            continue;
        for (int i = 0; i < kFatEntriesPerSector; ++i)
            if (data[static_cast<std::size_t>(i) * kFatEntrySize] != 0)
                return true;
    }
    return false;
}

std::string ParseFatDirEntry(const std::uint8_t* sector, int index, std::uint64_t sectorNumber,
                             const FatEntryRules& rules, const SectorFetch& previous, FatEntryResult& result)
{
    result.name.clear();
    if (index < 0 || index >= kFatEntriesPerSector)
        return {};
    const std::uint8_t* e = sector + static_cast<std::size_t>(index) * kFatEntrySize;
    if (e[0] == 0x00) {
        result.endOfDirectory = true;
        return {};
    }
    if (e[0] == '.' && e[3] == ' ')
        return {};
    const std::uint8_t attr = e[11];
    if (!IsTakenAttribute(attr, rules))
        return {};
    const bool mayKeepDamaged = rules.keepDamaged && !rules.strictNames;
    result.sizePastEnd = false;
    result.nameRepaired = false;
    if (rules.mode == FatEntryMode::File && FatEntryBytes(e).U32(28) > rules.endByte) {
        // A live file's chain still tells its data; a deleted file has none.
        if (!mayKeepDamaged || e[0] == 0xE5 || (attr & 0x10) != 0)
            return {};
        result.sizePastEnd = true;
    }

    // NAME.EXT from the raw bytes: spaces dropped, a dot only when the
    // extension's first byte is not a space.
    // Byte 12 bits 0x08 and 0x10 mark a base name and an extension that were
    // written in lower case without long-name slots; the display name follows
    // them, as every FAT driver does (the 8.3 name itself stays upper case).
    auto caseByte = [](std::uint8_t c, bool lower) {
        return static_cast<char>(lower && c >= 'A' && c <= 'Z' ? c + 32 : c);
    };
    const bool lowerBase = (e[12] & 0x08) != 0;
    const bool lowerExt = (e[12] & 0x10) != 0;
    std::string raw, cased;
    for (int i = 0; i < 8; ++i)
        if (e[i] != ' ') {
            raw.push_back(static_cast<char>(e[i]));
            cased.push_back(caseByte(e[i], lowerBase && !(i == 0 && e[i] == 0xE5)));
        }
    if (e[8] != ' ') {
        raw.push_back('.');
        cased.push_back('.');
    }
    for (int i = 8; i < 11; ++i)
        if (e[i] != ' ') {
            raw.push_back(static_cast<char>(e[i]));
            cased.push_back(caseByte(e[i], lowerExt));
        }
    result.deleted = false;
    if (!raw.empty() && static_cast<unsigned char>(raw[0]) == 0xE5) {
        result.deleted = true;
        raw[0] = '_';
        cased[0] = '_';
    } else if (!raw.empty() && raw[0] == 0x05) {
        // A name whose first byte really is 0xE5 (a code-page letter) stores
        // 0x05 there, so that it does not read as deleted.
        raw[0] = cased[0] = static_cast<char>(0xE5);
    }
    std::string shortName = Windows1252ToUtf8(raw);
    if (!IsPlausibleShortName(shortName, false)) {
        if (!mayKeepDamaged)
            return {};
        shortName = RepairedShortName(shortName);
        result.nameRepaired = true;
    }
    if (!IsValidFatDateTime(FatEntryBytes(e).U16(24), FatEntryBytes(e).U16(22)))
        return {};
    if ((result.nameRepaired || result.sizePastEnd) && rules.lastCluster != 0) {
        // The entry is kept for one damaged field only where its cluster
        // field is sound.
        const std::uint32_t cluster = FatEntryFirstCluster(e);
        const bool empty = FatEntryBytes(e).U32(28) == 0 && (attr & 0x10) == 0;
        if (!(cluster == 0 && empty) && (cluster < 2 || cluster > rules.lastCluster))
            return {};
    }

    const unsigned offset = static_cast<unsigned>(index) * kFatEntrySize;
    LongNameRun run;
    std::string longName = GatherLongName(sector, offset, sectorNumber, previous, run);
    const bool checksumMatches = run.sameChecksum && run.checksum == ShortNameChecksum(e);
    if (rules.strictNames && !(checksumMatches && !longName.empty()) && !IsPlausibleShortName(shortName, true))
        return {};
    result.shortName = shortName;
    // A long name is the entry's only when its run is whole and its slots
    // carry the checksum of this 8.3 name: slots cut by a zeroed sector or
    // cluster, or left by another entry, give way to the 8.3 name.
    // In a folder reached from the root, a live entry with one damaged
    // name byte keeps the long name that fits it.
    const bool fitsDamaged = !result.deleted && mayKeepDamaged && run.complete && run.sameChecksum &&
                             !checksumMatches && DamagedEntryFitsRun(e, run.checksum, longName);
    if (!longName.empty() &&
        !(run.complete && (result.deleted ? run.sameChecksum && DeletedRunFitsEntry(e, run.checksum, longName)
                                          : checksumMatches || fitsDamaged)))
        longName.clear();

    if (longName.empty()) {
        result.name = Windows1252ToUtf8(cased);
        if (result.nameRepaired)
            result.name = RepairedShortName(result.name);
        return result.name;
    }
    std::string eL = TrimWhite(FindNameExtension(longName));
    std::string eS = TrimWhite(FindNameExtension(shortName));
    // (A damaged 8.3 extension tells nothing against the long name's.)
    if (!fitsDamaged && !eS.empty() && !eL.empty() && !IsShortFormOfExtension(eS, eL)) {
        // The extensions really differ: the 8.3 one replaces the long
        // name's final extension (and nothing earlier in the name).
        const std::size_t at = longName.rfind(eL);
        if (at != std::string::npos)
            longName.replace(at, eL.size(), AsciiLower(eS));
    }
    if (eL.empty())
        longName += eS;
    result.name = longName;
    return result.name;
}

}  // namespace torvane
