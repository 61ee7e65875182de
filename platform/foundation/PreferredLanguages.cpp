#include "platform/foundation/PreferredLanguages.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {
std::mutex providerMutex;
std::function<std::vector<std::string>()>& provider() {
    static std::function<std::vector<std::string>()> p;
    return p;
}
}  // namespace

std::string languageIdentifierFromLocale(std::string_view value) {
    const size_t end = value.find_first_of(".@");
    std::string id(value.substr(0, end));
    if (id == "C" || id == "POSIX") return {};
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

std::vector<std::string> preferredLanguages() {
    {
        std::lock_guard lock(providerMutex);
        if (provider()) return provider()();
    }
    std::vector<std::string> result;
    auto add = [&](std::string_view value) {
        std::string id = languageIdentifierFromLocale(value);
        if (!id.empty() && std::find(result.begin(), result.end(), id) == result.end()) result.push_back(id);
    };
    if (const char* language = std::getenv("LANGUAGE")) {
        std::string_view list(language);
        size_t start = 0;
        while (start <= list.size()) {
            size_t colon = list.find(':', start);
            if (colon == std::string_view::npos) colon = list.size();
            add(list.substr(start, colon - start));
            start = colon + 1;
        }
    }
    for (const char* name : {"LC_ALL", "LANG"})
        if (const char* value = std::getenv(name)) add(value);
    return result;
}

void setPreferredLanguagesProvider(std::function<std::vector<std::string>()> p) {
    std::lock_guard lock(providerMutex);
    provider() = std::move(p);
}

}  // namespace platform
