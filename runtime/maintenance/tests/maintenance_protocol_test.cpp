// The maintenance protocol's codec: header, request table, reported kinds
// and record layouts, on literal bytes.
#include <gtest/gtest.h>

#include "runtime/maintenance/maintenance_protocol.h"

namespace vanrix::testing {
namespace {

std::string Hex(std::span<const uint8_t> bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", v);
        s += b;
    }
    return s;
}

// The ten-byte header is group, command, function and state bytes, then a signed 16-bit result and
// a 32-bit length, both little-endian: FB FF decodes as -5, and F5 FF 00 00 as 65525.
TEST(MaintenanceHeaderTest, LittleEndianFields) {
    const uint8_t bytes[] = {0x61, 0x01, 0x02, 0x03, 0xFB, 0xFF, 0xF5, 0xFF, 0x00, 0x00};
    const MaintenanceHeader h = MaintenanceHeader::Decode(bytes);
    EXPECT_EQ(h.group, 0x61);
    EXPECT_EQ(h.command, 1);
    EXPECT_EQ(h.function, 2);
    EXPECT_EQ(h.state, 3);
    EXPECT_EQ(h.result, -5);
    EXPECT_EQ(h.length, 65525u);
    EXPECT_EQ(Hex(h.Encode()), "61 01 02 03 FB FF F5 FF 00 00");
    // Reply keeps group, command and function and replaces the state, result and length.
    // SERVICE_RUN is written as state 02, RESULT_NOT_DECODED as FA FF (-6), and 0x01020304 goes
    // out low byte first as 04 03 02 01.
    EXPECT_EQ(Hex(h.Reply(SERVICE_RUN, RESULT_NOT_DECODED, 0x01020304).Encode()), "61 01 02 02 FA FF 04 03 02 01");
}

// ClassifyRequest picks the request from group, function and, in group 0x62 only, the command
// byte. In groups 0x60 and 0x61 the rows vary the command without changing the outcome. An unused
// function gives kNotDecoded, and a group outside 0x60 to 0x62 gives kUnknownGroup.
TEST(MaintenanceRequestTest, Table) {
    using R = MaintenanceRequest;
    struct Row {
        uint8_t group, command, function;
        MaintenanceRequest request;
    };
    const Row rows[] = {
        {0x60, 0x01, 0x01, R::kReadState},      {0x60, 0x07, 0x01, R::kReadState},
        {0x60, 0xFF, 0x02, R::kStopService},    {0x60, 0x00, 0x03, R::kResumeService},
        {0x60, 0x01, 0x04, R::kNotDecoded},     {0x61, 0x01, 0x01, R::kUpload},
        {0x61, 0x09, 0x02, R::kDownload},       {0x61, 0x01, 0x03, R::kClear},
        {0x61, 0x01, 0x00, R::kNotDecoded},     {0x62, 0x01, 0x01, R::kStatusPoll},
        {0x62, 0x01, 0x02, R::kStatusAcknowledge}, {0x62, 0x02, 0x01, R::kIdentification},
        {0x62, 0x05, 0x01, R::kConnectionList}, {0x62, 0x06, 0x02, R::kStatusStart},
        {0x62, 0x06, 0x03, R::kStatusEnd},      {0x62, 0x06, 0x01, R::kNotDecoded},
        {0x62, 0x07, 0x01, R::kNotDecoded},     {0x62, 0x02, 0x02, R::kNotDecoded},
        {0x63, 0x01, 0x01, R::kUnknownGroup},   {0x5F, 0x01, 0x01, R::kUnknownGroup},
        {0x00, 0x00, 0x00, R::kUnknownGroup},
    };
    for (const Row& row : rows) {
        MaintenanceHeader h;
        h.group = row.group;
        h.command = row.command;
        h.function = row.function;
        EXPECT_EQ(ClassifyRequest(h), row.request)
            << std::hex << int{row.group} << " " << int{row.command} << " " << int{row.function};
    }
}

// ReportedKind folds a connection type code into the kind that is reported. 13, 14, 19, 20 and 31
// report as 11, and 41 to 43 report as 40. 10, 12, 21, 40, 44, 50 and -1 come back unchanged.
TEST(MaintenanceRecordsTest, ReportedKinds) {
    const std::pair<int32_t, int32_t> rows[] = {{10, 10}, {13, 11}, {14, 11}, {19, 11}, {20, 11}, {21, 21},
                                                {31, 11}, {40, 40}, {41, 40}, {42, 40}, {43, 40}, {44, 44},
                                                {50, 50}, {12, 12}, {-1, -1}};
    for (const auto& [code, kind] : rows) EXPECT_EQ(ReportedKind(code), kind) << code;
}

// A list entry is two little-endian 32-bit words, kind then id (8 bytes), so -1 shows as FF FF FF
// FF. A status record adds a third word for the status (12 bytes). The ChunkBytes results are
// whole records within 1024 bytes: 85 records of 12 give 1020, and 128 entries of 8 give 1024.
TEST(MaintenanceRecordsTest, Layouts) {
    const ConnectionListEntry entries[] = {{11, 1}, {40, 0x102}};
    EXPECT_EQ(Hex(EncodeListEntries(entries)), "0B 00 00 00 01 00 00 00 28 00 00 00 02 01 00 00");
    const ConnectionStatusRecord records[] = {{11, 3, -1}, {50, 7, 5}};
    EXPECT_EQ(Hex(EncodeStatusRecords(records)),
              "0B 00 00 00 03 00 00 00 FF FF FF FF 32 00 00 00 07 00 00 00 05 00 00 00");
    EXPECT_EQ(ChunkBytes(kStatusRecordSize), 1020u);
    EXPECT_EQ(ChunkBytes(kListEntrySize), 1024u);
}

// The nineteen bytes hold two whole entries and three spare bytes. The remainder is ignored, and a
// limit of 1 keeps only the first entry.
TEST(MaintenanceRecordsTest, DecodedEntriesIgnoreARemainderAndStopAtTheLimit) {
    const uint8_t bytes[] = {0x0B, 0, 0, 0, 0x01, 0, 0, 0, 0x32, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03};
    const std::vector<ConnectionListEntry> all = DecodeListEntries(bytes, 128);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (ConnectionListEntry{11, 1}));
    EXPECT_EQ(all[1], (ConnectionListEntry{50, 0xFFFFFFFF}));
    EXPECT_EQ(DecodeListEntries(bytes, 1).size(), 1u);
}

// The identification is a 64-byte name field and a 256-byte version field, each holding its text,
// a zero and blank padding. Then come 6 MAC bytes and the address and mask, each written low byte
// first: 0x0202000A becomes 0A 00 02 02.
TEST(MaintenanceRecordsTest, IdentificationFields) {
    const uint8_t mac[6] = {0x02, 0xFC, 0x00, 0x00, 0x00, 0x01};
    const auto r = EncodeIdentification("Press 7", "v1", mac, 0x0202000A /* 10.0.2.2 */, 0x00FFFFFF);
    EXPECT_EQ(std::string(r.begin(), r.begin() + 64), std::string("Press 7") + '\0' + std::string(56, ' '));
    EXPECT_EQ(std::string(r.begin() + 64, r.begin() + 320), std::string("v1") + '\0' + std::string(253, ' '));
    EXPECT_EQ(Hex(std::span<const uint8_t>(r.data() + 320, 14)), "02 FC 00 00 00 01 0A 00 02 02 FF FF FF 00");
}

}  // namespace
}  // namespace vanrix::testing
