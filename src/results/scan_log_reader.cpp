// The scan-log readers: sections in file order, each generation's records
// and rows, the tree rebuilt by depth, and failures that keep what came before.
#include "results/scan_log_reader.h"

#include "base/text_encoding.h"
#include "base/text_routines.h"
#include "results/scan_log_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>

namespace torvane {
namespace {


std::size_t LeadingTabs(std::u16string_view line)
{
    std::size_t n = 0;
    while (n < line.size() && line[n] == u'\t') ++n;
    return n;
}

class LogReader {
public:
    LogReader(ScanLogArchiveReader& in, ScanLogReaderKind kind, ScanLogReadResult& result,
              ScanLogFileRowSink* rows)
        : in_(in), kind_(kind), result_(result), doc_(result.document), rows_(rows)
    {
    }

    void Run(bool headerOnly)
    {
        Attempt(headerOnly);
        // Enter leaves failedSection at the last section begun; for every outcome but Damaged it
        // is reset here to End, so a section is reported only for a failure.
        if (result_.status != ScanLogReadStatus::Damaged) result_.failedSection = ScanLogSection::End;
    }

private:
    void Attempt(bool headerOnly)
    {
        try {
            if (!ReadHeader(headerOnly)) return;
            if (headerOnly) {
                result_.status = ScanLogReadStatus::Loaded;
                return;
            }
            // The order is the file's and also a dependency: HasFileSystemRows needs the mode and
            // partition type, HasFileTable needs fsName, ReadRecord needs mode and generation, and
            // ReadTree needs folderCount.
            ReadSource();
            ReadPartition();
            ReadGeometries();
            ReadFileSystemRows();
            Enter(ScanLogSection::FolderCount);
            doc_.folderCount = in_.U64();
            ReadTree();
            // A sink that refuses the table or a row stops the read before the sorted flag, the
            // extents and the trailer.
            if (!ReadFileTable()) {
                result_.status = ScanLogReadStatus::Stopped;
                return;
            }
            ReadTrailer();
            result_.status = ScanLogReadStatus::Loaded;
        } catch (const ScanLogReadError& e) {
            // ScanLogReadError carries its own offset; an allocation failure anywhere while
            // reading is reported at the reader's current position instead, and either way the
            // document keeps what was read.
            Fail(e.what(), e.offset());
        } catch (const std::bad_alloc&) {
            Fail("not enough memory", in_.Position());
        }
    }

    void Enter(ScanLogSection section) { result_.failedSection = section; }

    void Fail(const std::string& detail, std::uint64_t offset)
    {
        result_.status = ScanLogReadStatus::Damaged;
        result_.failedOffset = offset;
        result_.detail = detail;
    }

    bool Deep() const { return doc_.header.mode == kScanLogDeepMode; }

    // Returns false when the log goes no further with this reader.
    bool ReadHeader(bool peek)
    {
        Enter(ScanLogSection::Header);
        ScanLogHeader& h = doc_.header;
        h.sourceKind = in_.Text();
        h.magic = in_.Text();
        // The oldest rule applies only to a full read by the Basic reader, and it is tested on the
        // first text before the magic check, so an oldest log passes whatever its second text
        // holds.
        const bool oldest = !peek && kind_ == ScanLogReaderKind::Basic &&
                            (ContainsText(h.sourceKind, kScanLogMagicStem) || ContainsText(h.sourceKind, kScanLogOldestStem));
        if (oldest) h.magic = kScanLogOldestMagic;
        if (!ContainsText(h.magic, kScanLogMagicStem)) {
            result_.status = ScanLogReadStatus::InvalidLog;
            result_.detail = "not a scanning log";
            return false;
        }
        // Example: "KZUWIN7SR2015_2023" gives Current, "KZUWIN7SR2015" gives Older, and an oldest
        // log gives Oldest even though its replaced magic would read as Older.
        doc_.generation = oldest                           ? ScanLogGeneration::Oldest
                          : ContainsText(h.magic, kScanLogMagic) ? ScanLogGeneration::Current
                                                             : ScanLogGeneration::Older;
        h.driveDescription = in_.Text();
        h.mode = in_.U32();
        if (peek) {
            if (h.mode == kScanLogBasicMode || h.mode == kScanLogDeepMode) return true;
            result_.status = ScanLogReadStatus::UnknownMode;
            return false;
        }
        const std::uint32_t own = kind_ == ScanLogReaderKind::Basic ? kScanLogBasicMode : kScanLogDeepMode;
        const std::uint32_t other = kind_ == ScanLogReaderKind::Basic ? kScanLogDeepMode : kScanLogBasicMode;
        if (h.mode == own) return true;
        // Example: a Deep reader meeting mode 1 returns HandOver and mode 3 returns UnknownMode;
        // the header stays in the document in both cases.
        result_.status = h.mode == other ? ScanLogReadStatus::HandOver : ScanLogReadStatus::UnknownMode;
        return false;
    }

    void ReadSource()
    {
        Enter(ScanLogSection::Source);
        ScanLogSource& s = doc_.source;
        s.tag = in_.Text();
        // The mode here is always the reader's own, so the Basic reader treats only "Logical" as a
        // volume kind and the Deep reader also "Recognised".
        if (IsScanLogVolumeKind(doc_.header.sourceKind, doc_.header.mode)) {
            if (s.tag == "LOG") {
                s.form = ScanLogSourceForm::Logical;
                s.volumePath = in_.Text();
                s.volumeSectors = in_.U64();
                return;
            }
            // A volume kind with a tag other than "LOG" or "PHY" reads nothing after the tag;
            // "PHY" falls through to the disk form below, as every non-volume kind does whatever
            // its tag.
            if (s.tag != "PHY") {
                s.form = ScanLogSourceForm::TagOnly;
                return;
            }
        }
        s.form = ScanLogSourceForm::Physical;
        s.diskIdentity = in_.Text();
        s.diskNumber = in_.U16();
    }

    void ReadPartition()
    {
        Enter(ScanLogSection::Partition);
        ScanLogPartition& p = doc_.partition;
        p.diskNumber = in_.U16();
        p.partitionIndex = in_.U32();
        p.fsType = in_.Text();
        p.searchMode = in_.Text();
        p.rangeStart = in_.U64();
        p.rangeEnd = in_.U64();
        p.itemStart = in_.U64();
        p.itemEnd = in_.U64();
        p.byteLimit = in_.U64();
    }

    // Shared by both geometry copies; the mix of u32 and u64 widths must follow the file's order
    // exactly, since one wrong width shifts every later value.
    void ReadGeometry(ScanLogGeometry& g)
    {
        g.sectorsPerFat = in_.U32();
        g.sectorsPerCluster = in_.U32();
        g.rootSectors = in_.U32();
        g.rootStart = in_.U32();
        g.reservedSectors = in_.U32();
        g.cluster0Start = in_.U64();
        g.firstFatStart = in_.U32();
        g.secondFatStart = in_.U32();
        g.mftStart = in_.U64();
        g.mftMirrStart = in_.U64();
        g.fileRecordSectors = in_.U32();
        g.indexRecordSectors = in_.U32();
    }

    void ReadGeometries()
    {
        Enter(ScanLogSection::Geometry);
        ReadGeometry(doc_.geometry);
        Enter(ScanLogSection::DescriptorGeometry);
        ReadGeometry(doc_.descriptorGeometry);
        doc_.fsName = in_.Text();
    }

    void ReadFileSystemRows()
    {
        if (!HasFileSystemRows(doc_)) return;
        Enter(ScanLogSection::FileSystemRows);
        const std::uint64_t count = in_.U64();
        // Each row ends the loop at the end of the file at the latest: the
        // count only says how many to try.
        for (std::uint64_t i = 0; i < count; ++i) doc_.fileSystemRows.push_back(in_.Row<12>());
    }

    ScanLogFolderRecord ReadRecord()
    {
        // A record is a text, two u32, two u64 and a u32, then fsKey in a Deep log and fileCount
        // in the current generation; fields not read keep their 0 defaults.
        ScanLogFolderRecord r;
        r.name = in_.Text();
        r.ownId = in_.U32();
        r.parentId = in_.U32();
        r.date = in_.U64();
        r.time = in_.U64();
        r.deleted = in_.U32();
        if (Deep()) r.fsKey = in_.U64();
        if (doc_.generation == ScanLogGeneration::Current) r.fileCount = in_.U64();
        return r;
    }

    void ReadTree()
    {
        Enter(ScanLogSection::FolderTree);
        // A missing first line is read as empty text, which still asks for a root record after it.
        const std::optional<std::u16string> first = in_.Line();
        const std::u16string firstLine = first.value_or(u"");
        const std::size_t firstTabs = LeadingTabs(firstLine);
        ScanLogTreeItem root;
        root.text = Utf16ToUtf8(std::u16string_view(firstLine).substr(firstTabs));
        const bool zeroCount = doc_.folderCount == 0;
        // The root record is skipped only when the count is above 0 and the first line is exactly
        // one tab; with a count of 0 even a one-tab line is followed by a record.
        if (zeroCount || firstLine != u"\t") root.record = ReadRecord();
        doc_.tree.push_back(std::move(root));

        if (zeroCount) {
            // The root and the end marker are all there should be. A line that
            // is neither (a tree written with a count of 0) is read as the
            // tree's next line rather than taken for the marker.
            const std::optional<std::u16string> next = in_.Line();
            if (!next) {
                result_.treeEndedWithoutMarker = true;
                return;
            }
            if (next->empty() || *next == kScanLogEndMarker) return;
            AddItem(*next, firstTabs);
        }

        while (true) {
            const std::optional<std::u16string> line = in_.Line();
            if (!line) {
                // The root is always in the tree, so size minus 1 counts the items after it: with
                // a folder count of 3, end of file after three items is accepted, after two it
                // fails.
                if (doc_.tree.size() - 1 == doc_.folderCount) {
                    result_.treeEndedWithoutMarker = true;
                    return;
                }
                throw ScanLogReadError("end of file inside the folder tree", in_.Position());
            }
            if (*line == kScanLogEndMarker) return;
            if (line->empty()) continue;
            AddItem(*line, firstTabs);
        }
    }

    // One later item: its depth from the line, then its record.
    void AddItem(const std::u16string& line, std::size_t firstTabs)
    {
        const std::size_t tabs = LeadingTabs(line);
        const std::size_t previous = doc_.tree.back().depth;
        // Level = tabs - firstTabs, no deeper than under the previous item,
        // and a level above the first line's is the top level.
        const std::size_t level = tabs > firstTabs ? tabs - firstTabs : 0;
        ScanLogTreeItem item;
        // Example: with a first line of 1 tab and a previous item at depth 0, a 4-tab line gives
        // level 3, capped to 1, and a line without tabs gives level 0.
        item.depth = std::min(level, previous + 1);
        item.text = Utf16ToUtf8(std::u16string_view(line).substr(tabs));
        item.record = ReadRecord();
        doc_.tree.push_back(std::move(item));
    }

    // False when the row sink ended the read.
    bool ReadFileTable()
    {
        // Without a table the sorted flag is not read and keeps its default 1, and no extent rows
        // are read either.
        if (!HasFileTable(doc_)) return true;
        Enter(ScanLogSection::FileTable);
        const std::uint64_t count = in_.U64();
        // Six texts apply only to the Basic reader with an older or oldest log; the Deep reader
        // reads seven in every generation.
        const bool sixTexts = kind_ == ScanLogReaderKind::Basic && doc_.generation != ScanLogGeneration::Current;
        constexpr std::uint64_t kLeastRowBytes = 24;   // six empty texts of the Unicode form
        // The sink's hint is capped by the bytes left: a count of 10^9 with 2400 bytes remaining
        // gives 100, while the loop still runs to the log's count and ends by a read failure if
        // the file is shorter.
        if (rows_ && !rows_->BeginFileRows(doc_, std::min(count, in_.Remaining() / kLeastRowBytes))) return false;
        ScanLogFileRow row;
        for (std::uint64_t i = 0; i < count; ++i) {
            for (std::size_t t = 0; t < (sixTexts ? 6u : 7u); ++t) row[t] = in_.Text();
            // Clearing keeps a seventh text left from the previous row out of this one when the
            // row object is reused.
            if (sixTexts) row[6].clear();
            // Without a sink each row is moved into the document and the slot reset; with one, the
            // same row object is refilled for every row, so a sink may take its texts.
            if (!rows_) {
                doc_.files.push_back(std::move(row));
                row = ScanLogFileRow{};
            } else if (!rows_->FileRow(row)) {
                return false;
            }
        }
        doc_.sortedFlag = in_.U32();

        if (!Deep()) return true;
        Enter(ScanLogSection::ExtentRows);
        const std::uint32_t extents = in_.U32();
        for (std::uint32_t i = 0; i < extents; ++i) doc_.extents.push_back(in_.Row<6>());
        return true;
    }

    void ReadTrailer()
    {
        Enter(ScanLogSection::Trailer);
        // Failures in the trailer are caught here, so a short trailer still leaves the log Loaded;
        // a value that failed to read stays at its default, "" or 0.
        try {
            doc_.trailer.sourceDescription = in_.Text();
        } catch (const ScanLogReadError&) {
            // No trailer, or one cut inside its text: the end of the log either way.
            result_.trailer = ScanLogTrailerState::Missing;
            return;
        }
        try {
            doc_.trailer.selectedVolumeStart = in_.U64();
        } catch (const ScanLogReadError&) {
            result_.trailer = ScanLogTrailerState::DescriptionOnly;
            return;
        }
        result_.trailer = ScanLogTrailerState::Complete;
    }

    ScanLogArchiveReader& in_;
    ScanLogReaderKind kind_;
    ScanLogReadResult& result_;
    ScanLogDocument& doc_;
    ScanLogFileRowSink* rows_;
};

ScanLogReadResult Read(ScanLogArchiveReader& in, ScanLogReaderKind kind, bool headerOnly,
                       ScanLogFileRowSink* rows = nullptr)
{
    ScanLogReadResult result;
    LogReader(in, kind, result, rows).Run(headerOnly);
    return result;
}

ScanLogReadResult ReadFile(const std::filesystem::path& path, ScanLogReaderKind kind, bool headerOnly,
                           ScanLogFileRowSink* rows = nullptr)
{
    // errno is cleared first so that only a failure of this open or size query is reported; EIO is
    // reported when neither the error code nor errno gives a value.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    std::error_code ec;
    // file_size takes an error code and so does not throw; a file that opens but whose size cannot
    // be read is also OpenFailed.
    const std::uintmax_t size = file ? std::filesystem::file_size(path, ec) : 0;
    if (!file || ec) {
        ScanLogReadResult result;
        result.status = ScanLogReadStatus::OpenFailed;
        result.error = ec ? ec.value() : (errno != 0 ? errno : EIO);
        result.detail = std::generic_category().message(result.error);
        return result;
    }
    ScanLogArchiveReader in(file, size);
    return Read(in, kind, headerOnly, rows);
}

}  // namespace

ScanLogReadResult ReadScanLog(std::span<const std::uint8_t> bytes, ScanLogReaderKind reader,
                              ScanLogFileRowSink* rows)
{
    ScanLogArchiveReader in(bytes);
    return Read(in, reader, false, rows);
}

ScanLogReadResult ReadScanLogFile(const std::filesystem::path& path, ScanLogReaderKind reader,
                                  ScanLogFileRowSink* rows)
{
    return ReadFile(path, reader, false, rows);
}

ScanLogReadResult PeekScanLogHeader(std::span<const std::uint8_t> bytes)
{
    ScanLogArchiveReader in(bytes);
    // The kind is Basic, but with headerOnly the oldest rule and the own-mode test are both
    // skipped, so either kind gives the same result.
    return Read(in, ScanLogReaderKind::Basic, true);
}

ScanLogReadResult PeekScanLogHeaderFile(const std::filesystem::path& path)
{
    return ReadFile(path, ScanLogReaderKind::Basic, true);
}

}  // namespace torvane
