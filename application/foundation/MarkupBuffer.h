#pragma once
// The working copy of one cue's text while a markup parser walks it: attribute runs and text changes are queued
// during the walk and made in one pass at the end, so a cue of many tags costs time in proportion to its length
// (making them one by one on the attributed string would cost in proportion to the square of the number of runs).
// Attributer (Attributer.h) queues the attribute runs of a tag walk on it.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/AttributedString.h"

namespace tavren {

using namespace platform;

class MarkupBuffer {
public:
    explicit MarkupBuffer(const AttributedString& source);

    const std::u16string& text() const { return source_.string(); }
    size_t length() const { return source_.length(); }

    // Queues an attribute over a range; a later one wins over an earlier one for the same key.
    void apply(std::string key, AttributeValue value, TextRange range);
    // Queues the replacement of a range of at least one character; the new text takes the attributes of the first
    // character it replaces. Overlapping changes are merged into the first (its replacement stands).
    void edit(TextRange range, std::u16string replacement = {});
    // Forgets the queued changes that start at or after a position. Changes queued in position order (as a walk
    // from left to right queues them) are dropped from the back, so each costs once however often this is asked.
    void dropEditsFrom(size_t position);
    bool hasWork() const { return !applications_.empty() || !edits_.empty(); }

    // The text as it was, with the attributes it had before the walk.
    AttributedString substring(TextRange range) const { return source_.substring(range); }
    // The text with every queued attribute and change made.
    AttributedString finish() const;

private:
    struct Application {
        std::string key;
        AttributeValue value;
        TextRange range;
    };
    struct Edit {
        TextRange range;
        std::u16string replacement;
    };
    const AttributedString& source_;
    std::vector<Application> applications_;
    std::vector<Edit> edits_;
    bool editsInOrder_ = true;  // every queued change starts at or after the one before it
};

}  // namespace tavren
