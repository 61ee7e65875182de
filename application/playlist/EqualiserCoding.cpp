#include "application/playlist/EqualiserCoding.h"

#include "application/foundation/VideoFilters.h"

using namespace platform;

namespace tavren::stored {

namespace {
struct CodedFilter {
    CIFilterDescription description;
    void encode(KeyedEncodingContainer& c) const {
        c.encode("name", description.name);
        c.encode("values", description.values);
        c.encode("isEnabled", description.isEnabled);
    }
    static CodedFilter decode(const KeyedDecodingContainer& c) {
        return {CIFilterDescription(c.decode<std::string>("name"), c.decode<std::vector<double>>("values"),
                                    c.decode<bool>("isEnabled"))};
    }
};
}  // namespace

void CodedVideoEQ::encode(KeyedEncodingContainer& c) const {
    c.encode("id", value.id);
    c.encode("name", value.name);
    std::vector<CodedFilter> filters;
    for (const auto& filter : value.filters)
        if (filter) filters.push_back({CIFilterDescription(*filter)});
    c.encode("filters", filters);
}

CodedVideoEQ CodedVideoEQ::decode(const KeyedDecodingContainer& c) {
    CodedVideoEQ result;
    result.value.id = c.decode<int64_t>("id");
    result.value.name = c.decode<std::string>("name");
    for (const auto& coded : c.decode<std::vector<CodedFilter>>("filters")) {
        auto filter = coded.description.makeFilter();
        if (!filter) {
            CodingPath path = c.codingPath();
            path.push_back("filters");
            coding::throwCorrupted(path, "The filter \"" + coded.description.name + "\" cannot be made.");
        }
        result.value.filters.push_back(std::move(filter));
    }
    return result;
}

void CodedAudioEQ::encode(KeyedEncodingContainer& c) const {
    c.encode("id", value.id);
    c.encode("name", value.name);
    c.encode("values", value.values);
}

CodedAudioEQ CodedAudioEQ::decode(const KeyedDecodingContainer& c) {
    return {AudioEQ{c.decode<int64_t>("id"), c.decode<std::string>("name"), c.decode<std::vector<float>>("values")}};
}

}  // namespace tavren::stored
