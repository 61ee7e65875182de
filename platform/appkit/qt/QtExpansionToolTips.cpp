// The host's expansion tool tip: a borderless window above every other, transparent for input (the pointer stays
// over the field under it), painted by the field's cell through the drawing layer.
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <cmath>

#include "platform/appkit/ExpansionToolTip.h"
#include "platform/appkit/qt/QtInternal.h"
#include "platform/graphics/ImageContext.h"

namespace platform::qthost {

namespace {

class TipWindow : public QWidget {
public:
    TipWindow()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                               Qt::WindowDoesNotAcceptFocus) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName("expansionToolTip");
        setWindowTitle("Tavren expansion tip");
    }
    void setTip(const ExpansionToolTip& tip) {
        tip_ = tip;
        setGeometry(toQt(tip.screenFrame));
        update();
    }

    // Qt makes the native window of a tool tip anew when it first shows, and the new one takes the pointer (X gives
    // it the default input shape): once shown, the flag is set again on the window that shows, which gives it an
    // empty input shape, so a press goes to the window under the tip.
    void makeTransparentForInput() {
        if (QWindow* handle = windowHandle()) {
            const Qt::WindowFlags flags = handle->flags() | Qt::WindowTransparentForInput;
            handle->setFlags(flags & ~Qt::WindowTransparentForInput);
            handle->setFlags(flags);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double scale = devicePixelRatioF();
        const int w = std::max(1, int(std::ceil(width() * scale))), h = std::max(1, int(std::ceil(height() * scale)));
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            ImageContext context(reinterpret_cast<uint32_t*>(image.bits()), w, h, size_t(image.bytesPerLine()), false,
                                 scale);
            tip_.draw(context);
        }
        image.setDevicePixelRatio(scale);
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPointF(0, 0), image);
    }

private:
    ExpansionToolTip tip_;
};

// The one tip window (main thread only).
QPointer<TipWindow>& tipWindow() {
    static QPointer<TipWindow> window;
    return window;
}

class QtExpansionToolTipPresenter final : public ExpansionToolTipPresenter {
public:
    void show(const ExpansionToolTip& tip) override {
        auto& window = tipWindow();
        if (!window) window = new TipWindow;
        window->setTip(tip);
        window->show();
        window->makeTransparentForInput();
        window->raise();
    }
    void hide() override {
        if (auto& window = tipWindow()) window->hide();
    }
};

}  // namespace

void installExpansionToolTips() { expansionToolTips::setPresenter(std::make_shared<QtExpansionToolTipPresenter>()); }

bool expansionTipCovers(const QPoint& global) {
    auto& window = tipWindow();
    return window && window->isVisible() && window->geometry().contains(global);
}

}  // namespace platform::qthost
