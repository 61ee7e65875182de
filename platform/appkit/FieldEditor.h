#pragma once
// Custom field editors. A text field's cell may hand out its own editor for a field (fieldEditorForView); while the
// field edits, the editor lies over it, draws it and takes its keys in place of the host's native line edit. An
// editor that records keys (a shortcut recorder) is given every key-down by the application's key routing before any
// key equivalent or menu item sees it.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/appkit/View.h"

namespace platform {

class TextField;
class Window;

class FieldEditor : public View {
public:
    explicit FieldEditor(Rect frame = {}) : View(frame) {}
    std::string className() const override { return "FieldEditor"; }

    // The field the editor edits for now (its delegate), or nothing.
    std::shared_ptr<TextField> delegateField() const { return field_.lock(); }
    void setDelegateField(const std::shared_ptr<TextField>& field) { field_ = field; }

    const std::string& string() const { return string_; }
    // Sets the text and selects all of it.
    virtual void setString(const std::string& text);
    bool isAllSelected() const { return allSelected_; }
    void selectAll(Object* sender = nullptr) {
        allSelected_ = true;
        setNeedsDisplay(true);
    }

    // Keys reach a recording editor through the application's routing; clicks inside neither move a caret nor
    // change the selection.
    void keyDown(const Event&) override {}
    void mouseDown(const Event&) override {}
    void rightMouseDown(const Event&) override {}
    void mouseUp(const Event&) override {}

    // Whether every key-down goes to recordKey while the editor edits in the key window.
    virtual bool recordsKeys() const { return false; }
    virtual void recordKey(uint64_t modifierFlags, uint16_t keyCode) {}

    // The editor of the window's first responder when that is a field editing through one, else nothing.
    static std::shared_ptr<FieldEditor> activeEditor(const Window& window);

private:
    std::weak_ptr<TextField> field_;
    std::string string_;
    bool allSelected_ = false;
};

using FieldEditorPtr = std::shared_ptr<FieldEditor>;

}  // namespace platform
