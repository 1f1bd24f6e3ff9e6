/*
 * Reads $FILE_NAME values out of an MFT record and turns their names into the form the file lists
 * use. ForEachNtfsFileName walks the record's attributes with NtfsAttributeCursor. It hands each
 * unnamed, resident value that ParseNtfsFileNameValue accepts to a callback: GetNtfsFileName stops
 * at the first one of the asked namespace, and FindNtfsFileName keeps the best-ranked one.
 * CleanNtfsFileName first checks against a byte table whether anything needs changing, so a clean
 * name comes back as it is. SectorsPerClusterFromMftMirr derives a sectors-per-cluster value from
 * the $MFTMirr data size.
 */
#include "fsrecovery/ntfs/ntfs_file_name.h"

#include "base/text_encoding.h"
#include "fsrecovery/ntfs/ntfs_record.h"

#include <array>
#include <string_view>

namespace torvane {
namespace {

bool IsValidSectorsPerCluster(std::uint32_t n)
{
    // A power of two from 1 to 128. n & (n - 1) clears the lowest set bit, so it is zero only when
    // exactly one bit is set: 8 & 7 = 0, but 12 & 11 = 8.
    return n >= 1 && n <= 128 && (n & (n - 1)) == 0;
}

// Calls visit(name) for each readable unnamed, resident $FILE_NAME value of
// the record, in record order, until visit returns false.
template <class Visit>
void ForEachNtfsFileName(NtfsBytes record, Visit visit)
{
    NtfsAttributeCursor cursor(record);
    NtfsAttribute attr;
    while (cursor.Next(attr)) {
        if (attr.type != kNtfsAttrFileName || attr.IsNamed() || attr.nonResident)
            continue;
        NtfsFileName fn;
        // A value too short for its fixed part or its name is skipped rather than ending the walk,
        // so a later $FILE_NAME of the record can still serve.
        if (!ParseNtfsFileNameValue(attr.Value(record), fn))
            continue;
        if (!visit(fn))
            return;
    }
}

}  // namespace

bool ParseNtfsFileNameValue(NtfsBytes value, NtfsFileName& out)
{
    if (!value.Has(0, kNtfsFileNameFixedSize))
        return false;
    // The length byte counts UTF-16 units, so the name takes twice as many bytes. An empty view
    // for a nonzero length is taken as a name running past the value, while a zero length is
    // accepted and gives an empty name.
    const std::uint32_t units = value.U8(64);
    NtfsBytes name = value.Sub(kNtfsFileNameFixedSize, 2u * units);
    if (units != 0 && name.size() == 0)
        return false;
    out.parentReference = value.U64(0);
    out.creationTime = value.U64(8);
    out.modificationTime = value.U64(16);
    out.mftChangeTime = value.U64(24);
    out.accessTime = value.U64(32);
    out.allocatedSize = value.U64(40);
    out.dataSize = value.U64(48);
    out.fileAttributes = value.U32(56);
    out.nameSpace = value.U8(65);
    out.name = units ? Utf16LeToUtf8(name.data(), units) : std::string();
    return true;
}

std::optional<NtfsFileName> GetNtfsFileName(NtfsBytes record, std::uint8_t nameSpace)
{
    std::optional<NtfsFileName> found;
    // Returning true keeps the walk going. The first match ends it, so later values of the same
    // namespace are never looked at.
    ForEachNtfsFileName(record, [&](NtfsFileName& fn) {
        if (fn.nameSpace != nameSpace)
            return true;
        found = std::move(fn);
        return false;
    });
    return found;
}

std::optional<NtfsFileName> FindNtfsFileName(NtfsBytes record)
{
    std::optional<NtfsFileName> best;
    // Starting at 4, the rank NtfsNamespaceRank gives unknown namespaces, means a value with an
    // unknown namespace byte is never chosen. For example, DOS (rank 2) and then Win32 (rank 0)
    // keeps the Win32 one and stops there.
    int bestRank = 4;
    ForEachNtfsFileName(record, [&](NtfsFileName& fn) {
        const int rank = NtfsNamespaceRank(fn.nameSpace);
        if (rank < bestRank) {
            bestRank = rank;
            best = std::move(fn);
        }
        // Only a Win32 name (rank 0) ends the walk early, since no later value can outrank it.
        return bestRank != 0;
    });
    return best;
}

namespace {

// True when CleanNtfsFileName would give `name` back unchanged.
// The bytes CleanNtfsFileName changes or drops: control characters and
// " \ / ? * < > | :.
constexpr std::array<bool, 256> kUncleanByte = [] {
    // Marks bytes 0x00 to 0x1F, 0x7F and the nine reserved punctuation characters. Bytes 0x80 and
    // above stay unmarked, so the UTF-8 bytes of non-ASCII names pass unchanged.
    std::array<bool, 256> t{};
    for (unsigned c = 0; c < 0x20; ++c)
        t[c] = true;
    t[0x7F] = true;
    for (unsigned char c : std::string_view("\"\\/?*<>|:"))
        t[c] = true;
    return t;
}();

bool IsCleanNtfsFileName(const std::string& name)
{
    // An empty name counts as unclean and takes the slow path, which also returns empty; a space
    // at either end needs trimming.
    if (name.empty() || name.front() == ' ' || name.back() == ' ')
        return false;
    for (char c : name)
        if (kUncleanByte[static_cast<unsigned char>(c)])
            return false;
    return true;
}

}  // namespace

std::string CleanNtfsFileName(std::string&& name)
{
    // On the fast path the caller's string is moved out with no copy; otherwise the copying
    // overload builds a new string.
    if (IsCleanNtfsFileName(name))
        return std::move(name);
    return CleanNtfsFileName(static_cast<const std::string&>(name));
}

std::string CleanNtfsFileName(const std::string& name)
{
    if (IsCleanNtfsFileName(name))
        return name;
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': case '\\': case '/': case '?': case '*': case '<': case '>': case '|': case ':':
            continue;
        default:
            break;
        }
        // Control bytes become spaces rather than vanishing: "a\tb" gives "a b", while "a:b" gives
        // "ab".
        out.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
    }
    const std::size_t first = out.find_first_not_of(' ');
    // A name made only of spaces, control bytes or removed characters leaves nothing, and the
    // result is empty; the sweep then lists such a file under NtfsUnnamedFileName.
    if (first == std::string::npos)
        return {};
    const std::size_t last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

std::optional<std::uint32_t> SectorsPerClusterFromMftMirr(std::uint64_t mirrorDataSize,
                                                          std::uint32_t currentSectorsPerCluster)
{
    // A mirror under 4096 bytes proves nothing. For example, a 65536-byte mirror gives n = 128,
    // which with a current value of 8 is returned as the new value.
    if (mirrorDataSize < 4096)
        return std::nullopt;
    std::uint64_t n = mirrorDataSize / 512;
    if (n == 244)  // the boot sector's code for 4096, kept as the older readers took it
        n = 4096;
    // A value equal to the current one gives empty rather than the same number, since nothing
    // would change.
    if (n == 0 || n == currentSectorsPerCluster || n > 0xFFFFFFFFull)
        return std::nullopt;
    const std::uint32_t candidate = static_cast<std::uint32_t>(n);
    // An invalid current value, such as 0 or 3, is replaced by any valid candidate, 8 included; a
    // valid current value can only be raised.
    if (!IsValidSectorsPerCluster(currentSectorsPerCluster))
        return IsValidSectorsPerCluster(candidate) ? std::optional<std::uint32_t>(candidate) : std::nullopt;
    // A valid value only gives way to a larger cluster that the mirror proves.
    if (IsValidSectorsPerCluster(candidate) && candidate > 8 && candidate > currentSectorsPerCluster)
        return candidate;
    return std::nullopt;
}

}  // namespace torvane
