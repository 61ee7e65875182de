#pragma once
// An editable combo box: a text field with a list of items, either its own or asked of a data source, and
// completion while typing (the first item that begins with the typed text, letter case included, fills in the rest
// as a selection).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/TextField.h"

namespace platform {

class ComboBox;

class ComboBoxDataSource {
public:
    virtual ~ComboBoxDataSource() = default;
    virtual long numberOfItemsInComboBox(ComboBox&) = 0;
    // The item at an index; none outside the list.
    virtual std::optional<std::string> comboBoxObjectValueForItemAtIndex(ComboBox&, long index) = 0;
    // The first index whose item equals the text, or notFound.
    virtual long comboBoxIndexOfItemWithStringValue(ComboBox&, const std::string&) { return -1; }
    // The completion of a typed text, or none.
    virtual std::optional<std::string> comboBoxCompletedString(ComboBox&, const std::string&) { return std::nullopt; }
};

// What a combo box tells its delegate besides the text field's messages.
class ComboBoxDelegate : public TextFieldDelegate {
public:
    virtual void comboBoxSelectionDidChange(ComboBox&) {}
};

class ComboBox : public TextField {
public:
    static constexpr long notFound = -1;
    explicit ComboBox(Rect frame = {});
    std::string className() const override { return "ComboBox"; }

    bool usesDataSource() const { return usesDataSource_; }
    void setUsesDataSource(bool on) { usesDataSource_ = on; }
    std::shared_ptr<ComboBoxDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<ComboBoxDataSource>& source) { dataSource_ = source; }
    std::shared_ptr<ComboBoxDelegate> comboBoxDelegate() const;
    bool completes() const { return completes_; }
    void setCompletes(bool on) { completes_ = on; }

    // Own items (without a data source).
    void addItemWithObjectValue(const std::string& item) { items_.push_back(item); }
    void removeAllItems() { items_.clear(); selected_ = notFound; }

    // Asks the data source again; the selection is cleared.
    void reloadData();
    long numberOfItems();
    std::optional<std::string> itemObjectValueAtIndex(long index);
    long indexOfItemWithObjectValue(const std::string& value);
    // Picks an item from the list: the field shows it, the delegate hears the selection change.
    void selectItemAtIndex(long index);
    long indexOfSelectedItem() const { return selected_; }

protected:
    void textDidChange() override;

private:
    std::optional<std::string> completionOf(const std::string& typed);
    std::weak_ptr<ComboBoxDataSource> dataSource_;
    std::vector<std::string> items_;
    bool usesDataSource_ = false;
    bool completes_ = false;
    long selected_ = notFound;
    size_t lastLength_ = 0;
};

using ComboBoxPtr = std::shared_ptr<ComboBox>;

}  // namespace platform
