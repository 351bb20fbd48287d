#include "configurator/core/csv_codec.h"

namespace vanrix::qox {

std::string EncodeCsv(const CsvRows&) { return std::string(kUtf8Bom); }
std::string DecodeCsvText(std::string_view bytes, CsvEncoding*) { return std::string(bytes); }
CsvRows ParseCsv(std::string_view, size_t) { return {}; }

}  // namespace vanrix::qox
