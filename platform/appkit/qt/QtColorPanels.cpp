// The shared colour and font panels as Qt's colour and font dialogs, shown without modality; each choice the user
// makes in them goes to the model's panel at once (as the platform's panels report live changes).
#include <QColorDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QPointer>

#include <algorithm>
#include <optional>

#include "platform/appkit/ColorPanels.h"
#include "platform/appkit/qt/QtInternal.h"

namespace platform::qthost {

namespace {

// Components are clamped first, since a panel colour may lie outside 0 to 1: a red of 1.2 goes in
// as 1.0 and a blue of -0.1 as 0.0.
QColor qtColorOfPanel(const Color& c) {
    QColor q;
    q.setRgbF(float(std::clamp(c.red, 0.0, 1.0)), float(std::clamp(c.green, 0.0, 1.0)),
              float(std::clamp(c.blue, 0.0, 1.0)), float(std::clamp(c.alpha, 0.0, 1.0)));
    return q;
}

Color panelColorOfQt(const QColor& q) { return Color::rgb(q.redF(), q.greenF(), q.blueF(), q.alphaF()); }

// A size of zero or less becomes 13 points, the same fallback as in panelFontOfQt.
QFont qtFontOfPanel(const Font& font) {
    QFont q(QString::fromStdString(font.familyName()));
    q.setStyleName(QString::fromStdString(font.styleName()));
    q.setPointSizeF(font.pointSize() > 0 ? font.pointSize() : 13);
    return q;
}

// Gives nothing when the model has no font of that family, and the caller then drops the choice.
// QFont's point size is -1 for a font sized in pixels, so such a font comes back at 13 points.
std::optional<Font> panelFontOfQt(const QFont& q) {
    const double size = q.pointSizeF() > 0 ? q.pointSizeF() : 13;
    auto font = Font::named(q.family().toStdString(), size);
    if (!font) return std::nullopt;
    uint32_t traits = 0;
    if (q.bold()) traits |= Font::boldTrait;
    if (q.italic()) traits |= Font::italicTrait;
    if (traits) {
        // The second argument names both traits though only those found are set in the first. If
        // no such variant can be had, the plain font of the family is returned rather than
        // nothing.
        if (auto styled = font->withSymbolicTraits(traits, Font::boldTrait | Font::italicTrait)) return styled;
    }
    return font;
}

// The dialog is made on first use and kept. Colours go two ways: update() writes the panel's
// colour into the dialog with updating_ set, and the dialog's signal carries the user's choice
// back to the shared panel.
class QtColorPanelPresenter final : public ColorPanel::Presenter {
public:
    void show(ColorPanel& panel) override {
        auto* dialog = ensureDialog();
        // Done before showing, so the dialog opens with the panel's present colour and alpha
        // setting.
        update(panel);
        dialog->show();
        dialog->raise();
    }
    void hide(ColorPanel&) override {
        if (dialog_) dialog_->hide();
    }
    void update(ColorPanel& panel) override {
        auto* dialog = ensureDialog();
        // Setting the option or colour can emit currentColorChanged within the call. With the flag
        // set the handler ignores it, so the panel's own colour does not come back as a user's
        // choice.
        updating_ = true;
        dialog->setOption(QColorDialog::ShowAlphaChannel, panel.showsAlpha());
        dialog->setCurrentColor(qtColorOfPanel(panel.color()));
        updating_ = false;
    }

private:
    QColorDialog* ensureDialog() {
        if (!dialog_) {
            dialog_ = new QColorDialog();
            dialog_->setObjectName("tavrenColorPanel");
            dialog_->setOption(QColorDialog::NoButtons, true);
            dialog_->setOption(QColorDialog::DontUseNativeDialog, true);
            // The dialog reports one choice in steps (colour, then alpha): the last of one turn is the choice.
            QObject::connect(dialog_, &QColorDialog::currentColorChanged, [this](const QColor& color) {
                if (updating_ || !ColorPanel::sharedExists()) return;
                // A value in pending_ also means that a call is already queued. Two signals in one
                // turn thus overwrite one value and lead to one pickColor, with the second colour.
                const bool scheduled = pending_.has_value();
                pending_ = color;
                if (scheduled) return;
                QMetaObject::invokeMethod(
                    dialog_,
                    [this] {
                        if (!pending_) return;
                        const QColor chosen = *pending_;
                        // Emptied before pickColor, so a change made while the panel handles this
                        // one queues a call of its own.
                        pending_.reset();
                        if (ColorPanel::sharedExists()) ColorPanel::shared()->pickColor(panelColorOfQt(chosen));
                    },
                    Qt::QueuedConnection);
            });
        }
        return dialog_;
    }
    QPointer<QColorDialog> dialog_;
    std::optional<QColor> pending_;
    bool updating_ = false;
};

// Works as the colour presenter does, with the same updating_ and pending_ rules, but a choice
// passes through panelFontOfQt and may be dropped there.
class QtFontPanelPresenter final : public FontPanel::Presenter {
public:
    void show(FontPanel& panel) override {
        auto* dialog = ensureDialog();
        update(panel);
        dialog->show();
        dialog->raise();
    }
    void hide(FontPanel&) override {
        if (dialog_) dialog_->hide();
    }
    void update(FontPanel& panel) override {
        auto* dialog = ensureDialog();
        updating_ = true;
        // Without a panel font the dialog keeps the font it last had.
        if (auto font = panel.panelFont()) dialog->setCurrentFont(qtFontOfPanel(*font));
        updating_ = false;
    }

private:
    QFontDialog* ensureDialog() {
        if (!dialog_) {
            dialog_ = new QFontDialog();
            dialog_->setObjectName("tavrenFontPanel");
            dialog_->setOption(QFontDialog::NoButtons, true);
            dialog_->setOption(QFontDialog::DontUseNativeDialog, true);
            QObject::connect(dialog_, &QFontDialog::currentFontChanged, [this](const QFont& qfont) {
                if (updating_ || !FontPanel::sharedExists()) return;
                const bool scheduled = pending_.has_value();
                pending_ = qfont;
                if (scheduled) return;
                QMetaObject::invokeMethod(
                    dialog_,
                    [this] {
                        if (!pending_) return;
                        const QFont chosen = *pending_;
                        pending_.reset();
                        // Asked again because a turn of the loop lies between the signal and this
                        // call, and the shared panel may have gone meanwhile.
                        if (!FontPanel::sharedExists()) return;
                        if (auto font = panelFontOfQt(chosen)) FontPanel::shared()->pickFont(*font);
                    },
                    Qt::QueuedConnection);
            });
        }
        return dialog_;
    }
    QPointer<QFontDialog> dialog_;
    std::optional<QFont> pending_;
    bool updating_ = false;
};

}  // namespace

void installColorAndFontPanels() {
    ColorPanel::setPresenter(std::make_shared<QtColorPanelPresenter>());
    FontPanel::setPresenter(std::make_shared<QtFontPanelPresenter>());
}

}  // namespace platform::qthost
