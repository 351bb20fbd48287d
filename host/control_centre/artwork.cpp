/*
 * Draws the control centre's images in code with QPainter. Front makes a transparent square,
 * starts the caller's painter on it and paints the dark rounded face, leaving the painter active.
 * DrawStateIcon and DrawLogo then paint lamps and shapes on that image and must end the painter
 * before returning it. Lamp paints a filled circle with a darker rim whose width scales with the
 * radius.
 */
#include "host/control_centre/artwork.h"

#include <QPainter>
#include <QPainterPath>

namespace vanrix::Mirtel {

namespace {

const QColor kFront(0x2e, 0x34, 0x40);
const QColor kRed(0xd0, 0x30, 0x2a);
const QColor kAmber(0xf0, 0xa8, 0x18);
const QColor kGreen(0x2c, 0xa8, 0x4a);

// A transparent square with the dark rounded front of a controller on it.
QImage Front(int size, QPainter& painter) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    painter.begin(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kFront);
    const qreal r = size * 0.18;
    // The face spans pixel centres, from 0.5 to size - 0.5, with corners at 18% of the size; for
    // size 32 the corner radius is 5.76.
    painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0), r, r);
    return image;
}

void Lamp(QPainter& painter, QPointF centre, qreal radius, const QColor& colour) {
    // The rim is 12% of the radius: a radius of 11.52 gives a pen about 1.4 wide.
    painter.setPen(QPen(colour.darker(150), radius * 0.12));
    painter.setBrush(colour);
    painter.drawEllipse(centre, radius, radius);
}

}  // namespace

QImage DrawStateIcon(StateLamp lamp, int size) {
    QPainter painter;
    QImage image = Front(size, painter);
    const QPointF c(size / 2.0, size / 2.0);
    // At size 32 the lamp radius is 11.52, so the lamp covers about 23 of the 32 pixels.
    const qreal r = size * 0.36;
    // Stop is red and Start is amber; any other value, Run included, gets green.
    const QColor colour = lamp == StateLamp::Stop ? kRed : lamp == StateLamp::Start ? kAmber : kGreen;
    Lamp(painter, c, r, colour);

    // Glyph: a square for STOP, an open triangle for START, a solid one for RUN.
    const qreal g = r * 0.5;
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    if (lamp == StateLamp::Stop) {
        painter.drawRect(QRectF(c.x() - g * 0.8, c.y() - g * 0.8, g * 1.6, g * 1.6));
    } else {
        QPainterPath triangle;
        // The triangle points right, with its tip at g right of centre and its base at 0.7 g left
        // of centre.
        triangle.moveTo(c.x() - g * 0.7, c.y() - g);
        triangle.lineTo(c.x() + g, c.y());
        triangle.lineTo(c.x() - g * 0.7, c.y() + g);
        triangle.closeSubpath();
        if (lamp == StateLamp::Start) {
            painter.setBrush(Qt::NoBrush);
            // Start's outline is size / 16 wide but never below 1: size 16 gives 1, size 48 gives
            // 3.
            painter.setPen(QPen(Qt::white, qMax(1.0, size / 16.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
        painter.drawPath(triangle);
    }
    // Front began the painter on this image, so it is ended here before the image is returned.
    painter.end();
    return image;
}

QImage DrawLogo(int size) {
    QPainter painter;
    QImage image = Front(size, painter);
    const qreal r = size * 0.12;
    const qreal x = size * 0.3;
    const QColor colours[] = {kRed, kAmber, kGreen};
    // At size 64 the lamp centres sit at x 19.2 and y 14.08, 32 and 49.92, each with radius 7.68.
    for (int i = 0; i < 3; ++i) Lamp(painter, QPointF(x, size * (0.22 + 0.28 * i)), r, colours[i]);
    // Three module slots beside the lamps.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x8a, 0x94, 0xa6));
    // Each slot's top is 0.06 above its lamp's centre and its height is 0.12, so slot and lamp
    // share a centre line, as in 0.16 + 0.06 = 0.22.
    for (int i = 0; i < 3; ++i) painter.drawRect(QRectF(size * 0.52, size * (0.16 + 0.28 * i), size * 0.32, size * 0.12));
    painter.end();
    return image;
}

}  // namespace vanrix::Mirtel
