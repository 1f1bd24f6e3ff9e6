// Where a carved PDF ends, read from the file's own structure.
//
// A PDF carries no length. It ends with a trailer (a cross-reference table
// and "trailer", or a cross-reference stream), "startxref", the byte offset
// of that cross-reference section, and the "%%EOF" marker. An incremental
// update appends objects, a new cross-reference section and a new marker to
// a finished file; a linearized file has a marker after its first page's
// section as well. So a PDF holds one marker per revision, and other PDFs,
// or other data that holds the same marker, may follow it on the device.
//
// The finder reads the file as the PDF syntax cuts it into tokens (comments,
// strings, names, numbers, keywords, dictionaries) and passes over the data
// of every stream up to its "endstream" (past the stream's /Length, where the
// dictionary gives it directly). It notes where each cross-reference section
// begins: an "xref" keyword, or an object whose dictionary is of /Type /XRef.
// A marker is the file's own when the "startxref" before it names the start
// of one of those sections: offsets count from the file's first byte, so the
// marker of a PDF stored further on (or of one inside a stream) names an
// offset where this file has no section. After such a marker the file goes
// on only when an update follows ("N G obj" or "xref" after white space,
// zeros not counted as such); anything else ends it there, right after the
// marker and its line end.
//
// Bytes that do not fit the syntax outside strings, comments and streams (a
// control or high byte, a token that cannot stand between objects), and a
// second "%PDF-" header anywhere (the file was cut and another written after
// it, or it holds a PDF as it is), show that the bytes may no longer be this
// file's: the finder then vouches for nothing past them, though an own
// marker further on still ends the file. Inside an update they end the file
// at the marker before.
//
// Cut before an own marker was found (by the next header, its largest size,
// the end of the range), the file keeps what it read, or up to a marker
// whose trailer the finder followed from the file's start without a fault
// but whose offset names no section (a writer that counted wrong); cut
// after one, it keeps up to the last own marker.
//
// State is a few hundred bytes whatever the input; nothing is allocated from
// what is read.
#include "carving/formats/format_ends.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

constexpr bool White(std::uint8_t c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

constexpr bool Delimiter(std::uint8_t c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

// A byte that has no place in a PDF outside strings, comments and streams.
constexpr bool Foreign(std::uint8_t c)
{
    return c >= 0x7F || (c < 0x20 && !White(c));
}

constexpr bool HexDigit(std::uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// White space (zeros are none: they are slack) allowed between an own
// end-of-file marker and the update that follows it; past it, or at any
// other byte, the file has ended.
constexpr std::uint64_t kUpdateGap = 1024;
// A string longer than this is taken for bytes that are not this file's.
constexpr std::uint64_t kLongestString = std::uint64_t{1} << 20;
// Nesting of arrays and dictionaries within one object.
constexpr std::uint32_t kDeepest = 256;
// An offset after "startxref" names a section when it lies this close before
// one (some writers count the line end before the keyword).
constexpr std::uint64_t kSectionSlack = 2;

constexpr char kEndStream[] = "endstream";
constexpr std::size_t kEndStreamLength = 9;

class PdfEnd final : public FileEndFinder {
public:
    explicit PdfEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { StartScanning(); }

    bool Bounded() const override { return true; }
    std::uint64_t Vouched() const override { return vouched_; }

    std::uint64_t Trimmed(std::uint64_t length) const override
    {
        std::uint64_t best = 0;
        for (std::size_t k = 0; k < endCount_; ++k) {
            if (ends_[k] <= length)
                best = std::max(best, ends_[k]);
        }
        return best ? best : length;
    }

    std::uint64_t Kept() const override
    {
        if (Current() == State::Ended)
            return Length();
        return endCount_ ? latestEnd_ : Consumed();
    }

protected:
    void OnRecord(const std::uint8_t*, std::size_t) override {}
    std::size_t Scan(const std::uint8_t* data, std::size_t length) override;

private:
    enum class Lex : std::uint8_t { Space, Comment, Marker, Regular, Name, Literal, Hex, Less, Greater, StreamEol,
                                    StreamData };
    enum class Where : std::uint8_t { Top, Object, Xref, Trailer, Startxref };
    enum class Kind : std::uint8_t { Int, Word, Name, Open, Close, Other };

    bool Reading() const { return Current() == State::Reading; }
    std::uint64_t At(std::size_t i) const { return base_ + i; }

    // Lexing.
    std::size_t StreamBytes(const std::uint8_t* data, std::size_t n, std::size_t i);
    // Follows "%PDF-" through stream data and strings; true when it is complete.
    bool HeaderByte(std::uint8_t c);
    void SecondHeader();
    // Vouches for the stream data up to `upTo` (not past its given length).
    void StreamVouch(std::uint64_t upTo);
    void BeginToken(Lex lex, std::size_t i);
    void AddChar(std::uint8_t c);
    bool Is(const char* word) const
    {
        const std::size_t n = std::strlen(word);
        return !tokenLong_ && tokenLength_ == n && std::memcmp(token_.data(), word, n) == 0;
    }

    // The structure.
    void Token(Kind kind, std::uint64_t start, std::uint64_t end);
    bool TopToken(Kind kind, std::uint64_t start);
    bool ObjectToken(Kind kind, std::uint64_t start);
    void BeginObject(std::uint64_t start);
    void NoteSection(std::uint64_t at);
    bool SectionAt(std::uint64_t offset) const;
    void EndOfStream(std::uint64_t end);
    void Marker(std::uint64_t end);
    void AddEnd(std::uint64_t end);
    // Bytes that do not fit: inside an update the file ends at its last own
    // marker; before it, nothing more is vouched for.
    void Odd();
    void EndAtLastMarker() { End(lastEnd_); }

    std::uint64_t base_ = 0;  // file offset of the bytes being scanned

    Lex lex_ = Lex::Space;
    std::uint64_t tokenStart_ = 0;
    std::array<char, 16> token_{};
    std::size_t tokenLength_ = 0;
    bool tokenLong_ = false;
    bool tokenDigits_ = true;
    std::uint64_t tokenValue_ = 0;
    std::uint32_t stringDepth_ = 0;
    bool escaped_ = false;
    bool commentPdf_ = false;     // the comment reads "%PDF-" so far
    bool commentMarker_ = false;  // the comment reads "%%EOF" so far
    std::uint64_t markerEnd_ = 0;
    bool markerCr_ = false;
    bool streamCr_ = false;
    std::uint64_t dataStart_ = 0;
    std::size_t endMatched_ = 0;  // of "endstream", in stream data
    std::size_t headerMatched_ = 0;  // of "%PDF-", in stream data and strings

    Where where_ = Where::Top;
    std::uint32_t depth_ = 0;
    std::uint32_t intRun_ = 0;  // integers in a row just before
    std::array<std::uint64_t, 2> intStart_{};
    std::uint64_t objectStart_ = 0;
    bool xrefStream_ = false;
    bool sectionNoted_ = false;
    int lengthStep_ = 0;  // 1: after /Length, 2: its integer, 3: integer integer (R next?)
    std::uint64_t lengthValue_ = 0;
    bool lengthKnown_ = false;
    std::uint64_t streamLength_ = 0;
    bool haveStartxref_ = false;
    std::uint64_t startxref_ = 0;

    bool trusted_ = true;      // no odd byte or token since the file's start
    std::uint64_t vouched_ = 0;

    // Cross-reference sections: the first, and the latest ones.
    bool haveFirstSection_ = false;
    std::uint64_t firstSection_ = 0;
    std::array<std::uint64_t, 16> sections_{};
    std::size_t sectionCount_ = 0;
    std::size_t nextSection_ = 0;

    // Own markers (the file may end at each) and, for a cut file, markers
    // whose trailer the finder followed but whose offset names no section.
    bool ownEnd_ = false;
    std::uint64_t lastEnd_ = 0;  // the latest own marker's end
    std::array<std::uint64_t, 16> ends_{};
    std::size_t endCount_ = 0;
    std::size_t nextEnd_ = 0;
    std::uint64_t latestEnd_ = 0;
    // After an own marker: how much of "N G obj" / "xref" has come.
    bool probing_ = false;
    int probeInts_ = 0;
};

std::size_t PdfEnd::Scan(const std::uint8_t* data, std::size_t length)
{
    base_ = Position();
    const std::uint64_t room = MaxSize() > base_ ? MaxSize() - base_ : 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, room));
    std::size_t i = 0;
    while (i < n && Reading()) {
        if (probing_ && At(i) - lastEnd_ > kUpdateGap) {
            EndAtLastMarker();
            break;
        }
        const std::uint8_t c = data[i];
        switch (lex_) {
        case Lex::StreamData:
            i = StreamBytes(data, n, i);
            continue;
        case Lex::Space:
            if (White(c)) {
                // Zeros after an own marker are the slack after the file.
                if (probing_ && c == 0) {
                    EndAtLastMarker();
                    break;
                }
                ++i;
                continue;
            }
            if (c == '%') {
                BeginToken(Lex::Comment, i);
                commentPdf_ = commentMarker_ = true;
                if (probing_)  // another file's header, or a note: not an update
                    EndAtLastMarker();
            } else if (c == '(') {
                BeginToken(Lex::Literal, i);
                headerMatched_ = 0;
                stringDepth_ = 1;
                escaped_ = false;
            } else if (c == '<') {
                BeginToken(Lex::Less, i);
            } else if (c == '>') {
                BeginToken(Lex::Greater, i);
            } else if (c == '[' || c == '{') {
                Token(Kind::Open, At(i), At(i) + 1);
            } else if (c == ']' || c == '}') {
                Token(Kind::Close, At(i), At(i) + 1);
            } else if (c == ')') {
                Odd();
            } else if (c == '/') {
                BeginToken(Lex::Name, i);
            } else if (Foreign(c)) {
                Odd();
            } else {
                BeginToken(Lex::Regular, i);
                AddChar(c);
            }
            ++i;
            continue;
        case Lex::Regular:
            if (White(c) || Delimiter(c)) {
                lex_ = Lex::Space;
                if (tokenDigits_)
                    Token(Kind::Int, tokenStart_, At(i));
                else
                    Token(Kind::Word, tokenStart_, At(i));
                continue;  // the byte starts what follows
            }
            if (Foreign(c))
                Odd();
            AddChar(c);
            ++i;
            continue;
        case Lex::Name:
            if (White(c) || Delimiter(c)) {
                lex_ = Lex::Space;
                Token(Kind::Name, tokenStart_, At(i));
                continue;
            }
            // Raw UTF-8 in names is common enough; control bytes are not.
            if (c < 0x20)
                Odd();
            AddChar(c);
            ++i;
            continue;
        case Lex::Comment:
            if (c == '\r' || c == '\n') {
                lex_ = Lex::Space;
                ++i;
                continue;
            }
            if (commentPdf_ || commentMarker_) {
                const std::size_t k = static_cast<std::size_t>(At(i) - tokenStart_);  // 1.. after the '%'
                commentPdf_ = commentPdf_ && k <= 4 && c == static_cast<std::uint8_t>("%PDF-"[k]);
                commentMarker_ = commentMarker_ && k <= 4 && c == static_cast<std::uint8_t>("%%EOF"[k]);
                if (commentPdf_ && k == 4) {
                    commentPdf_ = false;
                    if (tokenStart_ != 0)
                        SecondHeader();
                }
                if (commentMarker_ && k == 4) {
                    commentMarker_ = false;
                    lex_ = Lex::Marker;
                    markerEnd_ = At(i) + 1;
                    markerCr_ = false;
                }
            }
            ++i;
            continue;
        case Lex::Marker:
            // The line end after "%%EOF" (CR, LF or both) is the file's too.
            if (c == '\r' && !markerCr_) {
                markerCr_ = true;
                ++markerEnd_;
                ++i;
                continue;
            }
            if (c == '\n') {
                ++markerEnd_;
                ++i;
                lex_ = Lex::Space;
            } else {
                lex_ = markerCr_ ? Lex::Space : Lex::Comment;
            }
            Marker(markerEnd_);
            continue;
        case Lex::Literal:
            if (At(i) - tokenStart_ > kLongestString) {
                lex_ = Lex::Space;
                Odd();
                continue;
            }
            ++i;
            if (HeaderByte(c))
                SecondHeader();
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '(') {
                stringDepth_ = std::min<std::uint32_t>(stringDepth_ + 1, kDeepest);
            } else if (c == ')' && --stringDepth_ == 0) {
                lex_ = Lex::Space;
                Token(Kind::Other, tokenStart_, At(i));
            }
            continue;
        case Lex::Less:
            if (c == '<') {
                lex_ = Lex::Space;
                ++i;
                Token(Kind::Open, tokenStart_, At(i));
            } else {
                lex_ = Lex::Hex;
            }
            continue;
        case Lex::Hex:
            if (c == '>') {
                lex_ = Lex::Space;
                ++i;
                Token(Kind::Other, tokenStart_, At(i));
            } else if ((HexDigit(c) || White(c)) && At(i) - tokenStart_ <= kLongestString) {
                ++i;
            } else {
                lex_ = Lex::Space;
                Odd();
            }
            continue;
        case Lex::Greater:
            lex_ = Lex::Space;
            if (c == '>') {
                ++i;
                Token(Kind::Close, tokenStart_, At(i));
            } else {
                Odd();
            }
            continue;
        case Lex::StreamEol:
            // "stream" is followed by CR LF or LF; the data begins after it.
            if (c == '\r' && !streamCr_) {
                streamCr_ = true;
                ++i;
                continue;
            }
            if (c == '\n')
                ++i;
            lex_ = Lex::StreamData;
            dataStart_ = At(i);
            endMatched_ = 0;
            headerMatched_ = 0;
            continue;
        }
    }
    // The stream's bytes read so far, but for a header begun at their end.
    if (lex_ == Lex::StreamData)
        StreamVouch(At(i) - headerMatched_);
    if (Reading() && n < length) {
        // The file reached its largest size: it ends at its last own marker,
        // or its end is not to be found.
        if (ownEnd_)
            EndAtLastMarker();
        else
            Lose();
        return length;
    }
    return std::max<std::size_t>(i, 1);
}

std::size_t PdfEnd::StreamBytes(const std::uint8_t* data, std::size_t n, std::size_t i)
{
    while (i < n) {
        if (endMatched_ == 0 && headerMatched_ == 0) {
            // Only an 'e' ("endstream") or a '%' ("%PDF-") matters here.
            const void* e = std::memchr(data + i, 'e', n - i);
            const std::size_t to = e ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(e) - data) : n;
            const void* p = std::memchr(data + i, '%', to - i);
            const std::size_t next = p ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - data) : to;
            if (next == n)
                return n;
            i = next;
        }
        const std::uint8_t c = data[i++];
        if (HeaderByte(c)) {
            // The stream's bytes before the header are still vouched for.
            StreamVouch(At(i) - 5);
            SecondHeader();
            if (!Reading())
                return i;
        }
        // "endstream" repeats only its first letter.
        if (c == static_cast<std::uint8_t>(kEndStream[endMatched_]))
            ++endMatched_;
        else
            endMatched_ = c == 'e' ? 1 : 0;
        if (endMatched_ < kEndStreamLength)
            continue;
        endMatched_ = 0;
        const std::uint64_t at = At(i) - kEndStreamLength;
        // Inside the length the dictionary gives, it is data (a PDF kept
        // uncompressed in a stream of this one).
        if (lengthKnown_ && at < dataStart_ + streamLength_)
            continue;
        lex_ = Lex::Space;
        EndOfStream(At(i));
        return i;
    }
    return i;
}

bool PdfEnd::HeaderByte(std::uint8_t c)
{
    static constexpr char kHeader[] = "%PDF-";
    if (c == static_cast<std::uint8_t>(kHeader[headerMatched_])) {
        if (++headerMatched_ == 5) {
            headerMatched_ = 0;
            return true;
        }
    } else {
        headerMatched_ = c == '%' ? 1 : 0;
    }
    return false;
}

void PdfEnd::StreamVouch(std::uint64_t upTo)
{
    if (lengthKnown_ && trusted_ && !ownEnd_ && Reading())
        vouched_ = std::max(vouched_, std::min(upTo, dataStart_ + streamLength_));
}

void PdfEnd::SecondHeader()
{
    // Another file's header in this one's bytes: the file was cut and
    // another written after it, or it holds a PDF as it is. Either way no
    // marker further on names a section before this point (a copy of this
    // very file, written after a damaged one, names the same offsets).
    haveFirstSection_ = false;
    sectionCount_ = 0;
    Odd();
}

void PdfEnd::BeginToken(Lex lex, std::size_t i)
{
    lex_ = lex;
    tokenStart_ = At(i);
    tokenLength_ = 0;
    tokenLong_ = false;
    tokenDigits_ = true;
    tokenValue_ = 0;
}

void PdfEnd::AddChar(std::uint8_t c)
{
    if (c >= '0' && c <= '9') {
        if (tokenValue_ < (std::uint64_t{1} << 60))
            tokenValue_ = tokenValue_ * 10 + (c - '0');
    } else {
        tokenDigits_ = false;
    }
    if (tokenLength_ < token_.size())
        token_[tokenLength_++] = static_cast<char>(c);
    else
        tokenLong_ = true;
}

void PdfEnd::Token(Kind kind, std::uint64_t start, std::uint64_t end)
{
    if (probing_) {
        // Only an update goes on after an own marker: "N G obj" or "xref".
        if (kind == Kind::Int && probeInts_ < 2) {
            ++probeInts_;
        } else if (kind == Kind::Word && ((probeInts_ == 2 && Is("obj")) || (probeInts_ == 0 && Is("xref")))) {
            probing_ = false;
        } else {
            EndAtLastMarker();
            return;
        }
    }

    // The integer after /Length: the stream's length, unless "N G R" makes
    // it a reference to an object holding it.
    if (lengthStep_ == 1) {
        lengthStep_ = kind == Kind::Int ? 2 : 0;
        lengthValue_ = tokenValue_;
    } else if (lengthStep_ == 2) {
        if (kind == Kind::Int) {
            lengthStep_ = 3;
        } else {
            // A length past the largest size is no length to go by.
            lengthKnown_ = lengthValue_ <= MaxSize();
            streamLength_ = lengthValue_;
            lengthStep_ = 0;
        }
    } else if (lengthStep_ == 3) {
        lengthKnown_ = !(kind == Kind::Word && Is("R")) && lengthValue_ <= MaxSize();
        streamLength_ = lengthValue_;
        lengthStep_ = 0;
    }

    bool fits = true;
    switch (where_) {
    case Where::Top:
        fits = TopToken(kind, start);
        break;
    case Where::Object:
        fits = ObjectToken(kind, start);
        break;
    case Where::Xref:
        if (kind == Kind::Word && Is("trailer")) {
            where_ = Where::Trailer;
            depth_ = 0;
        } else if (kind == Kind::Word && Is("startxref")) {
            where_ = Where::Startxref;
            haveStartxref_ = false;
        } else if (!(kind == Kind::Int || (kind == Kind::Word && (Is("n") || Is("f"))))) {
            where_ = Where::Top;
            fits = TopToken(kind, start);
        }
        break;
    case Where::Trailer:
        if (kind == Kind::Open) {
            fits = ++depth_ <= kDeepest;
        } else if (kind == Kind::Close) {
            fits = depth_ > 0;
            depth_ -= depth_ > 0;
        } else if (depth_ == 0) {
            where_ = Where::Top;
            fits = TopToken(kind, start);
        }
        break;
    case Where::Startxref:
        if (kind == Kind::Int && !haveStartxref_) {
            haveStartxref_ = true;
            startxref_ = tokenValue_;
        } else {
            where_ = Where::Top;
            fits = TopToken(kind, start);
        }
        break;
    }

    if (kind == Kind::Int) {
        intStart_[0] = intStart_[1];
        intStart_[1] = start;
        intRun_ = std::min<std::uint32_t>(intRun_ + 1, 3);
    } else {
        intRun_ = 0;
    }
    if (!fits)
        Odd();
    else if (trusted_ && !ownEnd_ && Reading())
        vouched_ = std::max(vouched_, end);
}

bool PdfEnd::TopToken(Kind kind, std::uint64_t start)
{
    // Between objects: "N G obj", "xref", "trailer", "startxref" and comments.
    if (kind == Kind::Int)
        return intRun_ < 2;
    if (kind != Kind::Word)
        return false;
    if (Is("obj")) {
        if (intRun_ < 2)
            return false;
        BeginObject(intStart_[0]);
        return true;
    }
    if (intRun_ != 0)
        return false;
    if (Is("xref")) {
        NoteSection(start);
        where_ = Where::Xref;
        return true;
    }
    if (Is("trailer")) {
        where_ = Where::Trailer;
        depth_ = 0;
        return true;
    }
    if (Is("startxref")) {
        where_ = Where::Startxref;
        haveStartxref_ = false;
        return true;
    }
    return false;
}

bool PdfEnd::ObjectToken(Kind kind, std::uint64_t start)
{
    switch (kind) {
    case Kind::Open:
        return ++depth_ <= kDeepest;
    case Kind::Close:
        if (depth_ == 0)
            return false;
        --depth_;
        return true;
    case Kind::Name:
        if (depth_ == 1) {
            if (!tokenLong_ && tokenLength_ == 6 && std::memcmp(token_.data(), "Length", 6) == 0)
                lengthStep_ = 1;
            else if (!tokenLong_ && tokenLength_ == 4 && std::memcmp(token_.data(), "XRef", 4) == 0)
                xrefStream_ = true;
        }
        return true;
    case Kind::Int:
    case Kind::Other:
        return true;
    case Kind::Word:
        break;
    }
    if (depth_ == 0) {
        if (Is("stream")) {
            // A cross-reference stream's section begins at its object.
            if (xrefStream_)
                NoteSection(objectStart_);
            lex_ = Lex::StreamEol;
            streamCr_ = false;
            return true;
        }
        if (Is("endobj")) {
            if (xrefStream_)
                NoteSection(objectStart_);
            where_ = Where::Top;
            return true;
        }
        if (Is("obj") && intRun_ >= 2) {  // the last object had no "endobj"
            BeginObject(intStart_[0]);
            return true;
        }
        if (Is("xref") || Is("trailer") || Is("startxref")) {
            where_ = Where::Top;
            return TopToken(kind, start);
        }
    }
    return true;
}

void PdfEnd::BeginObject(std::uint64_t start)
{
    where_ = Where::Object;
    objectStart_ = start;
    depth_ = 0;
    xrefStream_ = false;
    sectionNoted_ = false;
    lengthStep_ = 0;
    lengthKnown_ = false;
}

void PdfEnd::NoteSection(std::uint64_t at)
{
    if (where_ == Where::Object) {
        if (sectionNoted_)
            return;
        sectionNoted_ = true;
    }
    if (!haveFirstSection_) {
        haveFirstSection_ = true;
        firstSection_ = at;
        return;
    }
    sections_[nextSection_] = at;
    nextSection_ = (nextSection_ + 1) % sections_.size();
    sectionCount_ = std::min(sectionCount_ + 1, sections_.size());
}

bool PdfEnd::SectionAt(std::uint64_t offset) const
{
    const auto near = [offset](std::uint64_t at) { return offset <= at && at - offset <= kSectionSlack; };
    if (haveFirstSection_ && near(firstSection_))
        return true;
    for (std::size_t k = 0; k < sectionCount_; ++k) {
        if (near(sections_[k]))
            return true;
    }
    return false;
}

void PdfEnd::EndOfStream(std::uint64_t end)
{
    lengthKnown_ = false;
    intRun_ = 0;
    if (trusted_ && !ownEnd_)
        vouched_ = std::max(vouched_, end);
}

void PdfEnd::Marker(std::uint64_t end)
{
    const bool trailer = where_ == Where::Startxref && haveStartxref_;
    where_ = Where::Top;
    haveStartxref_ = false;
    intRun_ = 0;
    if (!trailer)
        return;  // no "startxref N" before it: a comment like any other
    if (SectionAt(startxref_)) {
        ownEnd_ = true;
        lastEnd_ = end;
        vouched_ = std::max(vouched_, end);
        AddEnd(end);
        probing_ = true;
        probeInts_ = 0;
    } else if (trusted_ && !ownEnd_ && startxref_ != 0) {
        // A trailer followed from the file's start whose offset is wrong:
        // where a cut file may end, no more. (Offset 0 is the first page's
        // trailer of a linearized file, never its end.)
        AddEnd(end);
    }
}

void PdfEnd::AddEnd(std::uint64_t end)
{
    ends_[nextEnd_] = end;
    nextEnd_ = (nextEnd_ + 1) % ends_.size();
    endCount_ = std::min(endCount_ + 1, ends_.size());
    latestEnd_ = std::max(latestEnd_, end);
}

void PdfEnd::Odd()
{
    if (ownEnd_) {
        EndAtLastMarker();
        return;
    }
    trusted_ = false;
}

}  // namespace

std::unique_ptr<FileEndFinder> MakePdfEnd(std::uint64_t maxSize)
{
    return std::make_unique<PdfEnd>(maxSize);
}

}  // namespace torvane
