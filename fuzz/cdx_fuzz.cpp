// Opens arbitrary bytes as the structural index of a small table: reads
// every tag and key, checks the index against the table, and writes one
// record through it. A damaged index must be refused with a reason, never
// read or written out of bounds, never walked forever.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "kelbase/cdx.h"
#include "kelbase/cdxcheck.h"
#include "kelbase/database.h"

namespace {

// The table's bytes: two fields, a few records, the structural-index flag.
const std::string& TableBytes(const std::string& folder)
{
    static std::string bytes;
    if (!bytes.empty()) return bytes;
    const std::string path = folder + "/T.DBF";
    {
        TableEngine engine;
        Database db(path, engine);
        db.AddField("NAME", 'C', 12, 0);
        db.AddField("N", 'N', 5, 0);
        db.Create();
        for (int i = 0; i < 40; ++i) {
            db.AppendBlank();
            db.Field("NAME").Assign("F" + std::to_string(i * 37 % 100) + ".ZIP");
            db.Field("N").AssignLong(i);
        }
        db.Close();
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    char buffer[4096];
    std::size_t n;
    while (f != nullptr && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    if (f != nullptr) std::fclose(f);
    bytes[28] = 0x01;
    return bytes;
}

void WriteAll(const std::string& path, const void* data, std::size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = [] {
        std::string pattern = "/tmp/corvane-cdxfuzz-XXXXXX";
        return std::string(::mkdtemp(pattern.data()) != nullptr ? pattern : "/tmp");
    }();
    const std::string& table = TableBytes(folder);
    WriteAll(folder + "/T.DBF", table.data(), table.size());
    WriteAll(folder + "/T.CDX", data, size);

    const int fd = ::open((folder + "/T.CDX").c_str(), O_RDONLY);
    try {
        const CdxFile file(folder + "/T.CDX", fd);
        for (const CdxTagHeader& tag : file.ReadTags()) (void)file.ReadKeys(tag, ' ');
    } catch (const ErrorMessage&) {
        // Refused with a reason: fine.
    }
    ::close(fd);
    (void)CheckStructuralIndex(folder + "/T.DBF");
    try {
        TableEngine engine;
        Database db(folder + "/T.DBF", engine);
        db.Open();
        db.Go(3);
        db.Field("NAME").Assign("A.ZIP");
        db.Go(1);
        db.AppendBlank();
        db.Close();
    } catch (const ErrorMessage&) {
    }
    return 0;
}
