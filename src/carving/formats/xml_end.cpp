// XML: the prolog (declaration, comments, processing instructions, a
// document type), then one root element, then what may follow it (white
// space, comments); the file ends with the last of these. Markup is followed by kind (tags with their quoted attribute
// values, comments, CDATA sections, processing instructions, the document
// type's internal subset with its comments) and elements are counted in and
// out; the root's name is held against its end tag. Before the root's end,
// a byte that no XML text holds (a control code), text outside the root, or
// markup that is none of these loses the file; after it, such a byte ends
// the file.
#include "carving/formats/format_ends.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

class XmlEnd final : public FileEndFinder {
public:
    explicit XmlEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { StartScanning(); }

    std::uint64_t Trimmed(std::uint64_t length) const override
    {
        // Cut after the root's end tag, before what follows it was over.
        return after_ != 0 && length > after_ ? after_ : length;
    }
    // After the root's end tag, what follows it is the file's only once it ends.
    std::uint64_t Kept() const override
    {
        if (Current() == State::Ended)
            return Length();
        return after_ != 0 ? std::min(Consumed(), after_) : Consumed();
    }

protected:
    void OnRecord(const std::uint8_t*, std::size_t) override {}

    std::size_t Scan(const std::uint8_t* data, std::size_t length) override
    {
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint8_t c = data[i];
            if (c < 0x20 && !Space(c))
                return Stop(i);
            switch (st_) {
            case St::Text:
                if (c == '<') {
                    st_ = St::Open;
                } else if (depth_ == 0) {
                    if (!Space(c))
                        return Stop(i);  // text outside the root element
                    if (after_ != 0)
                        after_ = Position() + i + 1;
                } else {
                    // Text: on to the next markup.
                    const void* lt = std::memchr(data + i + 1, '<', length - i - 1);
                    std::size_t stop = lt ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lt) - data) : length;
                    for (std::size_t k = i + 1; k < stop; ++k) {
                        if (data[k] < 0x20 && !Space(data[k])) {
                            stop = k;
                            break;
                        }
                    }
                    i = stop - 1;
                }
                break;
            case St::Open:
                if (c == '?' && after_ != 0) {
                    return Stop(i);  // no instruction after the root: perhaps the next file's declaration
                } else if (c == '?') {
                    st_ = St::Pi;
                } else if (c == '!') {
                    st_ = St::Bang;
                    matched_ = 0;
                } else if (c == '/' && depth_ > 0) {
                    st_ = St::EndName;
                    nameAt_ = 0;
                } else if (NameStart(c) && (!rootSeen_ || depth_ > 0)) {
                    st_ = St::StartName;
                    nameAt_ = 0;
                    if (!NameByte(c))
                        return Stop(i);
                } else {
                    return Stop(i);  // no markup, or a second root
                }
                break;
            case St::Pi:
                st_ = c == '?' ? St::PiQuestion : St::Pi;
                break;
            case St::PiQuestion:
                st_ = c == '>' ? St::Text : c == '?' ? St::PiQuestion : St::Pi;
                break;
            case St::Bang:
                // "<!--", "<![CDATA[" or "<!DOCTYPE".
                if (matched_ == 0 && (c == '-' || c == '[' || c == 'D')) {
                    bang_ = c;
                    matched_ = 1;
                    break;
                }
                {
                    const char* word = bang_ == '-' ? "--" : bang_ == '[' ? "[CDATA[" : "DOCTYPE";
                    if (matched_ == 0 || c != static_cast<std::uint8_t>(word[matched_]))
                        return Stop(i);
                    if (word[++matched_] != '\0')
                        break;
                    if (bang_ != '-' && (bang_ == '[') != (depth_ > 0))
                        return Stop(i);  // CDATA only inside the root, a document type only before it
                    if (bang_ == 'D' && rootSeen_)
                        return Stop(i);
                    st_ = bang_ == '-' ? St::Comment : bang_ == '[' ? St::Cdata : St::Doctype;
                    matched_ = 0;
                    quote_ = 0;
                    brackets_ = 0;
                }
                break;
            case St::Comment:
            case St::DoctypeComment:
                matched_ = c == '-' ? std::min(matched_ + 1, 2u) : (c == '>' && matched_ == 2 ? 3 : 0);
                if (matched_ == 3) {
                    matched_ = 0;
                    st_ = st_ == St::Comment ? St::Text : St::Doctype;
                    if (st_ == St::Text && after_ != 0)
                        after_ = Position() + i + 1;
                }
                break;
            case St::Cdata:
                matched_ = c == ']' ? std::min(matched_ + 1, 2u) : (c == '>' && matched_ == 2 ? 3 : 0);
                if (matched_ == 3)
                    st_ = St::Text;
                break;
            case St::Doctype:
                if (quote_ != 0) {
                    quote_ = c == quote_ ? 0 : quote_;
                    break;
                }
                if (brackets_ > 0) {
                    // A comment of the internal subset may hold quotes and brackets.
                    static constexpr char kOpen[] = "<!--";
                    matched_ = c == static_cast<std::uint8_t>(kOpen[matched_]) ? matched_ + 1 : c == '<' ? 1 : 0;
                    if (matched_ == 4) {
                        matched_ = 0;
                        st_ = St::DoctypeComment;
                        break;
                    }
                }
                if (c == '"' || c == '\'') {
                    quote_ = c;
                } else if (c == '[') {
                    ++brackets_;
                } else if (c == ']' && brackets_ > 0) {
                    --brackets_;
                } else if (c == '>' && brackets_ == 0) {
                    st_ = St::Text;
                }
                break;
            case St::StartName:
                if (NameChar(c)) {
                    if (!NameByte(c))
                        return Stop(i);
                    break;
                }
                st_ = St::Attributes;
                quote_ = 0;
                slash_ = false;
                [[fallthrough]];
            case St::Attributes:
                if (quote_ != 0) {
                    quote_ = c == quote_ ? 0 : quote_;
                } else if (c == '"' || c == '\'') {
                    quote_ = c;
                    slash_ = false;
                } else if (c == '<') {
                    return Stop(i);
                } else if (c == '>') {
                    st_ = St::Text;
                    if (depth_ == 0) {
                        rootSeen_ = true;
                        rootName_ = nameAt_;
                    }
                    if (!slash_)
                        ++depth_;
                    else if (depth_ == 0)
                        after_ = Position() + i + 1;  // an empty root element
                } else {
                    slash_ = c == '/';
                }
                break;
            case St::EndName:
                if (NameChar(c)) {
                    if (depth_ == 1 && (nameAt_ >= rootName_ || name_[nameAt_] != c))
                        return Stop(i);  // not the root's end tag
                    ++nameAt_;
                    break;
                }
                if (nameAt_ == 0 || (depth_ == 1 && nameAt_ != rootName_))
                    return Stop(i);
                st_ = St::EndClose;
                [[fallthrough]];
            case St::EndClose:
                if (c == '>') {
                    st_ = St::Text;
                    if (--depth_ == 0)
                        after_ = Position() + i + 1;
                } else if (!Space(c)) {
                    return Stop(i);
                }
                break;
            }
        }
        return length;
    }

private:
    enum class St { Text, Open, Pi, PiQuestion, Bang, Comment, Cdata, Doctype, DoctypeComment, StartName, Attributes, EndName, EndClose };

    static bool Space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool NameStart(std::uint8_t c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    }
    static bool NameChar(std::uint8_t c)
    {
        return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    // Keeps the root's name (up to the size kept); a longer one loses the file.
    bool NameByte(std::uint8_t c)
    {
        if (depth_ == 0) {
            if (nameAt_ >= sizeof name_)
                return false;
            name_[nameAt_] = c;
        }
        ++nameAt_;
        return true;
    }

    // Byte i of these fits no XML: before the root's end the file is lost,
    // after it the file ended with what was whole before.
    std::size_t Stop(std::size_t i)
    {
        if (after_ != 0)
            End(after_);
        else
            Lose();
        return i + 1;
    }

    St st_ = St::Text;
    std::uint64_t depth_ = 0;
    bool rootSeen_ = false;
    std::uint8_t name_[128] = {};
    std::size_t nameAt_ = 0, rootName_ = 0;
    unsigned matched_ = 0;
    std::uint8_t bang_ = 0, quote_ = 0;
    std::uint32_t brackets_ = 0;
    bool slash_ = false;
    std::uint64_t after_ = 0;  // past the root element and what whole followed it
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeXmlEnd(std::uint64_t maxSize) { return std::make_unique<XmlEnd>(maxSize); }

}  // namespace torvane
