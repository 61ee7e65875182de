// Text editing: while a text field edits, a QLineEdit covers it and feeds the field's editing session.
#include <QCompleter>
#include <QKeyEvent>
#include <algorithm>
#include <QLineEdit>

#include "platform/appkit/Application.h"
#include "platform/appkit/ComboBox.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/qt/QtInternal.h"

namespace platform::qthost {

namespace {

class FieldEditor final : public QLineEdit {
public:
    FieldEditor(std::weak_ptr<TextField> field, QWidget* parent) : QLineEdit(parent), field_(std::move(field)) {
        setFrame(false);
        connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
            auto f = field_.lock();
            if (!f) return;
            const std::string typed = text.toStdString();
            f->setEditedText(typed);
            // The field may fill in more (a combo box's completion): show what it holds, the added part selected.
            const std::string& held = f->editedText();
            if (held == typed) return;
            const size_t start = std::min(f->selectionStart(), held.size());
            const size_t length = std::min(f->selectionLength(), held.size() - start);
            setText(QString::fromStdString(held));
            setSelection(int(QString::fromUtf8(held.data(), qsizetype(start)).size()),
                         int(QString::fromUtf8(held.data() + start, qsizetype(length)).size()));
        });
    }
    std::shared_ptr<TextField> field() const { return field_.lock(); }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        auto f = field_.lock();
        if (!f) return QLineEdit::keyPressEvent(e);
        // F10 opens the main menu from a field as from the window's content (a lone Alt, being Option, opens nothing).
        if (e->key() == Qt::Key_F10 && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            revealMenuBar(*f);
            return;
        }
        switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The field ends its session; one without an action of its own leaves the key to the default button.
            if (auto w = f->window()) f->keyDown(keyEvent(e, true, w));
            else f->endEditing(TextMovement::returnKey);
            return;
        case Qt::Key_Tab:
            f->endEditing(TextMovement::tab);
            return;
        case Qt::Key_Backtab:
            f->endEditing(TextMovement::backtab);
            return;
        case Qt::Key_Escape:
            f->abortEditing();
            if (auto w = f->window()) {
                w->makeFirstResponder(nullptr);
                // A dialog's Cancel button answers Escape as it does with no field editing.
                w->performKeyEquivalent(keyEvent(e, true, w));
            }
            return;
        case Qt::Key_Down:
            // A combo box shows its list below the field; the entry chosen becomes its selection.
            if (auto box = std::dynamic_pointer_cast<ComboBox>(f)) {
                showList(box);
                return;
            }
            break;
        default:
            break;
        }
        // Command keys (Ctrl on a PC keyboard) other than the editing ones go to the menus.
        if ((e->modifiers() & Qt::ControlModifier) && e->key() != Qt::Key_A && e->key() != Qt::Key_C &&
            e->key() != Qt::Key_V && e->key() != Qt::Key_X && e->key() != Qt::Key_Z) {
            if (auto w = f->window()) Application::shared()->sendEvent(keyEvent(e, true, w));
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QLineEdit::focusOutEvent(e);
        if (auto f = field_.lock(); f && f->isEditing() && e->reason() != Qt::PopupFocusReason) {
            if (auto w = f->window()) w->makeFirstResponder(nullptr);
        }
    }

private:
    static void revealMenuBar(TextField& field) {
        if (auto w = field.window())
            if (auto* host = hostWindowOf(*w)) host->revealMenuBar();
    }
    void showList(const std::shared_ptr<ComboBox>& box) {
        QStringList items;
        for (long i = 0, n = box->numberOfItems(); i < n; ++i)
            if (auto item = box->itemObjectValueAtIndex(i)) items << QString::fromStdString(*item);
        if (items.isEmpty()) return;
        if (list_) list_->deleteLater();
        list_ = new QCompleter(items, this);
        list_->setWidget(this);
        list_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
        list_->setCaseSensitivity(Qt::CaseSensitive);
        std::weak_ptr<ComboBox> weak = box;
        connect(list_, qOverload<const QString&>(&QCompleter::activated), this, [this, weak](const QString& text) {
            auto b = weak.lock();
            if (!b) return;
            b->selectItemAtIndex(b->indexOfItemWithObjectValue(text.toStdString()));
            setText(QString::fromStdString(b->isEditing() ? b->editedText() : b->stringValue()));
        });
        list_->setCompletionPrefix(QString());
        list_->complete();
    }

    std::weak_ptr<TextField> field_;
    QPointer<QCompleter> list_;
};

QPointer<FieldEditor> current;

// The field's place on the canvas, where its line edit lies.
QRect placeOf(TextField& field, Canvas& canvas) {
    Rect r = field.convertRectToView(field.bounds(), nullptr);
    QPointF topLeft = canvas.fromWindow({r.minX(), r.maxY()});
    return {int(topLeft.x()), int(topLeft.y()), int(r.width()), int(r.height())};
}

void began(TextField& field) {
    auto w = field.window();
    if (!w) return;
    auto* host = hostWindowOf(*w);
    if (!host) return;
    if (current) current->deleteLater();
    auto shared = std::static_pointer_cast<TextField>(field.shared_from_this());
    auto* editor = new FieldEditor(shared, host->canvas());
    editor->setGeometry(placeOf(field, *host->canvas()));
    editor->setText(QString::fromStdString(field.editedText()));
    editor->setAlignment(field.alignment() == TextAlignment::center  ? Qt::AlignHCenter
                         : field.alignment() == TextAlignment::right ? Qt::AlignRight
                                                                      : Qt::AlignLeft);
    editor->setReadOnly(!field.isEditable());
    // A secure field's text never shows as it is typed; an emptied field shows its placeholder as the field does.
    editor->setEchoMode(dynamic_cast<SecureTextField*>(&field) ? QLineEdit::Password : QLineEdit::Normal);
    editor->setPlaceholderText(QString::fromStdString(field.placeholderString()));
    // A search field keeps its clear button while it edits (the line edit covers the one the field draws).
    if (dynamic_cast<SearchField*>(&field)) editor->setClearButtonEnabled(true);
    editor->selectAll();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    current = editor;
}

void ended(TextField&) {
    if (!current) return;
    FieldEditor* editor = current;
    current = nullptr;
    if (auto* parent = editor->parentWidget()) parent->setFocus(Qt::OtherFocusReason);
    editor->hide();
    editor->deleteLater();
}

}  // namespace

void followEditedField(Canvas& canvas) {
    if (!current || current->parentWidget() != &canvas) return;
    auto field = current->field();
    if (!field || !field->isEditing() || !field->window()) return;
    // A field that grows or moves while it edits (a search field widening as it opens) keeps its line edit over it,
    // so the typed text and the clear button lie inside the field as drawn.
    const QRect place = placeOf(*field, canvas);
    if (place != current->geometry()) current->setGeometry(place);
}

void installTextEditing() {
    TextField::setEditingObserver([](TextField& field, bool didBegin) {
        if (didBegin) began(field);
        else ended(field);
    });
}

}  // namespace platform::qthost
