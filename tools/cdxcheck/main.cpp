// corvane-cdxcheck: checks the structural index (.CDX) of each table named
// on the command line against the table and prints what it found. Exit
// status 0 when every index describes its table, 1 when one does not (or
// cannot be read), 2 for a wrong command line.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "kelbase/cdxcheck.h"
#include "kelbase/cdxindex.h"
#include "kelbase/errors.h"

namespace {

// Writes to the stream it is given, so --help goes to standard output and a wrong command line to
// standard error.
void Usage(std::ostream& out)
{
    out << "Usage: corvane-cdxcheck [--rebuild] TABLE.DBF...\n"
           "Checks each table's structural index (TABLE.CDX) against the table: every\n"
           "record has exactly the keys its tags give it (FOR clauses respected), keys\n"
           "are in order, nodes are linked, no page is used twice.\n"
           "  --rebuild  write the index anew from the table (same tags) when the check\n"
           "             finds a fault, then check again\n"
           "Exit status: 0 all clean, 1 a fault was found, 2 wrong command line.\n";
}

// Checks one table and prints its index name (when the report has one), each report line, each
// fault and a summary; the return value tells main whether a rebuild is needed.
bool Check(const std::string& table)
{
    const CdxCheckReport report = CheckStructuralIndex(table);
    std::cout << table;
    if (!report.indexName.empty()) std::cout << " (" << report.indexName << ")";
    std::cout << "\n";
    for (const std::string& line : report.lines) std::cout << "  " << line << "\n";
    for (const std::string& fault : report.faults) std::cout << "  FAULT: " << fault << "\n";
    std::cout << (report.Clean() ? "  clean\n" : "  " + std::to_string(report.faults.size()) + " fault(s)\n");
    return report.Clean();
}

}  // namespace

int main(int argc, char** argv)
{
    bool rebuild = false;
    std::vector<std::string> tables;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // --help exits 0 at once and ignores any later arguments; an unknown option earlier on the
        // line has already exited 2.
        if (arg == "--help" || arg == "-h") {
            Usage(std::cout);
            return 0;
        }
        if (arg == "--rebuild") {
            rebuild = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::cerr << "corvane-cdxcheck: unknown option " << arg << "\n";
            Usage(std::cerr);
            return 2;
        } else {
            tables.push_back(arg);
        }
    }
    if (tables.empty()) {
        Usage(std::cerr);
        return 2;
    }
    // All arguments are read before any table is checked, so --rebuild applies wherever it
    // appears, and every table is checked even after one has failed.
    bool clean = true;
    for (const std::string& table : tables) {
        if (Check(table)) continue;
        if (rebuild) {
            try {
                // The tags are read from the table before the new index is written; a rebuild that
                // throws, or one whose recheck still finds faults, leaves the exit status at 1.
                CreateStructuralIndex(table, StructuralTags(table));
                std::cout << "  rebuilt\n";
                if (Check(table)) continue;
            } catch (const ErrorMessage& e) {
                std::cout << "  not rebuilt: " << e.Message() << "\n";
            }
        }
        clean = false;
    }
    return clean ? 0 : 1;
}
