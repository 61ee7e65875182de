// Rich text of any bytes: the reader never reads outside its input, never keeps more characters than it was given,
// and every run it makes carries a font and a colour.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "application/shell/RichText.h"
#include "platform/graphics/TextAttributes.h"

namespace {
void richTextRequire(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(input), size);
    const auto result = tavren::readRichText(text);
    // Each input byte gives at most two UTF-16 units (a four-byte UTF-8 character gives a pair; a named mark or \u
    // takes more bytes than it gives).
    richTextRequire(result.length() <= 2 * size);
    for (size_t at = 0; at < result.length();) {
        platform::TextRange run;
        const auto attributes = result.attributes(at, &run);
        richTextRequire(attributes.count(platform::TextAttribute::font) == 1);
        richTextRequire(attributes.count(platform::TextAttribute::foregroundColor) == 1);
        richTextRequire(run.length > 0 && run.location <= at);
        at = run.end();
    }
    return 0;
}
