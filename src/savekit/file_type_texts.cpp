/*
 * Maps a file's extension to the text of the file list's "Type" column and an NTFS time stamp to
 * its "Date" and "Time" texts. GetFileTypeText upper-cases and trims the extension, then walks
 * TypeTable; an extension the table lacks is named after itself. FormatFileTime splits 100 ns
 * ticks since 1601 into days and seconds of the day, turns the days into a civil date with
 * CivilFromDays, and pads the parts with TwoDigits. A time stamp of 0 is shown as the local time
 * of `now`, and one above 0x7FFFFFFFFFFFFFFF as a fixed error text.
 */
#include "savekit/file_type_texts.h"

#include "base/text_routines.h"

#include <array>
#include <cstdio>
#include <initializer_list>

namespace torvane {

namespace {

// The extensions of one row are upper-case and keep their dot, because lookups compare them with
// Upper(Trim(extension)) by exact match.
struct TypeRow {
    std::initializer_list<const char*> extensions;
    const char* text;
};

// Looked up top to bottom; the first row that lists the extension wins.
const std::array<TypeRow, 37>& TypeTable()
{
    // Built once, on the first call, as a function-local static.
    static const std::array<TypeRow, 37> table{{
        {{".DOC", ".DOCX"}, "Microsoft Word File"},
        {{".PPT", ".PPTX", ".PPSX", ".PPS"}, "Microsoft Power Point File"},
        {{".XLS", ".XLSX"}, "Microsoft Excel File"},
        {{".ICO"}, "Icon file"},
        {{".PDF"}, "PDF file"},
        {{".EXE", ".BAT", ".COM"}, "Executable file"},
        {{".TTF", ".FON", ".FNT", ".OTF"}, "Font file"},
        {{".PS", ".AI", ".BMP", ".GIF", ".PNG", ".PSD", ".PSP", ".THM", ".TIF", ".TIFF", ".DRW", ".DXF", ".EPS",
          ".SVG", ".JPG", ".MNG", ".PCT", ".JPEG", ".JPE"},
         "Image File"},
        {{".ZIP", ".RAR", ".7Z", ".DEB", ".GZ", ".PKG", ".SEA", ".SIT", ".SITX"}, "Winzip File"},
        {{".HTM", ".HTML", ".ASP", ".ASPX", ".CSS", ".JS", ".JSP", ".PHP", ".XHTML"}, "Web file"},
        {{".CHM"}, "Help File"},
        {{".REG"}, "Registry file"},
        {{".WAV", ".AU", ".MP3", ".M4A", ".MID", ".MIDI", ".MPA", ".WMA", ".AMR", ".RA", ".RAM", ".M3U", ".IFF",
          ".AIF", ".AAC"},
         "Sound file"},
        {{".AVI", ".MOV", ".MKV", ".FLV", ".ASX", ".ASF", ".3GP", ".3G2", ".MP4", ".MPG", ".MPEG", ".SWF", ".VOB",
          ".WMV", ".QT", ".RM"},
         "Video File"},
        {{".CPP", ".C"}, "C++ file"},
        {{".BAK", ".BUP", ".GHO", ".OLD", ".ORI"}, "Backup File"},
        {{".VB", ".WS"}, "Scripting File"},
        {{".LNK", ".SYS"}, "System File"},
        {{".ISO", ".VCD"}, "Disk File"},
        {{".MDBX", ".SQL", ".MDB", ".DB"}, "Database File"},
        {{".JAVA"}, "Java Source Code File"},
        {{".PIF"}, "Program Information File"},
        {{".TORRENT"}, "BitTorrent File"},
        {{".PL"}, "Perl Script File"},
        {{".TMP"}, "Temporary File"},
        {{".H"}, "Header file"},
        {{".MSI"}, "Windows Installer Package File"},
        {{".RTF"}, "Rich Text Format File"},
        {{".MSG"}, "Mail Message File"},
        {{".CSV"}, "Comma Separated Values File"},
        {{".DAT"}, "Data File"},
        {{".DLL"}, "Dynamic Link Library File"},
        {{".XML"}, "XML Document"},
        {{".WKS"}, "Microsoft Works Spreadsheet File"},
        {{".TXT", ".LOG"}, "Text file"},
        {{".VCF"}, "vCard File"},
        {{".CONTACT"}, "Contact File"},
    }};
    return table;
}

char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = AsciiUpper(c);
    return out;
}

// Drops the leading and trailing characters that IsCBlank counts as blanks; a string of nothing
// but blanks gives an empty string.
std::string Trim(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsCBlank(s[b]))
        ++b;
    while (e > b && IsCBlank(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

// Pads only a single character with a zero: 5 gives "05", 12 gives "12", and 123 stays "123".
std::string TwoDigits(long v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%ld", v);
    std::string s(buf);
    if (s.size() == 1)
        s.insert(s.begin(), '0');
    return s;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    // 719468 moves day 0 from 1970-01-01 to 0000-03-01, so that each year starts in March and the
    // leap day falls at the end of the year.
    z += 719468;
    // Eras are 400-year blocks of 146097 days; subtracting 146096 first makes the division round
    // down for days before 0000-03-01.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Year of the era, 0 to 399, with the extra days of leap years taken out. For z = 0
    // (1970-01-01): doe 135080 gives yoe 369, and y becomes 1969.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March (0 is March, 10 is January). Continuing z = 0: doy 306, mp 10, d
    // 1, m 1; January belongs to the next civil year, so y becomes 1970.
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
}

}  // namespace

std::string FileNameExtension(std::string_view name)
{
    // The last dot decides: "a.tar.gz" gives ".gz".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    // A separator after the dot means the dot belongs to a folder name.
    std::string_view ext = name.substr(dot);
    // "C:\dir.x\file" gives ".x\file", and "a.b c" gives ".b c"; both contain a separator or
    // blank, so the name counts as having no extension.
    for (char c : ext)
        if (c == '\\' || c == '/' || c == ' ')
            return {};
    return std::string(ext);
}

std::string GetFileTypeText(std::string_view extension, std::string_view /*name*/)
{
    // " .jpg " becomes ".JPG" and matches the image row. An extension given without its dot, such
    // as "jpg", matches no row.
    const std::string ext = Upper(Trim(extension));
    if (ext.empty())
        return "File";
    for (const TypeRow& row : TypeTable())
        for (const char* e : row.extensions)
            if (ext == e)
                return row.text;
    // Fallback text: ".abc" and "abc" both give "ABC File".
    std::string_view bare(ext);
    if (!bare.empty() && bare.front() == '.')
        bare.remove_prefix(1);
    return std::string(bare) + " File";
}

std::string GetFileTypeTextOfName(std::string_view name)
{
    return GetFileTypeText(FileNameExtension(name), name);
}

std::string FormatFileTime(std::uint64_t fileTime, std::string* date, std::string* time, std::time_t now)
{
    std::string d, t;
    // Zero means there is no time stamp, so the current local time of `now` is shown in the same
    // shapes.
    if (fileTime == 0) {
        std::tm tmv{};
        localtime_r(&now, &tmv);
        static const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
        char buf[32];
        // The year is padded to four digits, unlike the UTC branch below, which prints the year as
        // it stands.
        std::snprintf(buf, sizeof buf, "%02d-%s-%04d", tmv.tm_mday, kMonths[tmv.tm_mon % 12], tmv.tm_year + 1900);
        d = buf;
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
        t = buf;
    } else if (fileTime > 0x7FFFFFFFFFFFFFFFull) {
        // Beyond what the system's converter accepts: a fixed text in the same shapes.
        d = "00-ERR-0000";
        t = "00:00:00";
    } else {
        static const char* const kMonths[13] = {"ERR", "JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
        // Worked example: 116444736000000000 ticks give 11644473600 seconds. That is 134774 days,
        // the span from 1601-01-01 to 1970-01-01, so days is 0 and rest is 0, and the texts are
        // "01-JAN-1970" and "00:00:00".
        const std::uint64_t seconds = fileTime / 10000000ull;          // since 1601-01-01
        const std::int64_t days = static_cast<std::int64_t>(seconds / 86400) - 134774;  // to 1970-01-01
        const std::uint64_t rest = seconds % 86400;
        std::int64_t y = 0;
        unsigned m = 0, dd = 0;
        CivilFromDays(days, y, m, dd);
        char year[32];
        std::snprintf(year, sizeof year, "%lld", static_cast<long long>(y));
        // CivilFromDays yields months 1 to 12, which index kMonths directly; entry 0 only backs
        // the bound check.
        d = TwoDigits(static_cast<long>(dd)) + "-" + kMonths[m <= 12 ? m : 0] + "-" + year;
        t = TwoDigits(static_cast<long>(rest / 3600)) + ":" + TwoDigits(static_cast<long>(rest / 60 % 60)) + ":" +
            TwoDigits(static_cast<long>(rest % 60));
    }
    if (date)
        *date = d;
    if (time)
        *time = t;
    // The date is returned even when `date` is null, so a caller can pass nullptr for both outputs
    // and still use the result.
    return d;
}

std::string FormatFileTime(std::uint64_t fileTime, std::string* date, std::string* time)
{
    // Uses the current time only for the fileTime == 0 case; the four-argument form lets `now` be
    // fixed.
    return FormatFileTime(fileTime, date, time, std::time(nullptr));
}

}  // namespace torvane
