// Multi-line text editing: while a text view is first responder, a QTextEdit covers it and reports every change
// of its text back to the view.
#include <QKeyEvent>
#include <QTextEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "platform/appkit/Application.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/qt/QtInternal.h"

namespace platform::qthost {

namespace {

class TextViewEditor final : public QTextEdit {
public:
    TextViewEditor(std::weak_ptr<TextView> view, QWidget* parent) : QTextEdit(parent), view_(std::move(view)) {
        setFrameShape(QFrame::NoFrame);
        // Plain text only (a paste drops its styles); the rich editor, unlike the plain one, keeps line heights.
        setAcceptRichText(false);
        connect(this, &QTextEdit::textChanged, this, [this] {
            if (auto v = view_.lock()) v->setEditedString(toPlainText().toStdString());
        });
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        auto v = view_.lock();
        // Tab moves on; command keys other than the editing ones go to the menus.
        if (v && (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab || e->key() == Qt::Key_Escape)) {
            if (auto w = v->window()) w->makeFirstResponder(nullptr);
            return;
        }
        if (v && (e->modifiers() & Qt::ControlModifier) && e->key() != Qt::Key_A && e->key() != Qt::Key_C &&
            e->key() != Qt::Key_V && e->key() != Qt::Key_X && e->key() != Qt::Key_Z) {
            if (auto w = v->window()) Application::shared()->sendEvent(keyEvent(e, true, w));
            return;
        }
        QTextEdit::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QTextEdit::focusOutEvent(e);
        if (auto v = view_.lock(); v && v->isEditing() && e->reason() != Qt::PopupFocusReason) {
            if (auto w = v->window()) w->makeFirstResponder(nullptr);
        }
    }

private:
    std::weak_ptr<TextView> view_;
};

QPointer<TextViewEditor> currentTextViewEditor;

void textViewBegan(TextView& view) {
    auto w = view.window();
    auto* host = w ? hostWindowOf(*w) : nullptr;
    if (!host) return;
    if (currentTextViewEditor) currentTextViewEditor->deleteLater();
    auto* editor = new TextViewEditor(std::static_pointer_cast<TextView>(view.shared_from_this()), host->canvas());
    Rect r = view.convertRectToView(view.bounds(), nullptr);
    QPointF topLeft = host->canvas()->fromWindow({r.minX(), r.maxY()});
    editor->setGeometry(int(topLeft.x()), int(topLeft.y()), int(r.width()), int(r.height()));
    editor->setPlainText(QString::fromStdString(view.string()));
    editor->setReadOnly(!view.isEditable());
    const Size inset = view.textContainerInset();
    editor->document()->setDocumentMargin(std::max(inset.width, inset.height));
    // The view's line height, on every paragraph (a new one takes its neighbour's); setting it changes no text, so
    // nobody hears of it.
    if (view.lineHeightMultiple() > 0 && view.lineHeightMultiple() != 1) {
        const QSignalBlocker quiet(editor);
        QTextCursor all(editor->document());
        all.select(QTextCursor::Document);
        QTextBlockFormat format;
        format.setLineHeight(view.lineHeightMultiple() * 100, QTextBlockFormat::ProportionalHeight);
        all.mergeBlockFormat(format);
    }
    editor->moveCursor(QTextCursor::End);
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    currentTextViewEditor = editor;
}

void textViewEnded(TextView&) {
    if (!currentTextViewEditor) return;
    TextViewEditor* editor = currentTextViewEditor;
    currentTextViewEditor = nullptr;
    if (auto* parent = editor->parentWidget()) parent->setFocus(Qt::OtherFocusReason);
    editor->hide();
    editor->deleteLater();
}

}  // namespace

void installTextViewEditing() {
    TextView::setEditingObserver([](TextView& view, bool didBegin) {
        if (didBegin) textViewBegan(view);
        else textViewEnded(view);
    });
}

}  // namespace platform::qthost
