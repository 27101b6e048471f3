// The FoxPro 2.x table format, as bytes. A table file is laid out so:
//
//   offset  size  what
//   ------  ----  ----------------------------------------------------------
//        0     1  version byte (0x03 plain, 0x30 Visual FoxPro, 0x83/0xF5
//                 with memo ...; see KnownVersion)
//        1     3  date of the last update: year % 100, month, day
//        4     4  record count (little-endian, as every number here)
//        8     2  header length: 32 + 32 per field + 1 (terminator)
//       10     2  record length, deletion mark included
//       28     1  table flags: bit 0 set = a production index (TABLE.CDX)
//       29     1  code page mark (0x01 = 437)
//       32  32*n  one descriptor per field:
//                   +0  11  name, upper case, NUL-padded
//                   +11  1  type letter (C N F D L M ...)
//                   +12  4  offset of the field in the record
//                   +16  1  length
//                   +17  1  decimals
//      h-1     1  0x0D, the end of the field list (h = header length)
//        h   r*k  the records, r bytes each: deletion mark (' ' or '*'),
//                 then the fields in descriptor order, all as text
//    h+r*k     1  0x1A, the end of the file
//
// Locks are byte-range locks beyond the end of any real file, at the
// offsets of the FoxPro scheme; a table with a production index uses the
// other variant:
//
//                      plain table              with production index
//   header / append    0x40000000               0x7FFFFFFE
//   record n           0x40000000 + its offset  0x7FFFFFFE - n
//   whole file         0x40000001, 0x3FFFFFFD   0x77FFFFFF, 0x07FFFFFF
//                      bytes                    bytes
//
// The functions here only turn bytes into a header and back; they do no
// file I/O, so they can be tried on any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelbase/engine.h"
#include "kelbase/errors.h"

namespace dbf {

inline constexpr std::size_t kVersionAt = 0;
inline constexpr std::size_t kDateAt = 1;
inline constexpr std::size_t kCountAt = 4;
inline constexpr std::size_t kHeaderLengthAt = 8;
inline constexpr std::size_t kRecordLengthAt = 10;
inline constexpr std::size_t kFlagsAt = 28;
inline constexpr std::size_t kCodePageAt = 29;
inline constexpr std::size_t kPrefixSize = 32;       // the fixed part before the descriptors
inline constexpr std::size_t kDescriptorSize = 32;
inline constexpr std::size_t kNameSize = 11;
inline constexpr std::size_t kTypeAt = 11;
inline constexpr std::size_t kFieldOffsetAt = 12;
inline constexpr std::size_t kLengthAt = 16;
inline constexpr std::size_t kDecimalsAt = 17;

inline constexpr unsigned char kPlainVersion = 0x03;
inline constexpr unsigned char kProductionIndexFlag = 0x01;
inline constexpr unsigned char kCodePage437 = 0x01;
inline constexpr unsigned char kTerminator = 0x0D;
inline constexpr unsigned char kEndOfFile = 0x1A;

inline constexpr long long kPlainHeaderLock = 0x40000000LL;
inline constexpr long long kPlainFileLockStart = 0x40000001LL;
inline constexpr long long kPlainFileLockLength = 0x3FFFFFFDLL;
inline constexpr long long kIndexedHeaderLock = 0x7FFFFFFELL;
inline constexpr long long kIndexedFileLockStart = 0x77FFFFFFLL;
inline constexpr long long kIndexedFileLockLength = 0x07FFFFFFLL;

inline unsigned Get16(const unsigned char* p) { return p[0] | (p[1] << 8); }
inline unsigned long Get32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned long>(p[3]) << 24);
}
inline void Put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void Put32(unsigned char* p, unsigned long v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The version bytes of the dBASE and FoxPro tables that are read.
bool KnownVersion(unsigned char version);

// A header that is not a table's; the message is the reason alone.
class FormatError : public TableError {
public:
    using TableError::TableError;
};

// What a table's header says.
struct Header {
    unsigned char version = kPlainVersion;
    unsigned long recordCount = 0;
    int headerLength = 0;
    int recordLength = 0;
    bool productionIndex = false;
    std::vector<FieldDesc> fields;
};

// The fixed 32 bytes at the start of a file of `fileSize` bytes: version,
// record count, lengths and flags, checked against each other and the file
// size. Throws FormatError.
Header ParsePrefix(const unsigned char* prefix, long long fileSize);

// The field descriptors, `size` bytes following the prefix (the header
// length minus 32), into `header`; then the checks that need the fields:
// the terminator and the record length. Throws FormatError.
void ParseDescriptors(const unsigned char* bytes, std::size_t size, Header& header);

// The records a file of `fileSize` bytes holds whole.
long long WholeRecords(const Header& header, long long fileSize);
// Throws FormatError when the file holds fewer records than the header names.
void CheckNotTruncated(const Header& header, long long fileSize);

// All of them, on the bytes of a whole file (or its start, `fileSize`
// naming the size of the whole).
Header ParseHeader(const unsigned char* data, std::size_t size, long long fileSize);

// The fields of a table to be made, checked and completed (upper-case
// names, fixed widths of D, L and M fields, offsets). Throws FormatError.
std::vector<FieldDesc> DescribeFields(const FieldList& fields);

// The header of a new, empty table with these fields (from DescribeFields)
// and the end-of-file byte after it, dated `date` (year % 100, month, day).
std::vector<unsigned char> BuildHeader(const std::vector<FieldDesc>& fields, const unsigned char date[3]);

// The record length the fields give, deletion mark included.
int RecordLengthOf(const std::vector<FieldDesc>& fields);

}  // namespace dbf
