// Opens arbitrary bytes as a table and reads every field of every record:
// a damaged table must be refused or read, never read out of bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "kelbase/database.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/corvane-fuzz-" + std::to_string(::getpid()) + ".DBF";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        TableEngine engine;
        Database db(path, engine);
        db.Open();
        const auto& fields = db.Handle()->Fields();
        for (db.Top(); !db.Eof(); db.Skip()) {
            for (const FieldDesc& field : fields) {
                DataField& value = db.Field(field.name);
                (void)value.AsString();
                (void)value.AsLong();
                (void)value.AsDouble();
                (void)value.AsLogical();
            }
        }
        db.Skip(-1);
        db.Close();
    } catch (const ErrorMessage&) {
        // Refused with a reason: fine.
    }
    return 0;
}
