// Table engine throughput on a listing of 100,000 records: append, full
// scan, sort in place, and pack with every tenth record deleted.
// Compare with bench/compare.sh (python3-dbf doing the same work, and cp).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kelbase/database.h"

namespace {

constexpr long kRecords = 100000;

// A scratch folder for the run, removed when the program ends.
class BenchDir {
public:
    // mkdtemp replaces the six X's with a unique suffix and creates the folder.
    BenchDir()
    {
        char pattern[] = "/tmp/corvane-bench-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    // Removes the folder and every listing in it; the error_code form keeps a failure from
    // throwing out of a destructor.
    ~BenchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The static is built on the first call and destroyed when the program ends, so every benchmark
// shares one folder.
std::string WorkDir()
{
    static BenchDir dir;
    return dir.Path();
}

// Creates and fills a Database that is not yet open, and leaves it to the caller. DOSNAME steps by
// 7919 modulo records: i = 13 gives 102947 % 100000 = 2947, so F2947.ZIP; since 7919 shares no
// factor with 100000, the names are distinct and unsorted.
void MakeListing(Database& db, long records)
{
    db.AddField("ENTRYTYPE", 'N', 2, 0);
    db.AddField("DOSNAME", 'C', 12, 0);
    db.AddField("DESCRIPTIO", 'C', 76, 0);
    db.AddField("SIZE", 'N', 4, 0);
    db.AddField("DATE", 'D', 8, 0);
    db.AddField("DLCOUNT", 'N', 5, 0);
    db.Create();
    for (long i = 0; i < records; ++i) {
        db.AppendBlank();
        db.Field("ENTRYTYPE").AssignLong(1);
        db.Field("DOSNAME").Assign("F" + std::to_string((i * 7919) % records) + ".ZIP");
        db.Field("DESCRIPTIO").Assign("A description line of the file, forty-five ch");
        db.Field("SIZE").AssignLong(i % 9999);
        db.Field("DATE").Assign("12/31/95");
        db.Field("DLCOUNT").AssignLong(i % 500);
    }
}

void BM_Append(benchmark::State& state)
{
    for (auto _ : state) {
        Database db(WorkDir() + "/APPEND.DBF");
        MakeListing(db, kRecords);
        db.Close();
    }
    // Items are records, so the report reads as records per second.
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Scan(benchmark::State& state)
{
    {
        Database db(WorkDir() + "/SCAN.DBF");
        MakeListing(db, kRecords);
    }
    for (auto _ : state) {
        Database db(WorkDir() + "/SCAN.DBF");
        db.Open();
        long total = 0;
        for (db.Top(); !db.Eof(); db.Skip()) total += db.Field("SIZE").AsLong();
        // DoNotOptimize keeps the sum, and so the scan, from being optimised away.
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_SortOn(benchmark::State& state)
{
    for (auto _ : state) {
        // SortOn rewrites the file in place, so each pass rebuilds and opens it untimed; only the
        // sort and the Close are measured.
        state.PauseTiming();
        {
            Database db(WorkDir() + "/SORT.DBF");
            MakeListing(db, kRecords);
        }
        Database db(WorkDir() + "/SORT.DBF");
        db.Open();
        state.ResumeTiming();
        db.SortOn("DOSNAME");
        db.Close();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Pack(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Database db(WorkDir() + "/PACK.DBF");
        MakeListing(db, kRecords);
        // Skip(10) from the top marks records 1, 11, 21, ...: 10,000 of the 100,000.
        for (db.Top(); !db.Eof(); db.Skip(10)) db.DeleteRecord();
        db.Top();
        state.ResumeTiming();
        db.Pack();
        db.Close();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_Append)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SortOn)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
