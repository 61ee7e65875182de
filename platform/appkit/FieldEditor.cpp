#include "platform/appkit/FieldEditor.h"

#include "platform/appkit/TextField.h"
#include "platform/appkit/Window.h"

namespace platform {

void FieldEditor::setString(const std::string& text) {
    string_ = text;
    selectAll(this);
}

std::shared_ptr<FieldEditor> FieldEditor::activeEditor(const Window& window) {
    auto field = std::dynamic_pointer_cast<TextField>(window.firstResponder());
    if (!field || !field->isEditing()) return nullptr;
    return field->currentFieldEditor();
}

}  // namespace platform
