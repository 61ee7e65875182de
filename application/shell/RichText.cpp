/*
 * Turns RTF text into an attributed string in one forward pass. read takes a byte at a time and
 * sends it to a brace push or pop, to controlWord (which parses a word and hands it to apply), to
 * the UTF-8 decoder, or straight to put, where all shown characters end up. Formatting lives on a
 * stack with one entry per open group, and put compares the top entry with the style of the run
 * being built, calling flush when they differ. flush closes a run, so read has to call it once
 * more at the end or the last run would be lost.
 */
#include "application/shell/RichText.h"

#include <cctype>
#include <map>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/TextAttributes.h"

namespace tavren {

namespace {

// The formatting in force inside one brace group. A nested group starts as a copy of its parent,
// so skipped also covers every group inside a skipped one.
struct RichTextGroupState {
    bool bold = false;
    bool italic = false;
    bool skipped = false;  // a destination whose text is not shown
    int halfPoints = 24;
    int unicodeSkip = 1;   // characters that stand in after \uN for readers without Unicode
};

// Windows-1252's characters 0x80…0x9F; the other bytes are the same code points.
char16_t richTextWindows1252(unsigned byte) {
    static const char16_t high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    return byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : static_cast<char16_t>(byte);
}

int richTextHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class RichTextReader {
public:
    // The stack starts with one default state that read never pops, so state() is valid even after
    // surplus closing braces or for text outside any group.
    explicit RichTextReader(std::string_view text) : in_(text) { stack_.emplace_back(); }

    platform::AttributedString read() {
        while (at_ < in_.size()) {
            const char c = in_[at_++];
            if (c == '{') {
                stack_.push_back(stack_.back());
                groupStart_ = true;
                continue;
            }
            if (c == '}') {
                if (stack_.size() > 1) stack_.pop_back();
                groupStart_ = false;
                continue;
            }
            if (c == '\\') {
                // groupStart_ is cleared only after this call, because apply reads it to see
                // whether the word is the first thing in its group.
                controlWord();
                groupStart_ = false;
                continue;
            }
            groupStart_ = false;
            if (c == '\r' || c == '\n') continue;
            // UTF-8 in the text itself (not strictly RTF, but what an editor may leave) is taken as such.
            if (static_cast<unsigned char>(c) >= 0x80) {
                utf8Byte(static_cast<unsigned char>(c));
                continue;
            }
            put(static_cast<char16_t>(c));
        }
        flush();
        return platform::AttributedString::fromRuns(std::move(text_), std::move(runs_));
    }

private:
    RichTextGroupState& state() { return stack_.back(); }

    void controlWord() {
        if (at_ >= in_.size()) return;
        const char c = in_[at_];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++at_;
            switch (c) {
            case '\\': case '{': case '}': put(static_cast<char16_t>(c)); break;
            case '~': put(u'\u00A0'); break;
            case '_': put(u'\u2011'); break;
            case '*': state().skipped = true; break;
            case '\'': {
                const int hi = at_ < in_.size() ? richTextHexDigit(in_[at_]) : -1;
                const int lo = at_ + 1 < in_.size() ? richTextHexDigit(in_[at_ + 1]) : -1;
                if (hi < 0 || lo < 0) break;
                at_ += 2;
                if (pendingSkip_ > 0) { --pendingSkip_; break; }
                put(richTextWindows1252(static_cast<unsigned>(hi * 16 + lo)));
                break;
            }
            case '\r': case '\n': put(u'\n'); break;  // a backslash before a line break is a paragraph
            default: break;
            }
            return;
        }
        std::string word;
        while (at_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[at_])) && word.size() < 32)
            word += in_[at_++];
        while (at_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[at_]))) ++at_;  // an absurd word
        bool hasParameter = false, negative = false;
        long parameter = 0;
        if (at_ < in_.size() && in_[at_] == '-') { negative = true; ++at_; }
        int digits = 0;
        while (at_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[at_]))) {
            // Digits after the ninth are read past but not added, which keeps parameter at
            // 999999999 or less, within a 32-bit long.
            if (digits++ < 9) parameter = parameter * 10 + (in_[at_] - '0');
            hasParameter = true;
            ++at_;
        }
        if (negative) parameter = -parameter;
        // One space after a control word only ends it and is not text; a second space would be
        // shown.
        if (at_ < in_.size() && in_[at_] == ' ') ++at_;
        apply(word, hasParameter, parameter);
    }

    void apply(const std::string& word, bool hasParameter, long parameter) {
        static const char* const destinations[] = {"fonttbl", "colortbl", "stylesheet", "info",   "pict",
                                                   "header",  "footer",   "footnote",   "object", "listtable",
                                                   "listoverridetable", "generator", "expandedcolortbl"};
        // A destination name counts only right after the opening brace; the same word later in a
        // group skips nothing.
        if (groupStart_)
            for (const char* destination : destinations)
                if (word == destination) state().skipped = true;
        if (word == "par" || word == "line") put(u'\n');
        else if (word == "tab") put(u'\t');
        else if (word == "b") state().bold = !hasParameter || parameter != 0;
        else if (word == "i") state().italic = !hasParameter || parameter != 0;
        else if (word == "plain") state().bold = state().italic = false, state().halfPoints = 24;
        else if (word == "fs" && hasParameter && parameter >= 2 && parameter <= 400) state().halfPoints = int(parameter);
        else if (word == "uc" && hasParameter && parameter >= 0 && parameter <= 8) state().unicodeSkip = int(parameter);
        else if (word == "u" && hasParameter) {
            // RTF writes the code as a signed 16-bit number, so the upper half comes as negatives:
            // -10179 + 65536 = 55357, which is 0xD83D, the first half of a surrogate pair. What is
            // still out of range becomes U+FFFD.
            long code = parameter < 0 ? parameter + 65536 : parameter;
            if (code < 0 || code > 0xFFFF) code = 0xFFFD;
            put(static_cast<char16_t>(code));
            pendingSkip_ = state().unicodeSkip;
            return;
        } else if (word == "emdash") put(u'\u2014');
        else if (word == "endash") put(u'\u2013');
        else if (word == "bullet") put(u'\u2022');
        else if (word == "lquote") put(u'\u2018');
        else if (word == "rquote") put(u'\u2019');
        else if (word == "ldblquote") put(u'\u201C');
        else if (word == "rdblquote") put(u'\u201D');
    }

    // Gathers one character over several calls: a lead byte sets how many bytes follow, and put is
    // called when the last one arrives. The bytes E2 80 94 give 2, then 128, then 8212, which is
    // U+2014. A continuation byte with no lead becomes U+FFFD.
    void utf8Byte(unsigned char byte) {
        if (byte >= 0xC0) {
            utf8Need_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
            utf8Code_ = byte & (0x3F >> utf8Need_);
            return;
        }
        if (utf8Need_ == 0) { put(u'\uFFFD'); return; }
        utf8Code_ = (utf8Code_ << 6) | (byte & 0x3F);
        if (--utf8Need_ > 0) return;
        if (utf8Code_ >= 0x10000 && utf8Code_ <= 0x10FFFF) {
            const char32_t v = utf8Code_ - 0x10000;
            put(static_cast<char16_t>(0xD800 + (v >> 10)));
            put(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            put(utf8Code_ < 0x10000 ? static_cast<char16_t>(utf8Code_) : u'\uFFFD');
        }
    }

    void put(char16_t c) {
        if (pendingSkip_ > 0 && c != u'\n') {
            --pendingSkip_;
            return;
        }
        const auto& s = state();
        if (s.skipped) return;
        // Runs are cut when a character arrives in another style, not at the control word, so
        // toggles with no text between them leave no empty run.
        if (runLength_ > 0 && (s.bold != runBold_ || s.italic != runItalic_ || s.halfPoints != runHalfPoints_)) flush();
        runBold_ = s.bold;
        runItalic_ = s.italic;
        runHalfPoints_ = s.halfPoints;
        text_.push_back(c);
        ++runLength_;
    }

    void flush() {
        if (runLength_ == 0) return;
        // One font per size and style, made once (a long text has many runs but few faces).
        const int faceKey = runHalfPoints_ * 4 + (runBold_ ? 1 : 0) + (runItalic_ ? 2 : 0);
        // The two style flags fill 0 to 3 below four times the size, so keys cannot collide: 12
        // points bold is 24 * 4 + 1 = 97.
        auto face = faces_.find(faceKey);
        if (face == faces_.end()) {
            auto font = platform::Font::systemFont(runHalfPoints_ / 2.0, runBold_ ? platform::Font::Weight::bold
                                                                                : platform::Font::Weight::regular);
            if (runItalic_)
                if (auto slanted = font.withSymbolicTraits(platform::Font::italicTrait, platform::Font::italicTrait))
                    font = *slanted;
            face = faces_.emplace(faceKey, font).first;
        }
        platform::Attributes attributes{{platform::TextAttribute::font, face->second},
                                        {platform::TextAttribute::foregroundColor, platform::Color::black()}};
        runs_.push_back({runLength_, std::move(attributes)});
        runLength_ = 0;
    }

    std::string_view in_;
    size_t at_ = 0;
    std::vector<RichTextGroupState> stack_;
    bool groupStart_ = false;
    int pendingSkip_ = 0;
    int utf8Need_ = 0;
    char32_t utf8Code_ = 0;
    std::u16string text_;
    std::vector<platform::AttributedString::AttributeRun> runs_;
    // UTF-16 units at the end of text_ that no entry of runs_ covers yet.
    size_t runLength_ = 0;
    bool runBold_ = false, runItalic_ = false;
    int runHalfPoints_ = 24;
    std::map<int, platform::Font> faces_;
};

}  // namespace

platform::AttributedString readRichText(std::string_view rtf) { return RichTextReader(rtf).read(); }

}  // namespace tavren
