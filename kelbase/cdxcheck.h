// Checking a table's structural index against the table: every record has
// exactly the keys its tags give it (FOR clauses respected, deleted records
// included, as FoxPro keeps them), keys are in order, the nodes of each level
// are linked left to right, parents carry their children's last keys, and no
// page is used twice or both used and free.
#pragma once

#include <string>
#include <vector>

struct CdxCheckReport {
    std::string indexName;               // the .CDX checked (host path)
    std::vector<std::string> lines;      // what was found, tag by tag
    std::vector<std::string> faults;     // empty: the index describes the table

    bool Clean() const { return faults.empty(); }
};

// Never throws for a damaged table or index: that is what it reports.
CdxCheckReport CheckStructuralIndex(const std::string& tableFileName);
