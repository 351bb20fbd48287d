/*
 * Paints its own text, elided in the middle to the width the layout gives it. The full text goes
 * into the tool tip only when it had to be cut. The size hint is the label's own unless a positive
 * width was set. The minimum width is tiny, so the layout can squeeze the panel.
 */
#include "configurator/gui/status_text.h"

#include <QPainter>

namespace vanrix::qox {

void StatusText::setHintWidth(int width) {
    hintWidth_ = width;
    // Makes the layout ask for sizeHint again, so a new width takes effect.
    updateGeometry();
}

QSize StatusText::sizeHint() const {
    QSize size = QLabel::sizeHint();
    if (hintWidth_ > 0) size.setWidth(hintWidth_);
    return size;
}

QSize StatusText::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    // Two wide letters around an ellipsis set the narrowest width; the height stays QLabel's.
    size.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("W\u2026W")));
    return size;
}

void StatusText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
    // The tool tip is cleared when everything fits. Comparing first avoids setting it again on
    // every paint.
    const QString tip = shown == text() ? QString() : text();
    if (toolTip() != tip) setToolTip(tip);
}

}  // namespace vanrix::qox
