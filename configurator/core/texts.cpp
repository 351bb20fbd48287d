/*
 * Keeps every user-visible text in German and English in one table sorted by number, and looks a
 * text up by its number plus a process-wide language offset. A second table maps result and socket
 * error codes to text numbers. The helpers then fill the placeholders of a looked-up format in
 * order, either with numbers ("%d") or with strings ("%d" and "%s" alike), and GetLangText cuts
 * each text to 255 characters. All lookups read the one atomic language setting, so changing it
 * switches the texts returned from then on.
 */
#include "configurator/core/texts.h"

#include <algorithm>
#include <atomic>

namespace vanrix::qox {
namespace {

// Both views point at string literals, so a view handed out by LangEntry remains valid for the
// whole run.
struct TextEntry {
    int number;
    std::string_view german;
    std::string_view english;  // entry number + 1000
};

// Maps one result code to the number of the text that explains it.
struct CodeText {
    int code;
    int number;
};

// Sorted by number. Texts 300..341 name Windows Sockets errors and read the
// same in both languages.
constexpr TextEntry kTexts[] = {
    {100, "keine Daten",
     "no data"},
    {101, "Falsche Parameter",
     "wrong parameter"},
    {102, "IP-Verbindung OK",
     "IP-connection OK"},
    {103, "Timeout IP-Verbindung",
     "Timeout IP-connection"},
    {104, "Timeout IP-Verbindung",
     "Timeout IP-connection"},
    {200, "CP-Systemfehler",
     "CP-sys error"},
    {201, "CP-Fehler in der Datenbasis",
     "CP-database error"},
    {202, "CP-Statusfehler",
     "CP-status error"},
    {203, "CP-Parameterfehler",
     "CP-parameter error"},
    {204, "CP-Flashfehler",
     "CP-flash error"},
    {205, "CP-Auftrag konnte nicht decodiert werden",
     "CP-Order could not be decoded"},
    {206, "CP-Zugriff nicht möglich",
     "CP-Access not possible"},
    {210, "Verbindung ist aufgebaut mit ",
     "Connected with "},
    {211, "Datenbasis gelöscht",
     "Database on CP cleared"},
    {212, "Daten im Remote-Partner löschen ?",
     "Clear Data on Remote ?"},
    {213, "Verbindungsaufbau läuft...",
     "Try to connect..."},
    {214, "Station nicht erreichbar: ",
     "Station cannot be reached: "},
    {250, "CP im Idle Betrieb",
     "CP in idle operation"},
    {251, "CP im Run Betrieb",
     "CP in run operation"},
    {252, "CP im Software Stop",
     "CP in software stop"},
    {253, "CP im Hardware Stop",
     "CP in hardware stop"},
    {300, "Permission denied",
     "Permission denied"},
    {301, "Address already in use",
     "Address already in use"},
    {302, "Cannot assign request address",
     "Cannot assign request address"},
    {303, "Adress family not supported",
     "Adress family not supported"},
    {304, "Operation already in progress",
     "Operation already in progress"},
    {305, "Software caused connection abort",
     "Software caused connection abort"},
    {306, "Connection refused",
     "Connection refused"},
    {307, "Connection reset by peer",
     "Connection reset by peer"},
    {308, "Destination address required",
     "Destination address required"},
    {309, "Bad adress",
     "Bad adress"},
    {310, "Host is down",
     "Host is down"},
    {311, "No route to host",
     "No route to host"},
    {312, "Operation now in progress",
     "Operation now in progress"},
    {313, "Interrupted function call",
     "Interrupted function call"},
    {314, "Invalid argument",
     "Invalid argument"},
    {315, "Socket is already connected",
     "Socket is already connected"},
    {316, "Too many open files",
     "Too many open files"},
    {317, "Message too long",
     "Message too long"},
    {318, "Network is down",
     "Network is down"},
    {319, "Network dropped connection on reset",
     "Network dropped connection on reset"},
    {320, "Network is unreachable",
     "Network is unreachable"},
    {321, "No buffer space available",
     "No buffer space available"},
    {322, "Bad protocol option",
     "Bad protocol option"},
    {323, "Socket is not connected",
     "Socket is not connected"},
    {324, "Socked operation on non-socket",
     "Socked operation on non-socket"},
    {325, "Operation not supported",
     "Operation not supported"},
    {326, "Protocol family not supported",
     "Protocol family not supported"},
    {327, "Too many processes",
     "Too many processes"},
    {328, "Protocol not supported",
     "Protocol not supported"},
    {329, "Protocol wrong type for socked",
     "Protocol wrong type for socked"},
    {330, "Cannot send after socket shutdown",
     "Cannot send after socket shutdown"},
    {331, "Socket type not supported",
     "Socket type not supported"},
    {332, "Connection timed out",
     "Connection timed out"},
    {333, "Resource temporaily unavailable",
     "Resource temporaily unavailable"},
    {334, "Host not found",
     "Host not found"},
    {335, "Successful WSAStartup not yet performed",
     "Successful WSAStartup not yet performed"},
    {336, "Valid name, no data record of requested type",
     "Valid name, no data record of requested type"},
    {337, "This is non-recoverable error",
     "This is non-recoverable error"},
    {338, "Network subsystem is unavailable",
     "Network subsystem is unavailable"},
    {339, "Non-authoritative host not found",
     "Non-authoritative host not found"},
    {340, "WINSOCK.DLL version out of range",
     "WINSOCK.DLL version out of range"},
    {341, "Graceful shutdown in progress",
     "Graceful shutdown in progress"},
    {440, "&Remote Adresse:",
     "&Remote address:"},
    {441, "Stations&name:",
     "Station&name:"},
    {442, "Stations&adresse:",
     "Station&address:"},
    {443, "&Serveradresse:",
     "&Serveraddress:"},
    {444, " Remote Daten",
     " Remote data"},
    {445, " Station ",
     " Station "},
    {447, "Station existiert bereits, überschreiben ?",
     "Station exist, overwrite ?"},
    {448, "Überschreiben",
     "Overwrite"},
    {449, "Verbindung %d von %d",
     "Connection %d of %d"},
    {451, "Löschen",
     "Clear"},
    {452, "Station löschen ?",
     "Clear station ?"},
    {453, "Verbindung löschen ?",
     "Clear connection ?"},
    {460, "&Projekt",
     "&Project"},
    {461, "&Bearbeiter",
     "&Bearbeiter"},
    {462, "&Thema",
     "&Subject"},
    {463, "Druckkopf",
     "Print header"},
    {470, "REMOTE",
     "REMOTE"},
    {471, "Parameter",
     "Parameter"},
    {472, "Name",
     "Name"},
    {473, "MAC Adresse",
     "MAC address"},
    {474, "IP Adresse",
     "IP address"},
    {475, "SubNet Adresse",
     "SubNet address"},
    {476, "Version",
     "Version"},
    {477, "LOKAL",
     "LOCAL"},
    {478, "Parameter",
     "Parameter"},
    {479, "Benutzername",
     "Username"},
    {480, "Computername",
     "Computername"},
    {481, "Lokale IP-Adresse",
     "Local IP-address"},
    {490, "Prot.      Name                 LocalID  A/P      Service   Typ        L. Port   F. Port   Fremde IP-Adr      DevID",
     "Prot.      Name                 Local ID  A/P     Service   Type       L. Port   R. Port   Remote IP-Adr      Dev ID"},
    {491, "Prot.      Name                 LocallD  A/P      Service    Typ      L. Tsap     F. Tsap     Fremde MAC-Adr  Time     DevID",
     "Prot.      Name                 Local lD  A/P     Service    Type     L. Tsap     R. Tsap     Remote MAC-Adr  Time     Dev ID"},
    {492, "Name                 LocalID  ComPort  Service  Baud  Data  Parity  Stop  ZVZ   QVZ    BWZ    STX    DBL    Prio   RKQVZ  DevID",
     "Name                 LocalID  ComPort  Service  Baud  Data  Parity  Stop  ZVZ   QVZ    BWZ    STX    DBL    Prio   RKQVZ  DevID"},
    {493, "Name                     LocalID  Domain                  Absender   Empfaenger                                    Betreff",
     "Name                     Local ID  Domain                 From       To                                            Subject"},
    {494, "Projekt",
     "Project"},
    {495, "Bearbeiter",
     "Bearbeiter"},
    {496, "Thema",
     "Subject"},
    {500, "Datei",
     "File"},
    {501, "Neu Rimtoll...",
     "New Rimtoll..."},
    {502, "Neu K2/K4 ...",
     "New K2/K4 ..."},
    {503, "Speichern",
     "Save"},
    {504, "Beenden",
     "Exit"},
    {505, "Bearbeiten",
     "Edit"},
    {506, "Druckkopf",
     "Print header"},
    {507, "Extras",
     "Extras"},
    {508, "Deutsch",
     "German"},
    {509, "Englisch",
     "English"},
    {510, "Hilfe",
     "Help"},
    {511, "Über...",
     "About..."},
    {520, "Neue Rimtoll Station",
     "New Rimtoll station"},
    {521, "Neue K2/K4 Station",
     "New K2/K4 station"},
    {522, "Station löschen",
     "Clear station"},
    {524, "Speichern der Projektierung",
     "Save project data"},
    {525, "Drucken der Projektierung",
     "Print of project data"},
    {526, "Verbinden mit Remote-Partner",
     "Connect with remote partner"},
    {527, "Statusanzeige Remote-Partner",
     "Show status of remote partner"},
    {528, "Informationen zu Remote-Partner anzeigen",
     "Show informationen about remote partner"},
    {529, "Upload der Daten vom Remote-Partner",
     "Upload data from remote partner"},
    {530, "Download der Daten zum Remote-Partner",
     "Download data to remote partner"},
    {531, "Daten im Remote-Partner löschen",
     "Clear data on remote partner"},
    {532, "Hilfe",
     "Help"},
    {533, "Defaultwerte setzen",
     "Set default values"},
    {534, "Kopieren einer Zeile",
     "Copy line"},
    {535, "Einfügen einer Zeile",
     "Insert line"},
    {540, "Adresse des Remote Partners",
     "Adress of Remote partner"},
    {541, "Name der parametrierten Station",
     "Name of station to parametrize"},
    {542, "Ip-Adresse der parametrierten Station",
     "Ip-adress of station to parametrize"},
    {543, "Subnet Adresse der parametrierten Station",
     "Subnet-adress of station to parametrize"},
    {544, "Gatewayadresse der parametrierten Station",
     "Gateway-adress of station to parametrize"},
    {545, "E-Mail Serveradresse der parametrierten Station",
     "E-Mail serveradress of station to parametrize"},
    {546, "MAC-Adresse der parametrierten Station",
     "MAC-Adress of station to parametrize"},
    {600, "Status",
     "Status"},
    {601, "Protokoll",
     "Protocol"},
    {602, "Name",
     "Name"},
    {603, "Local ID",
     "Local ID"},
    {604, "A / P",
     "A / P"},
    {605, "Service",
     "Service"},
    {606, "Typ",
     "Type"},
    {607, "Lokaler Port",
     "Local Port"},
    {608, "Fremder Port",
     "Remote Port"},
    {609, "Fremde IP-Adr",
     "Remote IP-Adr"},
    {610, "Zeit",
     "Time"},
    {611, "Device-ID",
     "Device ID"},
    {620, "Fremder TSAP",
     "Remote TSAP"},
    {621, "Lokaler TSAP",
     "Local TSAP"},
    {622, "Fremde MAC-Adr",
     "Remote MAC-Addr"},
    {630, "SERIELL",
     "SERIAL"},
    {632, "COM Port",
     "COM Port"},
    {640, "Domain",
     "Domain"},
    {641, "Absender",
     "From"},
    {642, "Empfänger",
     "To"},
    {643, "Betreff",
     "Subject"},
    {644, "Nachricht",
     "Note Text"},
    {645, "Anhang",
     "Attachement"},
    {700, "Upload-Fehler",
     "Upload Error"},
    {701, "Upload: %d Bytes",
     "Uploading %d Bytes"},
    {702, "Remote überschreiben ?",
     "Overwrite remote ?"},
    {703, "Download abgeschlossen",
     "Downloaded"},
    {704, "Projektdatei (*.prj)",
     "Project File (*.prj)"},
    {705, "Neue Station",
     "New station"},
    {706, "Seite ",
     "Page "},
    {707, "Fehler",
     "Error"},
    {708, "Warnung",
     "Warning"},
    {709, "Information",
     "Information"},
    {710, "Konfiguration von Vanrix-Stationen\nStationsdateien, Verbindungen, Wartung",
     "Configuration of Vanrix stations\nStation files, connections, maintenance"},
    {711, "Stationsadresse: ",
     "Station address: "},
    {712, "Serveradresse  : ",
     "Server address : "},
    {720, "Adressen",
     "Addresses"},
    {721, "Erweiterungen",
     "Extensions"},
    {722, "DHCP aktiv",
     "DHCP active"},
    {723, "DNS aktiv",
     "DNS active"},
    {724, "CSV-Export",
     "CSV Export"},
    {725, "CSV-Import",
     "CSV Import"},
    {726, "Excel-Export",
     "Excel Export"},
    {727, "Excel-Import",
     "Excel Import"},
    {728, "Excel-Datei (*.csv)",
     "Excel File (*.csv)"},
    {729, "K",
     "C"},
    {730, "  E  ",
     "  I  "},
    {731, "Abbruch",
     "Cancel"},
    {732, "Hostname",
     "Host name"},
    {733, "Domänenname",
     "Domain name"},
    {734, "DNS-Server",
     "DNS server"},
    {735, "Tcp Optionen",
     "Tcp Options"},
    {736, "Tcp Zeit",
     "Tcp Time"},
    {737, "Blockierender Modus",
     "Blocking Mode"},
    {738, "Nagle Algorithmus",
     "Nagle Algorithm"},
    {739, "Wiederholungen",
     "Retrys"},
    {740, "Wiederholzeit",
     "Retry Time"},
    {741, "ACK-Verzögerung",
     "Delay ACK"},
    {742, "Aus",
     "Off"},
    {743, "Ein",
     "On"},
    {744, "Serielle Parameter",
     "Serial Parameter"},
    {745, "Datenbits",
     "DataBits"},
    {746, "Parität",
     "Parity"},
    {747, "Stoppbits",
     "StopBits"},
    {748, "Zeitparameter",
     "Time Parameter"},
    {749, "Priorität",
     "Priority"},
    {750, "Startzeichen",
     "Start Sign"},
    {751, "Endezeichen",
     "End Sign"},
    {752, "Block. Modus",
     "Block. Mode"},
    {753, "die Stationsdatei konnte nicht gespeichert werden",
     "the station file could not be stored"},
    {754, "%s: der Wert enthält einen Zeilenumbruch oder ein NUL-Byte",
     "%s: the value holds a line break or a NUL byte"},
    {755, "%s: Feld %s enthält 0x7F, einen Zeilenumbruch oder ein NUL-Byte",
     "%s: field %s holds 0x7F, a line break or a NUL byte"},
    {756, "%s: kein brauchbarer Schlüssel",
     "%s: not a usable key"},
    {757, "%s: kein brauchbarer Abschnittsname",
     "%s: not a usable section name"},
    {758, "%s: ein Zeichen, das Windows-1252 nicht speichern kann",
     "%s: a character that Windows-1252 cannot store"},
    {759, "%s (Zeile %s)",
     "%s (row %s)"},
    {760, "&Bearbeiter",
     "&Editor"},
    {761, "Bearbeiter",
     "Editor"},
    {762, "Verbindung ruht (%s): wird bei der nächsten Aktion neu aufgebaut",
     "Connection idle (%s): reconnects at the next action"},
    {901, "Datei ist nicht vorhanden !",
     "File does not exist !"},
    {912, "'qoxproject.dll' oder 'ws2xx.dll' nicht gefunden (bei Win95 ws2Setup.exe ausführen)",
     "'Morvisk.dll' oder 'ws2xx.dll' not found (on Win95 run ws2Setup.exe)"},
    {913, "Dll-Funktion nicht gefunden",
     "Dll-Function not found"},
    {915, "Keine Verbindung !",
     "No connection !"},
    {923, "Fehler bei Datei schreiben ",
     "Error with writing of file "},
    {928, "Ip-Adresse ungültig",
     "Ip-Address invalid"},
    {934, "Verbindungen inkonsistent",
     "Connections invalid"},
    {944, "Keine Speicher",
     "No memory"},
    {950, "Zeilen über 255 Bytes (die Station liest nur 255 Bytes einer Zeile):",
     "Lines over 255 bytes (the station reads only 255 bytes of a line):"},
    {951, "Local IDs, die nicht funktionieren können (eine TCP- oder serielle Zeile belegt zwei Ids: ihre Local ID n und n + 1):",
     "Local IDs that cannot work (a TCP or serial line takes two ids: its Local ID n and n + 1):"},
    {952, "Local ID keine Zahl in 1-255 (E-Mail 1-256), die Station überspringt die Zeile",
     "Local ID not a number within 1-255 (e-mail 1-256), the station skips the line"},
    {953, "%s überschneidet sich mit %s: %s",
     "%s overlaps %s: %s"},
    {954, "%s reicht in den Bereich 225-244 der S7-Serververbindungen und Kopplungen",
     "%s reaches into 225-244, taken by the S7 server connections and couplings"},
    {955, "Datei zu groß: %d Bytes, höchstens %d Bytes",
     "File too large: %d bytes, at most %d bytes"},
    {956, "Datei abgelehnt: das Zeichen in Zeile %d, Spalte %d ist nicht speicherbar",
     "File refused: the character in row %d, column %d cannot be stored"},
    {957, "%d Felder bereinigt (0x7F, CR und LF entfernt)",
     "%d fields cleaned (0x7F, CR and LF removed)"},
    {958, "Die Anleitung ist der Abschnitt zum Konfigurationsprogramm in der README-Datei.",
     "The manual is the section on the configuration program in the README file."},
    {959, "Datei abgelehnt: das Anführungszeichen in Zeile %d wird nie geschlossen",
     "File refused: the quote in line %d is never closed"},
    {960, "Datei abgelehnt: Zeile %d ist nicht die Titelzeile der Tabelle %s (Spalte %d: \"%s\" statt \"%s\"). Erwartet: %s",
     "File refused: line %d is not the title line of the table %s (column %d: \"%s\" instead of \"%s\"). Expected: %s"},
    {961, "Die Tabelle %s hat %d Zeilen, nach dem Import hätte sie %d. Zeilen ersetzen?",
     "The table %s has %d lines, after the import it would have %d. Replace the lines?"},
    {962, "Zähler der Stationsdatei korrigiert (die Datei bleibt, wie sie ist, bis die Station geändert und gespeichert wird):",
     "Counts of the station file corrected (the file stays as it is until the station is changed and saved):"},
    {963, "[Lokal] %s=%s gelesen als %d",
     "[Lokal] %s=%s read as %d"},
    {964, "Die Stationsdatei %s wurde seit dem Laden von einem anderen Programm geändert.\nÜberschreiben: die Änderungen dieses Fensters speichern. Neu laden: die Datei neu lesen, die Änderungen dieses Fensters gehen verloren.",
     "The station file %s was changed by another program since it was loaded.\nOverwrite: save the changes of this window. Reload: read the file again, the changes of this window are lost."},
    {965, "Neu laden",
     "Reload"},
    {966, "Abbrechen",
     "Cancel"},
    {967, "Ja",
     "Yes"},
    {968, "Nein",
     "No"},
    {969, "Download abgelehnt: Werte, die die Station nicht lesen kann:",
     "Download refused: values the station cannot read:"},
    {970, "%s: \"%s\", erwartet %s",
     "%s: \"%s\", expected %s"},
    {971, "eine IPv4-Adresse (vier Zahlen 0-255)",
     "an IPv4 address (four numbers 0-255)"},
    {972, "eine Subnetzmaske (vier Zahlen 0-255, die Einsen zusammenhängend)",
     "a subnet mask (four numbers 0-255, the ones contiguous)"},
    {973, "einen Port 0-65535",
     "a port 0-65535"},
    {974, "eine Zahl 0-2147483647",
     "a number 0-2147483647"},
    {975, "0 oder 1",
     "0 or 1"},
    {976, "12 Hexadezimalziffern (sechs Paare)",
     "12 hexadecimal digits (six pairs)"},
    {977, "1 bis %d Hexadezimalziffern",
     "1 to %d hexadecimal digits"},
    {978, "einen Wert der Liste: %s",
     "a value of the list: %s"},
    {979, "eine Zahl 1-2147483647",
     "a number 1-2147483647"},
    {980, "höchstens 10 Hexadezimalcodes (je 1-2 Ziffern), durch Kommas getrennt",
     "at most 10 hexadecimal codes (1-2 digits each), separated by commas"},
    {981, "nichts oder DB und eine Nummer 1-65535",
     "nothing or DB and a number 1-65535"},
    {982, "einen TSAP: höchstens 21 Zeichen, oder x und höchstens 21 Hexadezimalziffern",
     "a TSAP: at most 21 characters, or x and at most 21 hexadecimal digits"},
    {983, "eine IPv4-Adresse (vier Zahlen 0-255) oder, mit DNS, einen Hostnamen",
     "an IPv4 address (four numbers 0-255) or, with DNS, a host name"},
    {984, "Online",
     "Online"},
    {985, "Verbindungsstatus anzeigen",
     "Show connection status"},
    {986, "Local ID %s (Ids %s und %s)",
     "Local ID %s (ids %s and %s)"},
    {987, "%s: %s ist leer, die Zeile kommt nicht in die Stationsdatei",
     "%s: %s is empty, the line is not written to the station file"},
    {988, "Zeilen, die nicht in die Stationsdatei kommen, weil ein Pflichtfeld leer ist:",
     "Lines that are not written to the station file because a required field is empty:"},
    {989, "%s: %s ist leer",
     "%s: %s is empty"},
    {990, "Ohne diese Zeilen speichern? Nein speichert nichts; die Zeilen bleiben markiert in der Tabelle, zum Ergänzen.",
     "Save without these lines? No saves nothing; the lines stay marked in the table, to be completed."},
    {991, "Ohne diese Zeilen speichern und zur Station laden? Nein speichert und lädt nichts; die Zeilen bleiben markiert in der Tabelle, zum Ergänzen.",
     "Save and download without these lines? No saves and downloads nothing; the lines stay marked in the table, to be completed."},
};

// Searched linearly and not sorted, so its order does not matter. Codes 0xffff down to 0xfff9 map
// to the CP texts 200-206, several codes map to the text of the same number, and any code that is
// not listed has no text.
constexpr CodeText kErrorCodes[] = {
    {0, 102},
    {3, 103},
    {6, 100},
    {18, 101},
    {19, 104},
    {912, 912},
    {913, 913},
    {928, 928},
    {0xffff, 200},
    {0xfffe, 201},
    {0xfffd, 202},
    {0xfffc, 203},
    {0xfffb, 204},
    {0xfffa, 205},
    {0xfff9, 206},
    {10004, 313},
    {10013, 300},
    {10014, 309},
    {10022, 314},
    {10024, 316},
    {10035, 333},
    {10036, 312},
    {10037, 304},
    {10038, 324},
    {10039, 308},
    {10040, 317},
    {10041, 329},
    {10042, 322},
    {10043, 328},
    {10044, 331},
    {10045, 325},
    {10046, 326},
    {10047, 303},
    {10048, 301},
    {10049, 302},
    {10050, 318},
    {10051, 320},
    {10052, 319},
    {10053, 305},
    {10054, 307},
    {10055, 321},
    {10056, 315},
    {10057, 323},
    {10058, 330},
    {10060, 332},
    {10061, 306},
    {10064, 310},
    {10065, 311},
    {10067, 327},
    {10091, 338},
    {10092, 340},
    {10093, 335},
    {10094, 341},
    {11001, 334},
    {11002, 339},
    {11003, 337},
    {11004, 336},
};

// Starts in German. Relaxed ordering is enough because only this single value is shared and no
// other data depends on it.
std::atomic<int> g_language{kLanguageGerman};

// Counted in UTF-8 characters, not bytes, so German umlauts do not shorten a text.
constexpr size_t kMaxTextCharacters = 255;

// Cuts after `limit` UTF-8 characters.
std::string CutCharacters(std::string_view text, size_t limit) {
    // A byte that does not have the form 10xxxxxx begins a character; the cut falls before the
    // character that would be number limit + 1, so a multi-byte character is never split. For
    // limit 2 and "aäb" (bytes a, C3, A4, b), the b at index 3 is found when count is already 2,
    // which gives "aä".
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80 && count++ == limit) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

// Replaces each "%d" of `format` by the next number.
std::string FillNumbers(std::string_view format, std::initializer_list<long long> numbers) {
    // Surplus numbers are ignored. When the numbers run out, any further "%d" is copied as it
    // stands, and every other '%' is copied as well: "Verbindung %d von %d" with {2, 5} gives
    // "Verbindung 2 von 5".
    std::string text;
    auto next = numbers.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'd' && next != numbers.end()) {
            text += std::to_string(*next++);
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

}  // namespace

int LanguageOffset() {
    return g_language.load(std::memory_order_relaxed);
}

void SetLanguageOffset(int offset) {
    // Any value other than kLanguageEnglish falls back to German, so the stored offset is always
    // one of the two language constants.
    g_language.store(offset == kLanguageEnglish ? kLanguageEnglish : kLanguageGerman, std::memory_order_relaxed);
}

std::string_view LangEntry(int number) {
    // A number at or above kLanguageEnglish asks for the English text of its base, so
    // kLanguageEnglish + 449 yields base 449 and returns "Connection %d of %d".
    const bool english = number >= kLanguageEnglish;
    const int base = english ? number - kLanguageEnglish : number;
    // The binary search requires kTexts to stay sorted by number with no number appearing twice;
    // an entry out of order can make its neighbours impossible to find.
    const auto* entry = std::lower_bound(std::begin(kTexts), std::end(kTexts), base,
                                         [](const TextEntry& e, int n) { return e.number < n; });
    // An unknown number gives an empty view rather than an error, so a missing text shows up as
    // blank.
    if (entry == std::end(kTexts) || entry->number != base) return {};
    return english ? entry->english : entry->german;
}

std::string GetLangText(int number) {
    // Adds the current language offset to the number and returns an owned copy, cut to
    // kMaxTextCharacters.
    return CutCharacters(LangEntry(number + LanguageOffset()), kMaxTextCharacters);
}

std::string ErrorText(int code) {
    for (const CodeText& row : kErrorCodes) {
        // The first matching code wins. For example, 10061 leads to text 306, "Connection
        // refused", which reads the same in both languages.
        if (row.code == code) return GetLangText(row.number);
    }
    return {};
}

std::string StateText(int state) {
    // Only states 1-4 have a text. They map to 250-253, so state 2 reads "CP im Run Betrieb" in
    // German, and any other state gives an empty string.
    if (state < 1 || state > 4) return {};
    return GetLangText(249 + state);
}

std::string ConnectionCounterText(int row, int rows) {
    // Fills both numbers of text 449, the current row first and then the row count.
    return FillNumbers(GetLangText(449), {row, rows});
}

std::string TooLargeText(uint64_t size, uint64_t limit) {
    // The two sizes fill the format's two "%d" in order, the size first and then the limit.
    return FillNumbers(GetLangText(text::kTooLarge), {static_cast<long long>(size), static_cast<long long>(limit)});
}

std::string NotStorableText(int row, int column) {
    return FillNumbers(GetLangText(text::kNotStorable), {row, column});
}

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> arguments) {
    std::string text;
    auto next = arguments.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        const bool placeholder = format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 'd' || format[i + 1] == 's');
        // After the arguments run out, the remaining placeholders are copied literally.
        if (placeholder && next != arguments.end()) {
            text += *next++;
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

std::string FieldsCleanedText(int count) {
    return FillNumbers(GetLangText(text::kFieldsCleaned), {count});
}

std::string WriteFailureText(const WriteResult& result) {
    // The entry form is "[section] key"; the line form adds the row through text 759, giving "[S]
    // K (Zeile 3)" for section S, key K and row 3 in German.
    const std::string entry = "[" + result.section + "] " + result.key;
    // Built before the switch even though only two errors use it.
    const std::string line = FormatText(GetLangText(text::kLinePlace), {entry, std::to_string(result.row)});
    switch (result.error) {
    case WriteError::None:
        return {};
    case WriteError::ForbiddenByteInValue:
        return FormatText(GetLangText(text::kValueBreak), {entry});
    case WriteError::ForbiddenByteInField:
        // The failing field's number fills the second placeholder, after the row-qualified entry.
        return FormatText(GetLangText(text::kFieldBreak), {line, std::to_string(result.field)});
    case WriteError::BadKey:
        return FormatText(GetLangText(text::kBadKey), {entry});
    case WriteError::BadSection:
        return FormatText(GetLangText(text::kBadSection), {entry});
    case WriteError::StoreFailed:
        return GetLangText(text::kStoreFailed);
    case WriteError::NotRepresentable:
        // A row above 0 names the row as well; otherwise only section and key are given.
        return FormatText(GetLangText(text::kNotWindows1252), {result.row > 0 ? line : entry});
    }
    // Reached only for a value outside the listed errors, which also gives an empty text.
    return {};
}

}  // namespace vanrix::qox
