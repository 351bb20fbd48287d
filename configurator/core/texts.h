#pragma once
// The program's string table: every text a window, message box or printout
// shows comes from here or is a literal of the window that shows it. Entry n
// is German, n + 1000 English. Texts are UTF-8, the program's own encoding.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "configurator/stationfile/station_file.h"

namespace vanrix::qox {

inline constexpr int kLanguageGerman = 0;
inline constexpr int kLanguageEnglish = 1000;

// The current language offset. Anything other than 1000 sets German.
int LanguageOffset();
void SetLanguageOffset(int offset);

// The entry with exactly this number; empty when there is none.
std::string_view LangEntry(int number);
// Entry number + language offset, at most 255 characters.
std::string GetLangText(int number);

// Text of a result or Windows Sockets code; empty for a code without text.
std::string ErrorText(int code);
// Text of a station's service state (1..4); empty for any other.
std::string StateText(int state);

// Text numbers the program composes messages from.
namespace text {
inline constexpr int kLongLines = 950;
inline constexpr int kLocalIdHeading = 951;
inline constexpr int kLocalIdInvalid = 952;
inline constexpr int kLocalIdOverlap = 953;
inline constexpr int kLocalIdReserved = 954;
inline constexpr int kTooLarge = 955;
inline constexpr int kNotStorable = 956;
inline constexpr int kFieldsCleaned = 957;
inline constexpr int kHelp = 958;
inline constexpr int kUnclosedQuote = 959;
inline constexpr int kNotTitleLine = 960;
inline constexpr int kImportDropsLines = 961;
inline constexpr int kCountsCorrected = 962;
inline constexpr int kCountCorrected = 963;
inline constexpr int kChangedOnDisk = 964;
inline constexpr int kReload = 965;
inline constexpr int kCancel = 966;
inline constexpr int kYes = 967;
inline constexpr int kNo = 968;
inline constexpr int kDownloadRefused = 969;
inline constexpr int kBadValue = 970;
inline constexpr int kExpectIpv4 = 971;
inline constexpr int kExpectMask = 972;
inline constexpr int kExpectPort = 973;
inline constexpr int kExpectNumber = 974;
inline constexpr int kExpectFlag = 975;
inline constexpr int kExpectMac = 976;
inline constexpr int kExpectHex = 977;
inline constexpr int kExpectListValue = 978;
inline constexpr int kExpectPositive = 979;
inline constexpr int kExpectSigns = 980;
inline constexpr int kExpectAttachment = 981;
inline constexpr int kExpectTsap = 982;
inline constexpr int kExpectHost = 983;
inline constexpr int kOnlineMenu = 984;
inline constexpr int kConnectionStatus = 985;
inline constexpr int kUnreachable = 214;
inline constexpr int kUploadError = 700;
inline constexpr int kUploading = 701;
inline constexpr int kOverwriteRemote = 702;
inline constexpr int kDownloaded = 703;
inline constexpr int kProjectFileFilter = 704;
inline constexpr int kNewStation = 705;
inline constexpr int kPage = 706;
inline constexpr int kErrorCaption = 707;
inline constexpr int kWarningCaption = 708;
inline constexpr int kInformationCaption = 709;
inline constexpr int kStartInfo = 710;
inline constexpr int kReportStationAddress = 711;
inline constexpr int kReportServerAddress = 712;
// Captions, labels and titles of the windows that differ between the
// languages; the German of the ones given in English and the other way round.
inline constexpr int kAddressesTab = 720;
inline constexpr int kExtensionsTab = 721;
inline constexpr int kDhcpActive = 722;
inline constexpr int kDnsActive = 723;
inline constexpr int kCsvExport = 724;
inline constexpr int kCsvImport = 725;
inline constexpr int kExcelExport = 726;
inline constexpr int kExcelImport = 727;
inline constexpr int kCsvFilter = 728;
inline constexpr int kCopyLineButton = 729;
inline constexpr int kPasteLineButton = 730;
inline constexpr int kAbort = 731;
inline constexpr int kHostName = 732;
inline constexpr int kDomainName = 733;
inline constexpr int kDnsServer = 734;
inline constexpr int kTcpOptions = 735;
inline constexpr int kTcpTime = 736;
inline constexpr int kBlockingMode = 737;
inline constexpr int kNagleAlgorithm = 738;
inline constexpr int kRetries = 739;
inline constexpr int kRetryTime = 740;
inline constexpr int kDelayAck = 741;
inline constexpr int kOff = 742;
inline constexpr int kOn = 743;
inline constexpr int kSerialParameter = 744;
inline constexpr int kDataBits = 745;
inline constexpr int kParity = 746;
inline constexpr int kStopBits = 747;
inline constexpr int kTimeParameter = 748;
inline constexpr int kPriority = 749;
inline constexpr int kStartSign = 750;
inline constexpr int kEndSign = 751;
inline constexpr int kBlockModeTitle = 752;
// Why a write of a station or settings file was refused or failed.
inline constexpr int kStoreFailed = 753;
inline constexpr int kValueBreak = 754;
inline constexpr int kFieldBreak = 755;
inline constexpr int kBadKey = 756;
inline constexpr int kBadSection = 757;
inline constexpr int kNotWindows1252 = 758;
inline constexpr int kLinePlace = 759;
// The print header's editor in both languages, and the online panel's line
// once the station has closed the idle connection.
inline constexpr int kEditorLabel = 760;
inline constexpr int kReportEditor = 761;
inline constexpr int kConnectionIdle = 762;
inline constexpr int kLocalIdTakes = 986;
inline constexpr int kLeftOutCell = 987;
inline constexpr int kLeftOutHeading = 988;
inline constexpr int kLeftOutLine = 989;
inline constexpr int kLeftOutSave = 990;
inline constexpr int kLeftOutDownload = 991;
inline constexpr int kFileMissing = 901;
inline constexpr int kNotConnected = 915;
inline constexpr int kWriteFailed = 923;
inline constexpr int kAddressInvalid = 928;
inline constexpr int kConnectionsInvalid = 934;
inline constexpr int kNoMemory = 944;
}  // namespace text

// "Verbindung %d von %d" (449) with its numbers.
std::string ConnectionCounterText(int row, int rows);
// 955 with the size and the limit, in the current language.
std::string TooLargeText(uint64_t size, uint64_t limit);
// 956 naming the 1-based row and column of the CSV file.
std::string NotStorableText(int row, int column);
// `format` with each "%d" or "%s" replaced by the next argument.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> arguments);
// 957 with the number of fields that lost bytes.
std::string FieldsCleanedText(int count);
// Why the write was refused or failed, naming the entry (753-759); empty
// for a write that succeeded.
std::string WriteFailureText(const WriteResult& result);

}  // namespace vanrix::qox
