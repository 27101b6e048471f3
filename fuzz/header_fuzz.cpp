// Parses arbitrary bytes as a table's header, straight from memory: a
// damaged header must be refused with a reason or give fields that lie
// inside the record, never be read out of bounds. A header that parses is
// built again from its fields and must parse to the same fields.
#include <cstdint>
#include <cstdlib>

#include "kelbase/dbfformat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    dbf::Header header;
    try {
        header = dbf::ParseHeader(data, size, static_cast<long long>(size));
    } catch (const dbf::FormatError&) {
        return 0;   // refused with a reason: fine
    }
    for (const FieldDesc& field : header.fields) {
        if (field.offset < 1 || field.offset + field.length > header.recordLength) std::abort();
    }
    FieldList list;
    for (const FieldDesc& field : header.fields) list.push_back({field.name, field.type, field.length, field.decimals});
    std::vector<FieldDesc> described;
    try {
        described = dbf::DescribeFields(list);
    } catch (const dbf::FormatError&) {
        return 0;   // a header that Corvane reads but would not make (odd names, types)
    }
    const unsigned char date[3] = {95, 12, 31};
    const std::vector<unsigned char> built = dbf::BuildHeader(described, date);
    const dbf::Header again = dbf::ParseHeader(built.data(), built.size(), static_cast<long long>(built.size()));
    if (again.fields.size() != described.size() || again.recordLength != dbf::RecordLengthOf(described)) std::abort();
    for (std::size_t i = 0; i < described.size(); ++i) {
        if (again.fields[i].name != described[i].name || again.fields[i].length != described[i].length) std::abort();
    }
    return 0;
}
