/*
 * Fills a TQuerForm from one connection table of a station and paints it onto a QPrinter page by
 * page. QRBeforePrint must run first: it turns the header texts, the non-empty address lines, the
 * table's heading and every row into finished strings, and Paint only lays those strings out.
 * Paint draws the title band on page 1 only. On every page it draws the heading, a rule, as many
 * detail lines as fit and the footer, and it stops when rowCounter_ reaches the end of Lines.
 * SetupPrinter is static and separate, and is meant to be applied to the printer before Paint.
 */
#include "configurator/gui/report.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>

#include "configurator/core/report_format.h"
#include "configurator/gui/lang.h"

namespace vanrix::qox {
namespace {

// The style hint lets Qt choose a fallback sans-serif font when DejaVu Sans is not installed.
QFont Sans(qreal points, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// The fixed pitch keeps the columns of the heading and the detail lines aligned, since both are
// plain strings padded by the formatter.
QFont Mono(qreal points) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPointSizeF(points);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

// Draws one line at `y` (its top) and returns the next line's top.
qreal DrawLine(QPainter& p, const QFont& font, qreal x, qreal y, const QString& text) {
    p.setFont(font);
    // The metrics are taken for the printer device, so ascent and line spacing are in printer
    // pixels and not in screen pixels.
    const QFontMetricsF metrics(font, p.device());
    // drawText places text on its baseline, so the ascent is added to turn `y` from the line's top
    // into the baseline.
    p.drawText(QPointF(x, y + metrics.ascent()), text);
    return y + metrics.lineSpacing();
}

}  // namespace

void TQuerForm::QRBeforePrint(ConnectionTable table, const StationView& station, const QString& stationName,
                              const PrintHeader& header) {
    HeaderCaptions.clear();
    // The middle caption comes from a named text constant and the outer two come from plain
    // numbers; each caption gets a colon appended.
    for (const int number : {494, text::kReportEditor, 496}) HeaderCaptions.append(Lang(number) + QLatin1Char(':'));
    ProjektLabel = Qs(header.projekt);
    BearbeiterLabel = Qs(header.bearbeiter);
    ThemaLabel = Qs(header.thema);
    Station = stationName;
    ReportTyp = Qs(std::string(ReportTitle(table)));
    AddressLines.clear();
    const ReportAddresses addresses = ReportAddressLines(table, station);
    for (const std::string* line :
         {&addresses.station_address, &addresses.gateway, &addresses.subnet, &addresses.server_address}) {
        // Empty address texts are skipped, so AddressLines holds only the addresses that are
        // enabled, in this fixed order.
        if (!line->empty()) AddressLines.append(Qs(*line));
    }
    // QRBand2BeforePrint
    TopLines.clear();
    for (const std::string& line : ReportHeadingLines(table)) TopLines.append(Qs(line));
    // The counter is reset here and again in Paint, so a repeated Paint starts again from the
    // first row.
    rowCounter_ = 0;
    Lines.clear();
    for (const GridRow& row : station.rows(table)) Lines.append(Qs(FormatDetailLine(table, row)));
}

void TQuerForm::SetupPrinter(QPrinter& printer) {
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setPageMargins(QMarginsF(15, 12, 15, 12), QPageLayout::Millimeter);
    printer.setDocName(QStringLiteral("Ethernet-Report"));
    printer.setCreator(QStringLiteral("QOX Project"));
}

int TQuerForm::Paint(QPrinter& printer) {
    QPainter p;
    if (!p.begin(&printer)) return 0;
    // The area starts at 0,0 because the painter's origin is already at the corner of the
    // paintable rectangle inside the margins.
    const QRectF area(QPointF(0, 0), printer.pageLayout().paintRectPixels(printer.resolution()).size());
    // Heading and detail lines in one size, so that every title stands over its values.
    const QFont detail = Mono(8);
    const QFont footer = Sans(8);
    // Two footer lines are reserved at the bottom; `bottom` is the lowest point that a detail line
    // may reach.
    const qreal footerHeight = QFontMetricsF(footer, &printer).lineSpacing() * 2;
    const qreal bottom = area.bottom() - footerHeight;

    int page = 1;
    rowCounter_ = 0;
    while (true) {
        qreal y = area.top();
        if (page == 1) {
            y = DrawLine(p, Sans(18, true), area.left(), y, QStringLiteral("QOX Project"));
            y = DrawLine(p, Sans(12, true), area.left(), y, ReportTyp);
            qsizetype caption = 0;
            for (const QString* value : {&ProjektLabel, &BearbeiterLabel, &ThemaLabel}) {
                const qreal top = y;
                DrawLine(p, Sans(10), area.left(), top, HeaderCaptions.value(caption++));
                // Caption and value share one top: the captions sit at the left edge, the values
                // at 12% of the width, and only the value line advances `y`.
                y = DrawLine(p, Sans(10), area.left() + area.width() * 0.12, top, *value);
            }
            y = DrawLine(p, Sans(10, true), area.left(), y, Station);
            for (const QString& line : AddressLines) y = DrawLine(p, Mono(10), area.left(), y, line);
            y += QFontMetricsF(detail, &printer).lineSpacing();
        }
        for (const QString& line : TopLines) y = DrawLine(p, detail, area.left(), y, line);
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        y += QFontMetricsF(detail, &printer).lineSpacing() * 0.3;
        const qreal step = QFontMetricsF(detail, &printer).lineSpacing();
        // QRNeedData: one detail line per row while the counter is below the count.
        while (rowCounter_ < Lines.size() && y + step <= bottom) {
            y = DrawLine(p, detail, area.left(), y, Lines[rowCounter_]);
            ++rowCounter_;
        }
        // The footer's top lies halfway into the reserved band, below `bottom`.
        DrawLine(p, footer, area.left(), bottom + footerHeight / 2, Lang(text::kPage) + QString::number(page));
        // With no rows, this exits after page 1, which then has the title band, the heading and
        // the footer.
        if (rowCounter_ >= Lines.size()) break;
        printer.newPage();
        ++page;
    }
    p.end();
    // The number of pages drawn; 0 when the painter could not begin on the printer.
    return page;
}

}  // namespace vanrix::qox
