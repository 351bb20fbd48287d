/*
 * Checks the two-language text table and the messages built from it. Texts are looked up by
 * number, and each English entry sits 1000 above its German one. SetLanguageOffset picks which
 * half GetLangText, ErrorText, StateText and the composed message functions read, and
 * LanguageOffset reports the current choice. The offset is process-wide, so the fixture sets it
 * back to German after every test, and tests that switch language mid-way rely on that.
 */
#include "configurator/core/texts.h"

#include <gtest/gtest.h>

#include <string>

namespace vanrix::qox {
namespace {

class TextsTest : public ::testing::Test {
protected:
    // Runs after each test even when an expectation failed, so a test left in English cannot
    // change the results of the tests after it.
    void TearDown() override { SetLanguageOffset(kLanguageGerman); }
};

// Every number the program shows, in both languages.
TEST_F(TextsTest, EveryUsedNumberHasBothLanguages) {
    // German numbers only; the loop adds kLanguageEnglish to reach each English partner. Any
    // listed number without a text fails in either language.
    const int numbers[] = {
        100, 101, 102, 103, 104, 200, 201, 202, 203, 204, 205, 206, 210, 211, 212, 213, 250, 251, 252,
        253, 300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 313, 314, 315, 316, 317,
        318, 319, 320, 321, 322, 323, 324, 325, 326, 327, 328, 329, 330, 331, 332, 333, 334, 335, 336,
        337, 338, 339, 340, 341, 440, 441, 442, 443, 444, 445, 447, 448, 449, 451, 452, 453, 460, 461,
        462, 463, 470, 471, 472, 473, 474, 475, 476, 477, 478, 479, 480, 481, 490, 491, 492, 493, 494,
        495, 496, 500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 510, 511, 520, 521, 522, 524, 525,
        526, 527, 528, 529, 530, 531, 532, 533, 534, 535, 540, 541, 542, 543, 544, 545, 546, 600, 601,
        602, 603, 604, 605, 606, 607, 608, 609, 610, 611, 620, 621, 622, 630, 632, 640, 641, 642, 643,
        644, 645, 720, 721, 722, 723, 724, 725, 726, 727, 728, 729, 730, 731, 732, 733, 734, 735, 736,
        737, 738, 739, 740, 741, 742, 743, 744, 745, 746, 747, 748, 749, 750, 751, 752, 753, 754, 755,
        756, 757, 758, 759, 760, 761, 762, 901, 912, 913, 915, 923, 928, 934, 944,
        950, 951, 952, 953, 954, 955, 956, 957, 958, 986, 987, 988, 989, 990, 991};
    for (int n : numbers) {
        EXPECT_FALSE(LangEntry(n).empty()) << n;
        EXPECT_FALSE(LangEntry(n + kLanguageEnglish).empty()) << n + kLanguageEnglish;
    }
    // A number with no entry gives an empty view rather than failing. That empty view is what the
    // loop above catches.
    EXPECT_TRUE(LangEntry(0).empty());
    EXPECT_TRUE(LangEntry(1).empty());
    EXPECT_TRUE(LangEntry(999).empty());
}

// Leading and trailing blanks are compared exactly, so a trimmed entry fails, and the %d and %s
// placeholders must stay in place. 461 and 495 read the same in both languages, while 760 and 761
// carry the English words.
TEST_F(TextsTest, LiteralsWithTheirBlanks) {
    struct Case {
        int number;
        const char* german;
        const char* english;
    };
    const Case cases[] = {
        {601, "Protokoll", "Protocol"},
        {449, "Verbindung %d von %d", "Connection %d of %d"},
        {210, "Verbindung ist aufgebaut mit ", "Connected with "},
        {445, " Station ", " Station "},
        {444, " Remote Daten", " Remote data"},
        {923, "Fehler bei Datei schreiben ", "Error with writing of file "},
        {447, "Station existiert bereits, überschreiben ?", "Station exist, overwrite ?"},
        {461, "&Bearbeiter", "&Bearbeiter"},
        {495, "Bearbeiter", "Bearbeiter"},
        // Their counterparts in English.
        {760, "&Bearbeiter", "&Editor"},
        {761, "Bearbeiter", "Editor"},
        {762, "Verbindung ruht (%s): wird bei der nächsten Aktion neu aufgebaut",
         "Connection idle (%s): reconnects at the next action"},
        // The English heading of the serial listing is the German one: the
        // English text lacked the ComPort column the format prints. Titles
        // are parted by two blanks at least and stand over their values.
        {492, "Name                 LocalID  ComPort  Service  Baud  Data  Parity  Stop  ZVZ   QVZ    BWZ    STX    DBL    Prio   RKQVZ  DevID",
         "Name                 LocalID  ComPort  Service  Baud  Data  Parity  Stop  ZVZ   QVZ    BWZ    STX    DBL    Prio   RKQVZ  DevID"},
        {493, "Name                     LocalID  Domain                  Absender   Empfaenger                                    Betreff",
         "Name                     Local ID  Domain                 From       To                                            Subject"},
    };
    // The switch happens inside the loop, so each GetLangText call must read the current offset,
    // not one fixed earlier.
    for (const Case& c : cases) {
        SetLanguageOffset(kLanguageGerman);
        EXPECT_EQ(GetLangText(c.number), c.german) << c.number;
        SetLanguageOffset(kLanguageEnglish);
        EXPECT_EQ(GetLangText(c.number), c.english) << c.number;
    }
}

// Each title's offset must match its value column in the e-mail line format. Domain is the
// exception: this entry puts it at 34 in German and 35 in English, and the listing's heading lines
// move it to a second line at 33.
TEST_F(TextsTest, EmailHeadingTitlesStartAtTheirColumns) {
    const std::string german = LangEntry(493).data();
    const std::string english = LangEntry(1493).data();
    // The e-mail format's values start at 0, 25, 33, 58, 69 and 115.
    EXPECT_EQ(german.find("LocalID"), 25u);
    EXPECT_EQ(german.find("Domain"), 34u);
    EXPECT_EQ(german.find("Absender"), 58u);
    EXPECT_EQ(german.find("Empfaenger"), 69u);
    EXPECT_EQ(german.find("Betreff"), 115u);
    EXPECT_EQ(english.find("Local ID"), 25u);
    EXPECT_EQ(english.find("Domain"), 35u);
    EXPECT_EQ(english.find("From"), 58u);
    EXPECT_EQ(english.find("To "), 69u);
    EXPECT_EQ(english.find("Subject"), 115u);
}

// Only 0 and 1000 are accepted. Any other value, negative or beyond English, sets German. Each
// case first selects English, so a refused value visibly falls back to 0 instead of keeping the
// old offset.
TEST_F(TextsTest, LanguageOffsetIsGermanUnlessEnglish) {
    const struct {
        int set;
        int read;
    } cases[] = {{0, 0}, {1000, 1000}, {500, 0}, {-1000, 0}, {2000, 0}};
    for (const auto& c : cases) {
        SetLanguageOffset(kLanguageEnglish);
        SetLanguageOffset(c.set);
        EXPECT_EQ(LanguageOffset(), c.read) << c.set;
    }
}

// ErrorText looks a code up in two tables and gives empty text when neither holds it. Several
// codes can share one text, as 3 and 19 do, and the codes from 10004 upward read the same in both
// languages.
TEST_F(TextsTest, ErrorTextOverBothTables) {
    struct Case {
        int code;
        const char* german;
        const char* english;
    };
    // The CP errors run down from 0xFFFF to 0xFFF9; one step below, 0xFFF8, has no text. The
    // empty-text cases 10059, 1 and -1 fall into gaps or outside both tables.
    const Case cases[] = {
        {0, "IP-Verbindung OK", "IP-connection OK"},
        {3, "Timeout IP-Verbindung", "Timeout IP-connection"},
        {6, "keine Daten", "no data"},
        {18, "Falsche Parameter", "wrong parameter"},
        {19, "Timeout IP-Verbindung", "Timeout IP-connection"},
        {912, "'qoxproject.dll' oder 'ws2xx.dll' nicht gefunden (bei Win95 ws2Setup.exe ausführen)", "'Morvisk.dll' oder 'ws2xx.dll' not found (on Win95 run ws2Setup.exe)"},
        {913, "Dll-Funktion nicht gefunden", "Dll-Function not found"},
        {928, "Ip-Adresse ungültig", "Ip-Address invalid"},
        {0xffff, "CP-Systemfehler", "CP-sys error"},
        {0xfffe, "CP-Fehler in der Datenbasis", "CP-database error"},
        {0xfffd, "CP-Statusfehler", "CP-status error"},
        {0xfffc, "CP-Parameterfehler", "CP-parameter error"},
        {0xfffb, "CP-Flashfehler", "CP-flash error"},
        {0xfffa, "CP-Auftrag konnte nicht decodiert werden", "CP-Order could not be decoded"},
        {0xfff9, "CP-Zugriff nicht möglich", "CP-Access not possible"},
        {10004, "Interrupted function call", "Interrupted function call"},
        {10013, "Permission denied", "Permission denied"},
        {10014, "Bad adress", "Bad adress"},
        {10022, "Invalid argument", "Invalid argument"},
        {10024, "Too many open files", "Too many open files"},
        {10035, "Resource temporaily unavailable", "Resource temporaily unavailable"},
        {10036, "Operation now in progress", "Operation now in progress"},
        {10037, "Operation already in progress", "Operation already in progress"},
        {10038, "Socked operation on non-socket", "Socked operation on non-socket"},
        {10039, "Destination address required", "Destination address required"},
        {10040, "Message too long", "Message too long"},
        {10041, "Protocol wrong type for socked", "Protocol wrong type for socked"},
        {10042, "Bad protocol option", "Bad protocol option"},
        {10043, "Protocol not supported", "Protocol not supported"},
        {10044, "Socket type not supported", "Socket type not supported"},
        {10045, "Operation not supported", "Operation not supported"},
        {10046, "Protocol family not supported", "Protocol family not supported"},
        {10047, "Adress family not supported", "Adress family not supported"},
        {10048, "Address already in use", "Address already in use"},
        {10049, "Cannot assign request address", "Cannot assign request address"},
        {10050, "Network is down", "Network is down"},
        {10051, "Network is unreachable", "Network is unreachable"},
        {10052, "Network dropped connection on reset", "Network dropped connection on reset"},
        {10053, "Software caused connection abort", "Software caused connection abort"},
        {10054, "Connection reset by peer", "Connection reset by peer"},
        {10055, "No buffer space available", "No buffer space available"},
        {10056, "Socket is already connected", "Socket is already connected"},
        {10057, "Socket is not connected", "Socket is not connected"},
        {10058, "Cannot send after socket shutdown", "Cannot send after socket shutdown"},
        {10060, "Connection timed out", "Connection timed out"},
        {10061, "Connection refused", "Connection refused"},
        {10064, "Host is down", "Host is down"},
        {10065, "No route to host", "No route to host"},
        {10067, "Too many processes", "Too many processes"},
        {10091, "Network subsystem is unavailable", "Network subsystem is unavailable"},
        {10092, "WINSOCK.DLL version out of range", "WINSOCK.DLL version out of range"},
        {10093, "Successful WSAStartup not yet performed", "Successful WSAStartup not yet performed"},
        {10094, "Graceful shutdown in progress", "Graceful shutdown in progress"},
        {11001, "Host not found", "Host not found"},
        {11002, "Non-authoritative host not found", "Non-authoritative host not found"},
        {11003, "This is non-recoverable error", "This is non-recoverable error"},
        {11004, "Valid name, no data record of requested type", "Valid name, no data record of requested type"},
        {10059, "", ""},
        {1, "", ""},
        {0xFFF8, "", ""},
        {-1, "", ""},
    };
    // Each code is checked in German and then in English, so a text missing from only one language
    // still fails.
    for (const Case& c : cases) {
        SetLanguageOffset(kLanguageGerman);
        EXPECT_EQ(ErrorText(c.code), c.german) << c.code;
        SetLanguageOffset(kLanguageEnglish);
        EXPECT_EQ(ErrorText(c.code), c.english) << c.code;
    }
}

// Only states 1 to 4 have a text. 0 and 5 give empty text in both languages.
TEST_F(TextsTest, StateText) {
    const struct {
        int state;
        const char* german;
        const char* english;
    } cases[] = {
        {0, "", ""},
        {1, "CP im Idle Betrieb", "CP in idle operation"},
        {2, "CP im Run Betrieb", "CP in run operation"},
        {3, "CP im Software Stop", "CP in software stop"},
        {4, "CP im Hardware Stop", "CP in hardware stop"},
        {5, "", ""},
    };
    for (const auto& c : cases) {
        SetLanguageOffset(kLanguageGerman);
        EXPECT_EQ(StateText(c.state), c.german) << c.state;
        SetLanguageOffset(kLanguageEnglish);
        EXPECT_EQ(StateText(c.state), c.english) << c.state;
    }
}

// The numbers are written as plain decimals without grouping, as 65526 and 2097152 show. The
// English half runs after the switch and relies on the fixture to switch back.
TEST_F(TextsTest, ComposedMessages) {
    EXPECT_EQ(ConnectionCounterText(3, 12), "Verbindung 3 von 12");
    EXPECT_EQ(TooLargeText(65526, 65525), "Datei zu groß: 65526 Bytes, höchstens 65525 Bytes");
    EXPECT_EQ(NotStorableText(4, 2), "Datei abgelehnt: das Zeichen in Zeile 4, Spalte 2 ist nicht speicherbar");
    EXPECT_EQ(FieldsCleanedText(3), "3 Felder bereinigt (0x7F, CR und LF entfernt)");
    SetLanguageOffset(kLanguageEnglish);
    EXPECT_EQ(ConnectionCounterText(1, 1), "Connection 1 of 1");
    EXPECT_EQ(TooLargeText(2097152, 1048576), "File too large: 2097152 bytes, at most 1048576 bytes");
    EXPECT_EQ(NotStorableText(2, 5), "File refused: the character in row 2, column 5 cannot be stored");
    EXPECT_EQ(FieldsCleanedText(0), "0 fields cleaned (0x7F, CR and LF removed)");
}

// The reason after "Fehler bei Datei schreiben" and the path.
TEST_F(TextsTest, WriteFailureTextsNameTheEntry) {
    struct Case {
        WriteResult result;
        const char* german;
        const char* english;
    };
    const Case cases[] = {
        {{}, "", ""},
        {{.error = WriteError::StoreFailed}, "die Stationsdatei konnte nicht gespeichert werden",
         "the station file could not be stored"},
        {{.error = WriteError::ForbiddenByteInValue, .section = "Station", .key = "Name"},
         "[Station] Name: der Wert enth\u00E4lt einen Zeilenumbruch oder ein NUL-Byte",
         "[Station] Name: the value holds a line break or a NUL byte"},
        {{.error = WriteError::ForbiddenByteInField, .section = "TCP-Connections", .key = "C2", .row = 2, .field = 5},
         "[TCP-Connections] C2 (Zeile 2): Feld 5 enth\u00E4lt 0x7F, einen Zeilenumbruch oder ein NUL-Byte",
         "[TCP-Connections] C2 (row 2): field 5 holds 0x7F, a line break or a NUL byte"},
        {{.error = WriteError::BadKey, .section = "DNS", .key = "a=b"}, "[DNS] a=b: kein brauchbarer Schl\u00FCssel",
         "[DNS] a=b: not a usable key"},
        {{.error = WriteError::BadSection, .section = "", .key = "Nr"}, "[] Nr: kein brauchbarer Abschnittsname",
         "[] Nr: not a usable section name"},
        {{.error = WriteError::NotRepresentable, .section = "Print", .key = "Thema"},
         "[Print] Thema: ein Zeichen, das Windows-1252 nicht speichern kann",
         "[Print] Thema: a character that Windows-1252 cannot store"},
        {{.error = WriteError::NotRepresentable, .section = "EMail-Connections", .key = "C1", .row = 1},
         "[EMail-Connections] C1 (Zeile 1): ein Zeichen, das Windows-1252 nicht speichern kann",
         "[EMail-Connections] C1 (row 1): a character that Windows-1252 cannot store"},
    };
    // Each result is formatted in German and then in English from the same struct, so the language
    // alone decides the wording.
    for (const Case& c : cases) {
        SetLanguageOffset(kLanguageGerman);
        EXPECT_EQ(WriteFailureText(c.result), c.german);
        SetLanguageOffset(kLanguageEnglish);
        EXPECT_EQ(WriteFailureText(c.result), c.english);
    }
}

}  // namespace
}  // namespace vanrix::qox
