/*
 * Converts between UTF-8 and code points and groups the code points into the characters a reader
 * sees. characters() decodes the whole text, gathers code points until one starts a new character,
 * and encodes each group again; characterCount() does the same work and keeps just the size, so it
 * costs as much as the split.
 */
#include "application/values/UnicodeText.h"

#include "platform/foundation/Unicode.h"

namespace tavren::unicodetext {

namespace {
// Marks that join the character before them into one user-perceived character.
bool isCombining(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
           cp == 0x200D || (cp >= 0xE0100 && cp <= 0xE01EF);
}

}  // namespace

// Decodes UTF-8 into code points; a malformed byte stands for itself (U+FFFD would merge distinct inputs).
std::u32string decode(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is an upper bound.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        // The leading bits give the number of continuation bytes: 0xED >> 4 is 0xE, so two follow.
        // A continuation byte in lead position, such as 0x80, gives -1.
        const int extra = b0 < 0x80 ? 0 : (b0 >> 5) == 0x6 ? 1 : (b0 >> 4) == 0xE ? 2 : (b0 >> 3) == 0x1E ? 3 : -1;
        // i + extra is the index of the sequence's last byte, so it must lie inside the text
        // before the loop below reads that far.
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
            out.push_back(b0);  // a stray or truncated byte
            ++i;
            continue;
        }
        char32_t cp = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((b & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        // Just the lead byte is consumed, so the bytes after it are tried again as leads: E2 41 42
        // yields U+00E2, then "A" and "B".
        if (!ok) {
            out.push_back(b0);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) platform::appendUtf8(out, cp);
    return out;
}

std::vector<std::string> characters(std::string_view utf8) {
    std::vector<std::string> result;
    std::u32string current;
    bool joined = false;  // the previous code point was a zero-width joiner
    for (char32_t cp : decode(utf8)) {
        // A mark at the very start has nothing to join and opens a character of its own.
        if (!current.empty() && !joined && !isCombining(cp)) {
            result.push_back(encode(current));
            current.clear();
        }
        // The joiner itself counts as combining and stays with the character before it; this flag
        // then pulls in the code point after it, whatever that is.
        joined = cp == 0x200D;
        current.push_back(cp);
    }
    if (!current.empty()) result.push_back(encode(current));
    return result;
}

size_t characterCount(std::string_view utf8) { return characters(utf8).size(); }

}  // namespace tavren::unicodetext
