// The table header as bytes: built at the offsets the format fixes, parsed
// back, and refused with a reason when it does not describe a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelbase/dbfformat.h"

namespace {

std::vector<FieldDesc> ListingFields()
{
    // Names are stored in upper case and 'd' becomes 'D' with length 8 even though 0 is given.
    // Offsets start after the one-byte deletion flag: ENTRYTYPE at 1, DOSNAME at 3 and DATE at 15,
    // for a record length of 1 + 2 + 12 + 8 = 23.
    return dbf::DescribeFields({{"entrytype", 'N', 2, 0}, {"DOSNAME", 'C', 12, 0}, {"DATE", 'd', 0, 0}});
}

TEST(DbfFormat, HeaderBytesSitAtTheirOffsetsAndParseBack)
{
    const unsigned char date[3] = {95, 12, 31};
    const std::vector<unsigned char> h = dbf::BuildHeader(ListingFields(), date);
    // A 32-byte header, 32 bytes for each of the 3 fields and the 0x0D terminator make 129 bytes.
    // With no records, the vector holds one more byte, the 0x1A that ends the file.
    const std::size_t headerLength = 32 + 3 * 32 + 1;
    ASSERT_EQ(h.size(), headerLength + 1);
    EXPECT_EQ(h[0], 0x03);
    EXPECT_EQ(std::vector<unsigned char>(h.begin() + 1, h.begin() + 4), (std::vector<unsigned char>{95, 12, 31}));
    EXPECT_EQ(dbf::Get32(&h[4]), 0u);
    EXPECT_EQ(dbf::Get16(&h[8]), headerLength);
    EXPECT_EQ(dbf::Get16(&h[10]), 1u + 2 + 12 + 8);
    EXPECT_EQ(h[28], 0x00);
    EXPECT_EQ(h[29], 0x01);
    // The second descriptor: DOSNAME, C, at record offset 3, 12 wide.
    const unsigned char* d = &h[64];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d)), "DOSNAME");
    EXPECT_EQ(d[11], 'C');
    EXPECT_EQ(dbf::Get32(d + 12), 3u);
    EXPECT_EQ(d[16], 12);
    EXPECT_EQ(d[17], 0);
    EXPECT_EQ(h[headerLength - 1], 0x0D);
    EXPECT_EQ(h[headerLength], 0x1A);

    // The third argument is the file size the header is checked against.
    const dbf::Header parsed = dbf::ParseHeader(h.data(), h.size(), static_cast<long long>(h.size()));
    EXPECT_EQ(parsed.recordCount, 0u);
    EXPECT_EQ(parsed.recordLength, 23);
    EXPECT_FALSE(parsed.productionIndex);
    ASSERT_EQ(parsed.fields.size(), 3u);
    EXPECT_EQ(parsed.fields[0].name, "ENTRYTYPE");
    EXPECT_EQ(parsed.fields[2].type, 'D');
    EXPECT_EQ(parsed.fields[2].length, 8);
    EXPECT_EQ(parsed.fields[2].offset, 15);
}

TEST(DbfFormat, DamagedHeadersAreRefusedWithTheirReason)
{
    const unsigned char date[3] = {95, 12, 31};
    // Each case damages its own copy of this header. ParseHeader must throw a FormatError whose
    // message contains the case's reason.
    const std::vector<unsigned char> good = dbf::BuildHeader(ListingFields(), date);
    struct Case {
        const char* what;
        void (*damage)(std::vector<unsigned char>&);
        const char* reason;
    } const cases[] = {
        {"too short", [](std::vector<unsigned char>& h) { h.resize(20); }, "too short"},
        {"unknown version", [](std::vector<unsigned char>& h) { h[0] = 0x42; }, "not a dBASE/FoxPro table"},
        {"header longer than the file", [](std::vector<unsigned char>& h) { dbf::Put16(&h[8], 4000); },
         "header length does not match"},
        {"record length off", [](std::vector<unsigned char>& h) { dbf::Put16(&h[10], 30); },
         "does not match its fields"},
        {"records missing", [](std::vector<unsigned char>& h) { dbf::Put32(&h[4], 5); }, "truncated"},
        {"no terminator", [](std::vector<unsigned char>& h) { h[h.size() - 2] = 'X'; }, "no terminator"},
        {"narrow date", [](std::vector<unsigned char>& h) { h[96 + 16] = 6; }, "a date field holds 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> h = good;
        c.damage(h);
        try {
            dbf::ParseHeader(h.data(), h.size(), static_cast<long long>(h.size()));
            ADD_FAILURE() << "accepted";
        } catch (const dbf::FormatError& e) {
            EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
        }
    }
}

// Refused field lists: an empty list, a type the format lacks, a 13-character name, an N field 25
// wide and a memo field.
TEST(DbfFormat, FieldsThatCannotBeMadeAreRefused)
{
    const struct {
        FieldList fields;
        const char* reason;
    } cases[] = {
        {{}, "no fields"},
        {{{"NAME", 'Q', 5, 0}}, "unknown type 'Q'"},
        {{{"AVERYLONGNAME", 'C', 5, 0}}, "is not valid"},
        {{{"N", 'N', 25, 0}}, "is not valid"},
        {{{"NOTE", 'M', 10, 0}}, "memo fields"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        try {
            dbf::DescribeFields(c.fields);
            ADD_FAILURE() << "accepted";
        } catch (const dbf::FormatError& e) {
            EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
        }
    }
}

}  // namespace
