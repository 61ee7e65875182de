#include "application/foundation/MarkupBuffer.h"

#include <algorithm>
#include <set>

namespace tavren {

MarkupBuffer::MarkupBuffer(const AttributedString& source) : source_(source) {}

void MarkupBuffer::apply(std::string key, AttributeValue value, TextRange range) {
    if (range.length == 0 || range.location >= length()) return;
    range.length = std::min(range.length, length() - range.location);
    applications_.push_back({std::move(key), std::move(value), range});
}

void MarkupBuffer::edit(TextRange range, std::u16string replacement) {
    if (range.length == 0) return;
    if (!edits_.empty() && range.location < edits_.back().range.location) editsInOrder_ = false;
    edits_.push_back({range, std::move(replacement)});
}

void MarkupBuffer::dropEditsFrom(size_t position) {
    if (!editsInOrder_) {
        std::erase_if(edits_, [&](const Edit& e) { return e.range.location >= position; });
        editsInOrder_ = std::is_sorted(edits_.begin(), edits_.end(),
                                       [](const Edit& a, const Edit& b) { return a.range.location < b.range.location; });
        return;
    }
    while (!edits_.empty() && edits_.back().range.location >= position) edits_.pop_back();
}

AttributedString MarkupBuffer::finish() const {
    if (!hasWork()) return source_;
    const std::u16string& text = source_.string();
    const size_t n = text.size();

    // The changes in position order, overlapping ones merged.
    std::vector<Edit> edits = edits_;
    for (auto& e : edits) {
        e.range.location = std::min(e.range.location, n);
        e.range.length = std::min(e.range.length, n - e.range.location);
    }
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.range.location < b.range.location; });
    std::vector<Edit> merged;
    for (auto& e : edits) {
        if (!merged.empty() && e.range.location < merged.back().range.end()) {
            Edit& last = merged.back();
            last.range.length = std::max(last.range.end(), e.range.end()) - last.range.location;
            continue;
        }
        merged.push_back(std::move(e));
    }

    // Every position where something starts or ends.
    std::vector<size_t> cuts{0, n};
    std::vector<std::pair<TextRange, const Attributes*>> base;
    source_.enumerateAttributes(source_.fullRange(), [&](const Attributes& a, TextRange r, bool&) {
        base.emplace_back(r, &a);
        cuts.push_back(r.location);
    });
    struct Event {
        size_t at;
        bool starts;
        size_t index;
    };
    std::vector<Event> events;
    events.reserve(applications_.size() * 2);
    for (size_t i = 0; i < applications_.size(); ++i) {
        const TextRange& r = applications_[i].range;
        events.push_back({r.location, true, i});
        events.push_back({r.end(), false, i});
        cuts.push_back(r.location);
        cuts.push_back(r.end());
    }
    for (const auto& e : merged) {
        cuts.push_back(e.range.location);
        cuts.push_back(e.range.end());
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });

    std::map<std::string, std::set<size_t>, std::less<>> active;  // key → queued applications covering the segment
    size_t nextEvent = 0, nextBase = 0, nextEdit = 0;
    std::u16string out;
    out.reserve(n);
    std::vector<AttributedString::AttributeRun> runs;
    auto emit = [&](std::u16string_view piece, Attributes attributes) {
        if (piece.empty()) return;
        out.append(piece);
        if (!runs.empty() && runs.back().attributes == attributes)
            runs.back().length += piece.size();
        else
            runs.push_back({piece.size(), std::move(attributes)});
    };
    auto attributesOfSegment = [&](size_t at) {
        while (nextBase < base.size() && base[nextBase].first.end() <= at) ++nextBase;
        Attributes a;
        if (nextBase < base.size() && base[nextBase].first.contains(at)) a = *base[nextBase].second;
        for (const auto& [key, set] : active)
            if (!set.empty()) a.insert_or_assign(key, applications_[*set.rbegin()].value);
        return a;
    };

    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        size_t from = cuts[c], to = cuts[c + 1];
        while (nextEvent < events.size() && events[nextEvent].at <= from) {
            const Event& e = events[nextEvent++];
            auto& set = active[applications_[e.index].key];
            if (e.starts)
                set.insert(e.index);
            else
                set.erase(e.index);
        }
        // Change boundaries are cuts: a segment lies wholly inside one change or outside all of them.
        while (nextEdit < merged.size() && merged[nextEdit].range.end() <= from) ++nextEdit;
        if (nextEdit < merged.size() && merged[nextEdit].range.location <= from) {
            if (merged[nextEdit].range.location == from) emit(merged[nextEdit].replacement, attributesOfSegment(from));
            continue;
        }
        emit(std::u16string_view(text).substr(from, to - from), attributesOfSegment(from));
    }
    return AttributedString::fromRuns(std::move(out), std::move(runs));
}

}  // namespace tavren
