/*
 * Builds the PARAM_DB fixture in three steps that feed each other: the text lines, their encoding
 * padded with zeros to the block's fixed data length, and the whole block built around that data
 * with family SYSTEM and name PARAM_DB.
 */
#include "testing/param_db.h"

#include <stdexcept>

#include "testing/block_builder.h"
#include "testing/image_fixture.h"

namespace vanrix::testing {

std::vector<std::string> ParamDbLines() {
    return {"SYSPARAM",     "SDP:",         "WD 500",       "MZ 0",         "TM -1",        ";",
            "ITP:",         "INET 0.0.0.0", "MASK 0.0.0.0", "ROUT 0.0.0.0", "HTTP N",       "FTP N",
            "DHCP N",       "DNS 0.0.0.0",  "HOST K4",      "DOM QOXIT",    "GUI N",        ";",
            "TFB:",         "OB<32>:",      "PRIO 9",       "ZYK 100",      "PHASE 0",      "PAX 0",
            ";",            ";",            "ASC:",         "SF DB10DBB10", "EF DB20DBB10", "KBS MB5",
            "KBE MB6",      "PAR DB10DBB0", "MOD 0",        "BDR 19200",    "PRTY E",       "DF 8",
            "DT 10",        "ME 13",        ";",            "END"};
}

std::vector<uint8_t> ParamDbData() {
    std::vector<uint8_t> data = ParameterText(ParamDbLines());
    // Throws instead of cutting the text, so an edit that makes the lines too long fails at once
    // and never drops the closing "END".
    if (data.size() > kParamDbDataLength) throw std::logic_error("PARAM_DB text longer than its block");
    // Pads with zeros up to the fixed length: text that encodes to 300 bytes gets 50 zero bytes,
    // giving 350.
    data.resize(kParamDbDataLength, 0);
    return data;
}

std::vector<uint8_t> ParamDbBlock() {
    return DbBuilder(kParamDbNumber).Data(ParamDbData()).Family("SYSTEM").Name("PARAM_DB").Build();
}

}  // namespace vanrix::testing
