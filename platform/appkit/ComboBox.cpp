/*
 * Serves the list from the box's own items or, with usesDataSource_ on, from a weakly held source,
 * and fills in typed text from the same place. Both picking and typing go through the edited text
 * and record its length in lastLength_, which is how textDidChange tells growth from deletion. A
 * source that has gone away acts as an empty list.
 */
#include "platform/appkit/ComboBox.h"

#include <algorithm>

namespace platform {

ComboBox::ComboBox(Rect frame) : TextField(frame) {
    setEditable(true);
    setBezeled(true);
}

std::shared_ptr<ComboBoxDelegate> ComboBox::comboBoxDelegate() const {
    return std::dynamic_pointer_cast<ComboBoxDelegate>(delegate());
}

void ComboBox::reloadData() {
    selected_ = notFound;
    setNeedsDisplay(true);
}

long ComboBox::numberOfItems() {
    if (!usesDataSource_) return static_cast<long>(items_.size());
    auto source = dataSource();
    return source ? std::max(0L, source->numberOfItemsInComboBox(*this)) : 0;
}

std::optional<std::string> ComboBox::itemObjectValueAtIndex(long index) {
    if (index < 0) return std::nullopt;
    if (!usesDataSource_) return size_t(index) < items_.size() ? std::optional(items_[size_t(index)]) : std::nullopt;
    auto source = dataSource();
    // The source's current count is checked first, so an index kept from before the list shrank
    // gives no item.
    if (!source || index >= source->numberOfItemsInComboBox(*this)) return std::nullopt;
    return source->comboBoxObjectValueForItemAtIndex(*this, index);
}

long ComboBox::indexOfItemWithObjectValue(const std::string& value) {
    if (usesDataSource_) {
        auto source = dataSource();
        return source ? source->comboBoxIndexOfItemWithStringValue(*this, value) : notFound;
    }
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == value) return static_cast<long>(i);
    return notFound;
}

void ComboBox::selectItemAtIndex(long index) {
    auto item = itemObjectValueAtIndex(index);
    if (!item) return;
    selected_ = index;
    // The delegate may release the last outside reference to the box, so it is held until the
    // method returns.
    auto keep = shared_from_this();
    if (isEditing()) {
        replaceEditedText(*item, item->size(), 0);
        lastLength_ = item->size();
    } else {
        setStringValue(*item);
    }
    if (auto d = comboBoxDelegate()) d->comboBoxSelectionDidChange(*this);
}

std::optional<std::string> ComboBox::completionOf(const std::string& typed) {
    if (usesDataSource_) {
        auto source = dataSource();
        return source ? source->comboBoxCompletedString(*this, typed) : std::nullopt;
    }
    for (const auto& item : items_)
        if (item.starts_with(typed)) return item;
    return std::nullopt;
}

void ComboBox::textDidChange() {
    // Typing at the end of the text (it grew) completes; deleting never does, so the user can erase a completion.
    const std::string typed = editedText();
    const bool grew = typed.size() > lastLength_;
    lastLength_ = typed.size();
    // With the item "Apple" and "A" already seen, typing "p" gives length 2 against 1, and the
    // text becomes "Apple" with 3 units selected from 2. Erasing that selection leaves length 2
    // again, which is no growth, so it does not come back.
    if (completes_ && grew && !typed.empty() && selectionStart() == typed.size() && selectionLength() == 0) {
        if (auto completion = completionOf(typed); completion && completion->size() > typed.size() &&
                                                   completion->starts_with(typed)) {
            replaceEditedText(*completion, typed.size(), completion->size() - typed.size());
        }
    }
    TextField::textDidChange();
}

}  // namespace platform
