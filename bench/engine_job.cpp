// The engine's share of bench/run: one job per process, so that the
// runner can take each job's time and peak memory (max RSS) on its own.
//
//   engine_job append FILE N        make a listing of N records by appending,
//                                   as one operation (a table batch)
//   engine_job append1 FILE N       the same, each append on its own
//   engine_job sort FILE BUDGET_MIB sort FILE in place by DOSNAME
//
// Each prints the seconds its work took on standard output.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "kelbase/database.h"

namespace {

// A listing of `records` records whose names come in no order.
void MakeListing(Database& db, long records, bool batched)
{
    db.AddField("ENTRYTYPE", 'N', 2, 0);
    db.AddField("DOSNAME", 'C', 12, 0);
    db.AddField("DESCRIPTIO", 'C', 76, 0);
    db.AddField("SIZE", 'N', 4, 0);
    db.AddField("DATE", 'D', 8, 0);
    db.AddField("DLCOUNT", 'N', 6, 0);
    db.Create();
    std::unique_ptr<TableBatch> batch;
    if (batched) batch = std::make_unique<TableBatch>(*db.Handle());
    for (long i = 0; i < records; ++i) {
        db.AppendBlank();
        db.Field("ENTRYTYPE").AssignLong(1);
        db.Field("DOSNAME").Assign("F" + std::to_string((i * 7919) % records) + ".ZIP");
        db.Field("DESCRIPTIO").Assign("A description line of the file, forty-five ch");
        db.Field("SIZE").AssignLong(i % 9999);
        db.Field("DATE").Assign("12/31/95");
        db.Field("DLCOUNT").AssignLong(i % 500);
    }
    if (batch) batch->Finish();
}

int Usage()
{
    std::cerr << "usage: engine_job append|append1 FILE N | engine_job sort FILE BUDGET_MIB\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) return Usage();
    const std::string job = argv[1];
    const std::string file = argv[2];
    const long number = std::strtol(argv[3], nullptr, 10);
    try {
        const auto start = std::chrono::steady_clock::now();
        if (job == "append" || job == "append1") {
            Database db(file);
            MakeListing(db, number, job == "append");
            db.Close();
        } else if (job == "sort") {
            theEngine.sortMemoryBudget = static_cast<std::size_t>(number) << 20;
            Database db(file);
            db.Open();
            db.SortOn("DOSNAME");
            db.Close();
        } else {
            return Usage();
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::cout << took.count() << "\n";
    } catch (const ErrorMessage& error) {
        std::cerr << error.Message() << "\n";
        return 1;
    }
    return 0;
}
