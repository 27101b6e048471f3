// Writes to a listing with a structural index of four tags (DOSNAME,
// UPPER(DOSNAME), DTOS(DATE)+DOSNAME and a FOR tag) against the same writes
// without an index: appends, key changes in place, a record inserted at
// the top (one rebuild), and a rebuild of the whole index.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "kelbase/cdxindex.h"
#include "kelbase/database.h"

namespace {

// Records in each prefilled listing, and the modulus at which Fill's names wrap.
constexpr long kRecords = 10000;

// The lambda runs once, on the first call, so every benchmark shares one folder; mkdtemp creates
// it and fills in the six X's.
std::string WorkDir()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/corvane-cdxbench-XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
    return path;
}

// Its destructor runs at program exit and removes the folder with every listing in it; the
// error_code form reports a failure instead of throwing.
struct Cleanup {
    ~Cleanup()
    {
        std::error_code ec;
        std::filesystem::remove_all(WorkDir(), ec);
    }
} cleanup;

// Names step by 7919 modulo kRecords: i = 2 gives 15838 % 10000 = 5838, so F5838.ZIP; as 7919
// shares no factor with 10000, the first 10,000 names all differ and come unsorted. ENTRYTYPE is
// always 1, so each record also falls in the FILES tag.
void Fill(Database& db, long i)
{
    db.Field("ENTRYTYPE").AssignLong(1);
    db.Field("DOSNAME").Assign("F" + std::to_string((i * 7919) % kRecords) + ".ZIP");
    db.Field("DESCRIPTIO").Assign("A description line of the file, forty-five ch");
    db.Field("DATE").Assign("19951231", 8);
}

// A fresh listing of `records` records, indexed or not; left open.
void MakeListing(Database& db, bool indexed, long records)
{
    // Every call writes this same file, replacing the last listing; the inner Database is closed
    // before the index is built and db reopens the file, and records of 0 leaves an empty table.
    const std::string name = WorkDir() + "/LIST.DBF";
    {
        Database make(name);
        make.AddField("ENTRYTYPE", 'N', 2, 0);
        make.AddField("DOSNAME", 'C', 12, 0);
        make.AddField("DESCRIPTIO", 'C', 76, 0);
        make.AddField("DATE", 'D', 8, 0);
        make.AddField("DLCOUNT", 'N', 5, 0);
        make.Create();
        for (long i = 0; i < records; ++i) {
            make.AppendBlank();
            Fill(make, i);
        }
        make.Close();
    }
    if (indexed) {
        CreateStructuralIndex(name, {{"DOSNAME", "DOSNAME", "", false, false, 0},
                                     {"UNAME", "UPPER(DOSNAME)", "", false, false, 0},
                                     {"DATENAME", "DTOS(DATE)+DOSNAME", "", false, false, 0},
                                     {"FILES", "DOSNAME", "ENTRYTYPE = 1", false, false, 0}});
    }
    db.SetFileName(name);
    db.Open();
}

// The empty listing is made untimed; the timing covers the 1000 appends and the Close, with Arg 0
// unindexed and 1 indexed.
void Append1000(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Database db;
        MakeListing(db, state.range(0) != 0, 0);
        state.ResumeTiming();
        for (long i = 0; i < 1000; ++i) {
            db.AppendBlank();
            Fill(db, i);
        }
        db.Close();
    }
}
BENCHMARK(Append1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// n runs 1, 98, 195, ..., so successive key changes land 97 records apart.
void ChangeKey(benchmark::State& state)
{
    Database db;
    MakeListing(db, state.range(0) != 0, kRecords);
    long n = 1;
    for (auto _ : state) {
        db.Go(n);
        db.Field("DOSNAME").Assign("G" + std::to_string(n) + ".ZIP");
        db.Go(1);
        n = n % kRecords + 97;
    }
    db.Close();
}
BENCHMARK(ChangeKey)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Each iteration adds a blank record before record 1, so the table grows by one per pass.
void InsertAtTop(benchmark::State& state)
{
    Database db;
    MakeListing(db, state.range(0) != 0, kRecords);
    for (auto _ : state) {
        db.Go(1);
        db.InsertBlankRecord();
    }
    db.Close();
}
BENCHMARK(InsertAtTop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// Always indexed: each iteration rebuilds all four tags over 10,000 records.
void Rebuild(benchmark::State& state)
{
    Database db;
    MakeListing(db, true, kRecords);
    for (auto _ : state) db.Handle()->Reindex();
    db.Close();
}
BENCHMARK(Rebuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
