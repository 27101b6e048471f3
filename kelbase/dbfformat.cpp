/*
 * Turns the bytes of a table header into a Header and builds the header of a new table, with no
 * file I/O. Reading runs ParsePrefix on the fixed 32 bytes, then ParseDescriptors on the rest of
 * the header length, then CheckNotTruncated against the file size; ParseHeader runs all three in
 * that order on bytes already in memory. Creating goes the other way: DescribeFields checks and
 * completes the field specs and gives each field its offset, and BuildHeader lays them out, with
 * RecordLengthOf supplying the record length. Every rejection is a FormatError whose message is
 * the reason alone.
 */
#include "kelbase/dbfformat.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "kelbase/text.h"

namespace dbf {

// Only the listed version bytes are accepted; any other first byte means the file is not read as a
// table.
bool KnownVersion(unsigned char version)
{
    switch (version) {
    case 0x02: case 0x03: case 0x30: case 0x31: case 0x32:
    case 0x83: case 0x8B: case 0xF5: case 0xFB:
        return true;
    default:
        return false;
    }
}

Header ParsePrefix(const unsigned char* prefix, long long fileSize)
{
    // At least one byte past the prefix is needed for the field-list terminator, so a file of
    // exactly 32 bytes is refused before any field is read.
    if (fileSize < static_cast<long long>(kPrefixSize) + 1) throw FormatError("the file is too short to be a table.");
    if (!KnownVersion(prefix[kVersionAt])) throw FormatError("it is not a dBASE/FoxPro table.");
    Header header;
    header.version = prefix[kVersionAt];
    header.recordCount = Get32(prefix + kCountAt);
    header.headerLength = static_cast<int>(Get16(prefix + kHeaderLengthAt));
    header.recordLength = static_cast<int>(Get16(prefix + kRecordLengthAt));
    header.productionIndex = (prefix[kFlagsAt] & kProductionIndexFlag) != 0;
    // The header length must leave room for the terminator after the prefix and cannot exceed the
    // file; a header of 32 + 32*2 + 1 = 97 bytes in a 90-byte file is refused here.
    if (header.headerLength < static_cast<int>(kPrefixSize) + 1 || header.headerLength > fileSize)
        throw FormatError("its header length does not match the file.");
    // Two bytes is the shortest possible record: the deletion mark plus one byte of a field.
    if (header.recordLength < 2) throw FormatError("its record length is not valid.");
    return header;
}

void ParseDescriptors(const unsigned char* bytes, std::size_t size, Header& header)
{
    header.fields.clear();
    // Offsets start at 1 because byte 0 of every record is the deletion mark; the offset stored in
    // each descriptor is ignored and recomputed from the lengths.
    int offset = 1;
    std::size_t pos = 0;
    bool terminated = false;
    while (pos < size) {
        // Either 0x0D or 0x0A ends the list. Only reaching one of them sets terminated, so running
        // out of bytes falls through to the error after the loop.
        if (bytes[pos] == kTerminator || bytes[pos] == 0x0A) {
            terminated = true;
            break;
        }
        // A descriptor that would run past the header bytes ends the scan without a terminator,
        // which the check after the loop rejects.
        if (pos + kDescriptorSize > size) break;
        const unsigned char* d = bytes + pos;
        FieldDesc f;
        std::size_t len = 0;
        while (len < kNameSize && d[len] != 0) ++len;
        f.name = UpperAscii(TrimmedRight(std::string(reinterpret_cast<const char*>(d), len)));
        f.type = static_cast<char>(d[kTypeAt]);
        f.length = d[kLengthAt];
        f.decimals = d[kDecimalsAt];
        f.offset = offset;
        if (f.length == 0) throw FormatError("field " + f.name + " has length 0.");
        // Every reader of a date takes its eight characters CCYYMMDD.
        if (f.type == 'D' && f.length != 8)
            throw FormatError("field " + f.name + " is a date field of " + std::to_string(f.length) +
                              " bytes; a date field holds 8.");
        offset += f.length;
        header.fields.push_back(std::move(f));
        pos += kDescriptorSize;
    }
    if (!terminated) throw FormatError("its field list has no terminator.");
    if (header.fields.empty()) throw FormatError("it has no fields.");
    // The summed lengths plus the deletion mark must equal the header's record length; fields of
    // 10 and 8 bytes give 19, so a header that says 20 is refused.
    if (offset != header.recordLength) {
        throw FormatError("its record length (" + std::to_string(header.recordLength) + ") does not match its fields (" +
                          std::to_string(offset) + ").");
    }
}

long long WholeRecords(const Header& header, long long fileSize)
{
    // Integer division drops any partial record at the end, and a file no longer than its header
    // holds none. The trailing end-of-file byte never counts, since it is shorter than a record.
    return fileSize > header.headerLength ? (fileSize - header.headerLength) / header.recordLength : 0;
}

void CheckNotTruncated(const Header& header, long long fileSize)
{
    // Only a header count above what the file holds fails; surplus bytes after the last counted
    // record are accepted.
    if (static_cast<long long>(header.recordCount) > WholeRecords(header, fileSize)) {
        throw FormatError("it is truncated (the header names " + std::to_string(header.recordCount) +
                          " records, the file holds " + std::to_string(WholeRecords(header, fileSize)) + ").");
    }
}

Header ParseHeader(const unsigned char* data, std::size_t size, long long fileSize)
{
    // The prefix itself must be among the supplied bytes before ParsePrefix reads it.
    if (size < kPrefixSize) throw FormatError("the file is too short to be a table.");
    Header header = ParsePrefix(data, fileSize);
    const auto end = static_cast<std::size_t>(header.headerLength);
    // The descriptors are taken from data, so the supplied bytes must reach the full header
    // length, not just the prefix.
    if (end > size) throw FormatError("the header is truncated.");
    ParseDescriptors(data + kPrefixSize, end - kPrefixSize, header);
    CheckNotTruncated(header, fileSize);
    return header;
}

std::vector<FieldDesc> DescribeFields(const FieldList& fields)
{
    if (fields.empty()) throw FormatError("it has no fields.");
    if (fields.size() > 255) throw FormatError("too many fields.");
    std::vector<FieldDesc> descs;
    int offset = 1;
    for (const FieldSpec& spec : fields) {
        FieldDesc d;
        d.name = UpperAscii(TrimmedRight(std::string(spec.name)));
        // Only ASCII lower-case type letters are raised here; the name goes through UpperAscii
        // instead.
        d.type = static_cast<char>(spec.type >= 'a' && spec.type <= 'z' ? spec.type - 'a' + 'A' : spec.type);
        d.length = spec.length;
        d.decimals = spec.decimals;
        // Fixed-width types have their length forced whatever the spec says (D 8, L 1, M/G/P 10),
        // and non-numeric types lose any decimals; only N and F keep both values as given.
        switch (d.type) {
        case 'D': d.length = 8; d.decimals = 0; break;
        case 'L': d.length = 1; d.decimals = 0; break;
        case 'M': case 'G': case 'P': d.length = 10; d.decimals = 0; break;
        case 'C': d.decimals = 0; break;
        case 'N': case 'F': break;
        default:
            throw FormatError("field " + d.name + " has unknown type '" + std::string(1, d.type) + "'.");
        }
        const bool numeric = d.type == 'N' || d.type == 'F';
        // Numeric fields may be 1..20 wide and the others 1..254. With decimals, two places must
        // remain for a digit and the point, so N 5,3 passes and N 5,4 fails. Names must be 1..10
        // characters after trimming.
        if (d.name.empty() || d.name.size() > 10 || d.length < 1 || d.length > (numeric ? 20 : 254) ||
            d.decimals < 0 || (numeric && d.decimals > 0 && d.decimals > d.length - 2)) {
            throw FormatError("field " + spec.name + " is not valid.");
        }
        d.offset = offset;
        offset += d.length;
        descs.push_back(d);
    }
    // At this point offset is the record length including the deletion mark, and it must fit the
    // 16-bit record-length word.
    if (offset > 65535) throw FormatError("records are too long.");
    // Memo fields pass the type switch but are refused here after all other checks; G and P fields
    // are still accepted.
    if (std::any_of(descs.begin(), descs.end(), [](const FieldDesc& d) { return d.type == 'M'; }))
        throw FormatError("memo fields are not supported.");
    return descs;
}

int RecordLengthOf(const std::vector<FieldDesc>& fields)
{
    int length = 1;
    for (const FieldDesc& f : fields) length += f.length;
    return length;
}

std::vector<unsigned char> BuildHeader(const std::vector<FieldDesc>& fields, const unsigned char date[3])
{
    // 32 bytes of prefix, 32 per field and one terminator byte. The vector holds one more for the
    // end-of-file byte, so two fields give 97 and a 98-byte vector.
    const std::size_t headerLength = kPrefixSize + kDescriptorSize * fields.size() + 1;
    // Zero-filled, so names shorter than the slot are NUL-padded and every prefix byte not set
    // below, the flags included (no production index), is 0.
    std::vector<unsigned char> header(headerLength + 1, 0);
    header[kVersionAt] = kPlainVersion;
    std::memcpy(&header[kDateAt], date, 3);
    Put32(&header[kCountAt], 0);
    Put16(&header[kHeaderLengthAt], static_cast<unsigned>(headerLength));
    Put16(&header[kRecordLengthAt], static_cast<unsigned>(RecordLengthOf(fields)));
    header[kCodePageAt] = kCodePage437;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        unsigned char* d = &header[kPrefixSize + kDescriptorSize * i];
        // At most 10 name bytes are copied, so the eleventh byte stays NUL; DescribeFields already
        // limits names to 10.
        std::memcpy(d, fields[i].name.data(), std::min(fields[i].name.size(), kNameSize - 1));
        d[kTypeAt] = static_cast<unsigned char>(fields[i].type);
        // The descriptor records each field's offset, even though ParseDescriptors recomputes
        // offsets instead of reading them.
        Put32(d + kFieldOffsetAt, static_cast<unsigned long>(fields[i].offset));
        d[kLengthAt] = static_cast<unsigned char>(fields[i].length);
        d[kDecimalsAt] = static_cast<unsigned char>(fields[i].decimals);
    }
    header[headerLength - 1] = kTerminator;
    header[headerLength] = kEndOfFile;
    return header;
}

}  // namespace dbf
