#pragma once
// The working copy of one cue's text while a markup parser walks it: attribute runs and text changes are queued
// during the walk and made in one pass at the end, so a cue of many tags costs time in proportion to its length
// (making them one by one on the attributed string would cost in proportion to the square of the number of runs).
//
// MarkupRuns keeps the open attributes of a walk: at most one per key, with its start and value; closing one queues
// its run over [start, position) when 0 ≤ start < position ≤ length.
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

class MarkupRuns {
public:
    explicit MarkupRuns(MarkupBuffer& buffer) : buffer_(buffer) {}

    // Opens a key at `at`; a run of the same key that is open is first queued up to the start of the tag.
    void open(const std::string& key, size_t at, std::optional<AttributeValue> value, size_t tagStart);
    // Queues the open run of a key up to a position and forgets it.
    void close(const std::string& key, size_t at);
    // Queues the open run of a key up to a position and keeps it open.
    void closeKey(const std::string& key, size_t at);
    // Replaces the value of an open key, keeping its start.
    void set(const std::string& key, std::optional<AttributeValue> value);
    // Queues every open run up to the end of the text.
    void closeAll();

private:
    struct Open {
        int64_t start;
        std::optional<AttributeValue> value;
    };
    void queue(const std::string& key, const Open& open, int64_t position);
    MarkupBuffer& buffer_;
    std::map<std::string, Open> open_;
};

}  // namespace tavren
