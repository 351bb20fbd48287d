/*
 * Draws every picture of the program with QPainter on transparent pixmaps instead of loading image
 * files. The helpers in the anonymous namespace each paint one motif onto a painter whose
 * coordinates form a 24-pixel square: an arrow, a centred letter, a station box, a plus badge or a
 * cross. DrawTool combines these motifs for each tool image, and ToolIcon wraps the result in an
 * icon. StationTypeIcon reuses the station motif. ConnectionIcon scales a drawing made in 16 units
 * to the size it is asked for, and picks the body shape and lamp colour from the index.
 * StartPicture paints a gradient scene sized to its arguments.
 */
#include "configurator/gui/artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace vanrix::qox {
namespace {

// Side in pixels of each tool and station-type icon. Letter centres its text in this square, so
// all the helpers draw in 0-24 coordinates.
constexpr int kToolSize = 24;

// The fill is needed because a new QPixmap has undefined contents; transparent corners let the
// tool bar show through around the motif.
QPixmap Canvas(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Down puts the shaft at y 3-13 and the arrow tip at y 20; up puts the tip at y 3 and the shaft at
// y 10-20. Both end with a grey ground bar at y 20-22, so Upload and Download differ only in
// direction and colour.
void Arrow(QPainter& p, bool down, const QColor& colour) {
    QPolygonF head;
    if (down) {
        head << QPointF(6, 12) << QPointF(18, 12) << QPointF(12, 20);
        p.fillRect(QRectF(10, 3, 4, 10), colour);
    } else {
        head << QPointF(6, 11) << QPointF(18, 11) << QPointF(12, 3);
        p.fillRect(QRectF(10, 10, 4, 10), colour);
    }
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawPolygon(head);
    p.fillRect(QRectF(4, 20, 16, 2), Qt::darkGray);
}

// The pixel size is pointSize + 3: the default 11 gives 14 px, and the 8 used for Export and
// Import gives 11 px, so their two-character texts fit. The chosen font and pen stay set on the
// painter afterwards.
void Letter(QPainter& p, const QString& text, const QColor& colour, int pointSize = 11) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(pointSize + 3);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QRect(0, 0, kToolSize, kToolSize), Qt::AlignCenter, text);
}

// The 0.5 offsets put the 1-pixel black outline on pixel centres, so the antialiased edges stay
// sharp. An empty badge, as ClearStation passes, leaves only the box and its green and yellow
// lamps.
void Station(QPainter& p, const QColor& body, const QString& badge) {
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(body);
    p.drawRect(QRectF(3.5, 5.5, 17, 13));
    p.fillRect(QRectF(6, 8, 4, 2), Qt::green);
    p.fillRect(QRectF(6, 12, 4, 2), Qt::yellow);
    if (!badge.isEmpty()) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        font.setPixelSize(8);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(10, 7, 10, 10), Qt::AlignCenter, badge);
    }
}

// Drawn after Station, the green disc in the top-right corner (x 14-24) overlaps the box's corner.
void Plus(QPainter& p) {
    p.setBrush(QColor(0, 150, 0));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(14, 0, 10, 10));
    p.fillRect(QRectF(16, 4, 6, 2), Qt::white);
    p.fillRect(QRectF(18, 2, 2, 6), Qt::white);
}

// Overlays the grey station for ClearStation and stands alone for Clear.
void Cross(QPainter& p) {
    p.setPen(QPen(QColor(200, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(6, 6), QPointF(18, 18));
    p.drawLine(QPointF(18, 6), QPointF(6, 18));
}

// Each enumerator has its own case; any other value returns the bare transparent canvas.
QPixmap DrawTool(ToolImage image) {
    QPixmap pixmap = Canvas(kToolSize);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (image) {
        case ToolImage::NewRimtoll:
            Station(p, QColor(70, 110, 170), QStringLiteral("R"));
            Plus(p);
            break;
        case ToolImage::NewK2:
            Station(p, QColor(40, 120, 80), QStringLiteral("K"));
            Plus(p);
            break;
        case ToolImage::ClearStation:
            Station(p, QColor(120, 120, 120), {});
            Cross(p);
            break;
        case ToolImage::Save:
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(QColor(40, 70, 160));
            p.drawRect(QRectF(3.5, 3.5, 17, 17));
            p.fillRect(QRectF(7, 4, 10, 6), Qt::white);
            p.fillRect(QRectF(8, 14, 8, 6), QColor(200, 200, 200));
            break;
        // The sheet, the printer body and the output sheet are drawn in this order, so each one
        // covers the edge of the one before.
        case ToolImage::Print:
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(7.5, 2.5, 9, 8));
            p.setBrush(QColor(150, 150, 150));
            p.drawRect(QRectF(3.5, 9.5, 17, 8));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(7.5, 15.5, 9, 6));
            break;
        // The cables come in from both sides and end at two yellow plug halves that meet at x 12.
        case ToolImage::Connect:
            p.setPen(QPen(QColor(60, 60, 60), 2));
            p.drawLine(QPointF(2, 12), QPointF(9, 12));
            p.drawLine(QPointF(15, 12), QPointF(22, 12));
            p.setBrush(QColor(220, 180, 40));
            p.drawRect(QRectF(8, 7, 4, 10));
            p.drawRect(QRectF(12, 7, 4, 10));
            break;
        case ToolImage::Status: Letter(p, QStringLiteral("S"), QColor(0, 120, 0)); break;
        case ToolImage::Info:
            p.setBrush(QColor(30, 90, 200));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRectF(2, 2, 20, 20));
            Letter(p, QStringLiteral("i"), Qt::white);
            break;
        case ToolImage::Upload: Arrow(p, false, QColor(0, 130, 0)); break;
        case ToolImage::Download: Arrow(p, true, QColor(0, 90, 200)); break;
        case ToolImage::Clear: Cross(p); break;
        // The three lamps sit 7 px apart, at x 2, 9 and 16, coloured green, red and yellow.
        case ToolImage::ConnectionStatus:
            for (int i = 0; i < 3; ++i) {
                p.setBrush(i == 0 ? Qt::green : (i == 1 ? Qt::red : Qt::yellow));
                p.setPen(Qt::black);
                p.drawEllipse(QRectF(2 + i * 7, 8, 6, 6));
            }
            break;
        case ToolImage::Help:
            p.setBrush(QColor(255, 220, 60));
            p.setPen(Qt::black);
            p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
            Letter(p, QStringLiteral("?"), Qt::black);
            break;
        case ToolImage::Export: Letter(p, QStringLiteral("X\u2192"), QColor(0, 110, 60), 8); break;
        case ToolImage::Import: Letter(p, QStringLiteral("\u2192X"), QColor(0, 110, 60), 8); break;
    }
    return pixmap;
}

}  // namespace

QIcon ToolIcon(ToolImage image) {
    return QIcon(DrawTool(image));
}

// Index 0 gives the green K box and every other index gives the blue R box, with the same colours
// as the NewK2 and NewRimtoll tools.
QIcon StationTypeIcon(int index) {
    QPixmap pixmap = Canvas(kToolSize);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == 0) {
        Station(p, QColor(40, 120, 80), QStringLiteral("K"));
    } else {
        Station(p, QColor(70, 110, 170), QStringLiteral("R"));
    }
    return QIcon(pixmap);
}

QPixmap ConnectionIcon(int index, int size) {
    QPixmap pixmap = Canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing below uses a 16-unit grid, so size 32 doubles every coordinate and pen.
    p.scale(size / 16.0, size / 16.0);
    // The first icon of a triple is idle (grey lamp), then negative (red) and
    // positive (green); the body tells the kind of line.
    const int kind = index <= 2 ? 0 : (index <= 4 ? index - 2 : (index <= 7 ? 3 : 4));
    // Index 6 is the second of the serial triple: kind 3 and state 6 - 5 = 1 (red lamp). Indexes 3
    // and 4 (TRANS, DATA) always get state 0, the grey lamp.
    const int state = index <= 2 ? index : (index <= 4 ? 0 : (index <= 7 ? index - 5 : index - 8));
    const QColor bodies[] = {QColor(60, 100, 170), QColor(130, 80, 160), QColor(160, 110, 60), QColor(70, 130, 70),
                             QColor(180, 140, 40)};
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(bodies[kind]);
    // The e-mail body (kind 4) is a rectangle with lines from its top corners to the middle.
    switch (kind) {
        case 0: p.drawRect(QRectF(1.5, 3.5, 9, 9)); break;     // a socket
        case 1:
        case 2: p.drawEllipse(QRectF(1.5, 3.5, 9, 9)); break;  // TP4
        case 3: p.drawRoundedRect(QRectF(1.5, 4.5, 10, 7), 2, 2); break;
        default:
            p.drawRect(QRectF(1.5, 4.5, 10, 7));
            p.drawLine(QPointF(1.5, 4.5), QPointF(6.5, 8.5));
            p.drawLine(QPointF(11.5, 4.5), QPointF(6.5, 8.5));
            break;
    }
    // The lamp overlaps the body's lower right corner at 9.5-15.5.
    const QColor lamps[] = {QColor(170, 170, 170), QColor(220, 0, 0), QColor(0, 190, 0)};
    p.setBrush(lamps[state]);
    p.drawEllipse(QRectF(9.5, 9.5, 6, 6));
    return pixmap;
}

// The gradient fill covers the whole rect, so no uninitialised pixel of the image remains.
QImage StartPicture(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(30, 60, 120));
    sky.setColorAt(1, QColor(120, 170, 220));
    p.fillRect(image.rect(), sky);
    // Three stations on one line.
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(20, height * 0.7), QPointF(width - 20, height * 0.7));
    for (int i = 0; i < 3; ++i) {
        // The three boxes sit at x 30, 30 + (width - 90) / 2 and width - 60. For width 400 that is
        // 30, 185 and 340, and the last box ends at width - 20, where the line ends.
        const qreal x = 30 + i * (width - 90) / 2.0;
        p.setBrush(QColor(230, 230, 230));
        p.setPen(QPen(Qt::black, 1));
        p.drawRect(QRectF(x, height * 0.45, 40, 28));
        p.setBrush(i == 1 ? QColor(0, 190, 0) : QColor(250, 200, 0));
        p.drawEllipse(QRectF(x + 6, height * 0.45 + 8, 8, 8));
        p.setPen(QPen(Qt::white, 2));
        // The drop line joins the box bottom (0.45 h + 28) to the bus at 0.7 h; below a height of
        // 112 the box bottom lies below the bus.
        p.drawLine(QPointF(x + 20, height * 0.45 + 28), QPointF(x + 20, height * 0.7));
    }
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(22);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 10, width, 40), Qt::AlignCenter, QStringLiteral("QOX Project"));
    return image;
}

}  // namespace vanrix::qox
