#pragma once
// Localized texts: look-up by key in the application's string tables (a missing key shows the key itself), and a
// formatter for the format keys that checks every conversion against the argument it is given, so a table text can
// never make the program read an argument as the wrong type.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavren {

// The text of a key in a table of the main bundle ("Localizable" unless named); the key when the table has none.
std::string localized(const std::string& key, const std::string& table = "Localizable");

// One argument of a format: an integer, a real or a text.
using FormatArgument = std::variant<int64_t, double, std::string>;

// Fills %@, %d, %i, %ld, %lld, %u, %lu, %f, %.Nf, %g, %x and %% (and positional forms such as %1$@) from the
// arguments in order. A conversion that does not fit its argument (a number for %@ is shown as text, a text for a
// number shows the text unchanged) or lacks an argument is kept as it is written.
std::string formatText(std::string_view format, const std::vector<FormatArgument>& arguments);
// localized(key) filled with the arguments.
std::string localizedFormat(const std::string& key, const std::vector<FormatArgument>& arguments,
                            const std::string& table = "Localizable");

// The shared keys, numbered 0 to 122.
const std::array<const char*, 123>& localizationKeys();
inline const char* localizationKey(size_t number) { return number < 123 ? localizationKeys()[number] : ""; }

}  // namespace tavren
