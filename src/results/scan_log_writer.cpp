// The scan-log writer: sections in file order, and the replace-by-rename of
// the file on disk.
#include "results/scan_log_writer.h"

#include "base/text_encoding.h"
#include "base/text_routines.h"
#include "results/scan_log_archive.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace torvane {
namespace {


// The rewritten kind is what ScanLogDocumentProblem checks against the source form as well, so the
// check and the written header see the same kind.
std::string KindForWriting(const std::string& kind)
{
    if (ContainsText(kind, kScanLogMagicStem) || ContainsText(kind, kScanLogOldestStem)) return "Hard Disk";
    return kind;
}

// A line text that reads back as one line of the right depth.
std::u16string LineUnits(std::string_view text, bool laterItem, std::size_t depth)
{
    std::u16string units = Utf8ToUtf16(text);
    for (char16_t& u : units)
        if (u == u'\r' || u == u'\n' || u == u'\t') u = u' ';
    // Every later line is written with at least one tab at depth > 0, so only a depth-0 text can
    // be read as the end-marker line. The first item is exempt because its record always follows
    // it and readers do not skip it.
    if (laterItem && (units.empty() || (depth == 0 && units == kScanLogEndMarker))) return std::u16string(1, u'?');
    return units;
}

// Twelve fields in the fixed layout order. WriteDocument writes them twice, once from the geometry
// and once from the descriptor's copy, so both must keep this order.
void WriteGeometry(ScanLogArchiveWriter& w, const ScanLogGeometry& g)
{
    w.U32(g.sectorsPerFat);
    w.U32(g.sectorsPerCluster);
    w.U32(g.rootSectors);
    w.U32(g.rootStart);
    w.U32(g.reservedSectors);
    w.U64(g.cluster0Start);
    w.U32(g.firstFatStart);
    w.U32(g.secondFatStart);
    w.U64(g.mftStart);
    w.U64(g.mftMirrStart);
    w.U32(g.fileRecordSectors);
    w.U32(g.indexRecordSectors);
}

void WriteRecord(ScanLogArchiveWriter& w, const ScanLogFolderRecord& r, bool deep)
{
    w.Text(r.name);
    w.U32(r.ownId);
    w.U32(r.parentId);
    w.U64(r.date);
    w.U64(r.time);
    w.U32(r.deleted);
    // The file-system key exists only in Deep logs; readers decide from the mode whether to expect
    // it, so IsDeepScanLog and the header mode must agree.
    if (deep) w.U64(r.fsKey);
    w.U64(r.fileCount);
}

void WriteTree(ScanLogArchiveWriter& w, const ScanLogDocument& doc)
{
    const bool deep = IsDeepScanLog(doc);
    const std::size_t later = doc.tree.empty() ? 0 : doc.tree.size() - 1;
    // With five tree items and folderCount 0, the count written is 4. A non-zero folderCount is
    // written as it stands, and an empty tree writes folderCount unchanged.
    w.U64(doc.folderCount == 0 && later > 0 ? later : doc.folderCount);

    // An empty tree still gets a first line and a root record, then only the end marker, so
    // readers always find a root.
    if (doc.tree.empty()) {
        w.Line(u"Root");
        WriteRecord(w, MakeScanLogRootRecord(), deep);
    }
    // Readers take the first line's tabs off every later line.
    const std::size_t firstTabs = !doc.tree.empty() && !doc.tree[0].record ? 1 : 0;
    for (std::size_t i = 0; i < doc.tree.size(); ++i) {
        const ScanLogTreeItem& item = doc.tree[i];
        if (i == 0) {
            if (item.record) {
                w.Line(LineUnits(item.text, false, 0));
                WriteRecord(w, *item.record, deep);
            } else {
                w.Line(u"\t");  // a first line of one tab: no root record follows
            }
            continue;
        }
        // When the first item has no record, its line is one tab, and readers strip that tab from
        // every later line. Each later line therefore gets one extra tab: an item at depth 2 is
        // written with three tabs and read back with two.
        std::u16string line(firstTabs + item.depth, u'\t');
        line += LineUnits(item.text, true, item.depth);
        w.Line(line);
        // A later item without a record is given a default record, because readers expect a record
        // after every line.
        WriteRecord(w, item.record ? *item.record : ScanLogFolderRecord{}, deep);
    }
    w.Line(kScanLogEndMarker);
}

void WriteDocument(ScanLogArchiveWriter& w, const ScanLogDocument& doc, const ScanLogFileRows* rows)
{
    // 1. Header.
    w.Text(KindForWriting(doc.header.sourceKind));
    w.Text(kScanLogMagic);
    w.Text(doc.header.driveDescription);
    w.U32(doc.header.mode);

    // 2. Source.
    w.Text(doc.source.tag);
    // The layout of this section follows the form; TagOnly writes the tag alone.
    // ScanLogDocumentProblem has already checked that the form fits the kind.
    switch (doc.source.form) {
        case ScanLogSourceForm::Physical:
            w.Text(doc.source.diskIdentity);
            w.U16(doc.source.diskNumber);
            break;
        case ScanLogSourceForm::Logical:
            w.Text(doc.source.volumePath);
            w.U64(doc.source.volumeSectors);
            break;
        case ScanLogSourceForm::TagOnly:
            break;
    }

    // 3. Partition.
    const ScanLogPartition& p = doc.partition;
    w.U16(p.diskNumber);
    w.U32(p.partitionIndex);
    w.Text(p.fsType);
    w.Text(p.searchMode);
    w.U64(p.rangeStart);
    w.U64(p.rangeEnd);
    w.U64(p.itemStart);
    w.U64(p.itemEnd);
    w.U64(p.byteLimit);

    // 4. and 5. Geometry, the descriptor's copy and the file-system name.
    WriteGeometry(w, doc.geometry);
    WriteGeometry(w, doc.descriptorGeometry);
    w.Text(doc.fsName);

    // 6. FAT file systems of a Deep Search.
    if (HasFileSystemRows(doc)) {
        w.U64(doc.fileSystemRows.size());
        for (const ScanLogFileSystemRow& row : doc.fileSystemRows) w.Row(row);
    }

    // 7. and 8. Folder count and tree.
    WriteTree(w, doc);

    // 9. File table, sorted flag, extents.
    if (HasFileTable(doc)) {
        // Rows are made one at a time into a single reused row. The loop stops at the writer's
        // first error, so no further rows are produced for a write that has already failed.
        if (rows) {
            const std::uint64_t count = rows->Count();
            w.U64(count);
            ScanLogFileRow row;
            for (std::uint64_t i = 0; i < count && w.Error() == 0; ++i) {
                rows->Row(i, row);
                w.Row(row);
            }
        } else {
            w.U64(doc.files.size());
            for (const ScanLogFileRow& row : doc.files) w.Row(row);
        }
        w.U32(doc.sortedFlag);
        if (HasExtentRows(doc)) {
            // ScanLogDocumentProblem rejects more than 0xFFFFFFFF extent rows, so the u32 count
            // keeps the full size.
            w.U32(static_cast<std::uint32_t>(doc.extents.size()));
            for (const ScanLogExtentRow& row : doc.extents) w.Row(row);
        }
    }

    // 10. Trailer.
    w.Text(doc.trailer.sourceDescription);
    w.U64(doc.trailer.selectedVolumeStart);
}

std::string ErrorText(int error) { return std::generic_category().message(error); }

ScanLogWriteResult Failure(int error, const std::string& message) { return ScanLogWriteResult{error, message}; }

// Repeats write until every byte is out, retrying on EINTR. A write that returns 0 is turned into
// EIO so the loop cannot spin forever. Returns 0 or an errno value.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Creates a new, empty file beside `path` that no one else uses.
int CreateTemporary(const std::filesystem::path& path, std::filesystem::path& temp)
{
    static std::atomic<std::uint64_t> counter{0};
    std::random_device entropy;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Mixing a random value, a counter that grows with each attempt, and the process id gives
        // a different name on each retry, including within one process.
        const std::uint64_t tag = (static_cast<std::uint64_t>(entropy()) << 20) ^ counter.fetch_add(1) ^
                                  static_cast<std::uint64_t>(::getpid());
        // The file is hidden and lies in the same folder as `path`, because rename only replaces
        // the target within one file system.
        temp = folder / ("." + path.filename().string() + "." + std::to_string(tag) + ".tmp");
        // O_EXCL makes open fail instead of reusing an existing file, and O_NOFOLLOW refuses a
        // symbolic link at that name.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) return fd;
        // Only a name clash leads to another try; any other error is returned at once as a
        // negative errno, as is EEXIST after 100 clashes.
        if (errno != EEXIST) return -errno;
    }
    return -EEXIST;
}

// Syncing the folder writes the new directory entry left by the rename to disk. Errors are ignored
// because the file is already in place.
void SyncFolder(const std::filesystem::path& path)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // best effort: the rename itself has been done
    ::close(fd);
}

}  // namespace

std::string ScanLogDocumentProblem(const ScanLogDocument& doc)
{
    const std::uint32_t mode = doc.header.mode;
    // The mode is checked first because IsScanLogVolumeKind below depends on it.
    if (mode != kScanLogBasicMode && mode != kScanLogDeepMode) return "the mode is neither 1 nor 2";

    const std::string kind = KindForWriting(doc.header.sourceKind);
    const bool volumeKind = IsScanLogVolumeKind(kind, mode);
    switch (doc.source.form) {
        case ScanLogSourceForm::Physical:
            if (volumeKind && doc.source.tag != "PHY") return "a volume kind with a disk identity needs the tag \"PHY\"";
            break;
        case ScanLogSourceForm::Logical:
            if (!volumeKind) return "only a volume kind can be logged by its volume path";
            if (doc.source.tag != "LOG") return "a volume path needs the tag \"LOG\"";
            break;
        case ScanLogSourceForm::TagOnly:
            if (!volumeKind) return "only a volume kind can be logged by its tag alone";
            if (doc.source.tag == "PHY" || doc.source.tag == "LOG") return "a tag alone cannot be \"PHY\" or \"LOG\"";
            break;
    }

    for (std::size_t i = 0; i < doc.tree.size(); ++i) {
        // The first item must be at depth 0, and each item may be at most one level deeper than
        // the one before it. For depths 0,1,2,1,3, item 4 fails because its limit is 2.
        const std::size_t limit = i == 0 ? 0 : doc.tree[i - 1].depth + 1;
        if (doc.tree[i].depth > limit) return "tree item " + std::to_string(i) + " is too deep";
    }
    if (HasExtentRows(doc) && doc.extents.size() > 0xFFFFFFFFull) return "too many extent rows";
    return {};
}

ScanLogWriteResult WriteScanLog(const ScanLogDocument& doc, std::vector<std::uint8_t>& out,
                                const ScanLogFileRows* rows)
{
    // `out` is cleared before the check, so a rejected document leaves it empty.
    out.clear();
    const std::string problem = ScanLogDocumentProblem(doc);
    // EINVAL marks a document that the writer refuses, as opposed to an errno value from the
    // system.
    if (!problem.empty()) return Failure(EINVAL, "The scanning log cannot be written: " + problem + ".");
    // The sink appends to `out` and always reports success.
    ScanLogArchiveWriter w([&out](const std::uint8_t* data, std::size_t size) {
        out.insert(out.end(), data, data + size);
        return 0;
    });
    WriteDocument(w, doc, rows);
    w.Flush();
    return {};
}

ScanLogWriteResult WriteScanLogFile(const ScanLogDocument& doc, const std::filesystem::path& path,
                                    const ScanLogFileRows* rows)
{
    const std::string problem = ScanLogDocumentProblem(doc);
    if (!problem.empty()) return Failure(EINVAL, "The scanning log cannot be written: " + problem + ".");

    const std::string where = "The scanning log \"" + path.string() + "\" could not be written: ";
    std::filesystem::path temp;
    const int fd = CreateTemporary(path, temp);
    // CreateTemporary returns a negative errno on failure, so it is negated here.
    if (fd < 0) return Failure(-fd, where + ErrorText(-fd) + ".");

    ScanLogArchiveWriter w([fd](const std::uint8_t* data, std::size_t size) { return WriteAll(fd, data, size); });
    WriteDocument(w, doc, rows);
    int error = w.Flush();
    // The steps run in order: flush, then fsync, then close, then rename. The first error is kept
    // and the later steps are skipped, except close, which always runs so the descriptor is
    // released. Syncing before the rename means `path` never names a file whose data has not
    // reached the disk.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return Failure(error, where + ErrorText(error) + ".");
    }
    SyncFolder(path);
    return {};
}

}  // namespace torvane
