#pragma once
// TQuerForm: the listing of one connection table, "Ethernet-Report" on A4
// landscape. One paint function serves the preview, the printer and PDF:
// the title band on page 1, the column heading and the footer "Seite" with
// the page number on every page, one detail line per table row.
#include <QString>
#include <QStringList>
#include <vector>

#include "configurator/core/settings.h"
#include "configurator/core/station_view.h"

class QPrinter;

namespace vanrix::qox {

class TQuerForm {
public:
    // `QRBeforePrint` and `QRBand2BeforePrint`: the title band's texts, the
    // heading and the rows of the table on the visible tab.
    void QRBeforePrint(ConnectionTable table, const StationView& station, const QString& stationName,
                       const PrintHeader& header);

    // A4 landscape, document name "Ethernet-Report".
    static void SetupPrinter(QPrinter& printer);
    // Draws every page; the number of pages drawn.
    int Paint(QPrinter& printer);

    QString ReportTyp;
    // "Projekt:", "Bearbeiter:", "Thema:" in the language of the printout.
    QStringList HeaderCaptions;
    QString ProjektLabel;
    QString BearbeiterLabel;
    QString ThemaLabel;
    QString Station;
    QStringList AddressLines;  // RepStationsadresse, RepGateway, RepSubnet, RepServeradresse as enabled
    QStringList TopLines;  // the heading, one or two lines
    QStringList Lines;  // one `Ausgabe` per row

private:
    int rowCounter_ = 0;
};

}  // namespace vanrix::qox
