// corvane-cdxcheck: reports a clean index as clean, names the records an
// index no longer describes, and rebuilds such an index when asked.
#include <gtest/gtest.h>

#include <string>

#include "kelbase/cdxindex.h"
#include "kelbase/database.h"
#include "tests/support/tables.h"
#include "tests/support/testdir.h"

using namespace testing_support;

namespace {

// Runs the cdxcheck binary with the given arguments, merging standard error into the captured
// output so that the expectations can search messages written to either stream.
CommandResult Check(const std::string& arguments)
{
    return Run(Quote(CORVANE_CDXCHECK_BINARY) + " " + arguments + " 2>&1");
}

TEST(CdxCheckTool, ReportsFaultsAndRebuilds)
{
    // Entering the scratch directory makes the relative name LIST.DBF, and the index built beside
    // it, land inside it; both go when the test ends.
    ScratchDir dir;
    {
        // The inner block closes the table before the index is built and before its bytes are
        // rewritten by hand.
        Database db("LIST.DBF");
        CreateTable(db, {{"DOSNAME", 'C', 12}, {"DLCOUNT", 'N', 5}});
        for (const char* name : {"B.ZIP", "A.ZIP", "C.ZIP"}) {
            db.AppendBlank();
            db.Field("DOSNAME").Assign(name);
        }
        db.Close();
    }
    CreateStructuralIndex("LIST.DBF", {{"DOSNAME", "UPPER(DOSNAME)", "", false, false, 0},
                                       {"BUSY", "DOSNAME", "DLCOUNT > 0", false, false, 0}});
    CommandResult r = Check("LIST.DBF");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("tag DOSNAME on UPPER(DOSNAME): 3 key(s) in 1 node(s), 1 level(s)"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("clean"), std::string::npos) << r.output;

    // Another program changes a record without keeping the index.
    std::string bytes = ReadFile("LIST.DBF");
    // A.ZIP was appended second, so it sits in record 2. Overwriting it in place with the equally
    // long Z.ZIP changes the key without touching the index. That gives the two faults expected
    // below: the new key is absent, and the old key is still in the index.
    const std::size_t second = bytes.find("A.ZIP");
    bytes.replace(second, 5, "Z.ZIP");
    WriteFile("LIST.DBF", bytes);
    r = Check("LIST.DBF");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("FAULT: tag DOSNAME: record 2 has no key \"Z.ZIP\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("FAULT: tag DOSNAME: key \"A.ZIP\" for record 2 does not belong there"), std::string::npos)
        << r.output;

    // After --rebuild, a plain check must exit 0 again.
    r = Check("--rebuild LIST.DBF");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("rebuilt"), std::string::npos) << r.output;
    EXPECT_EQ(Check("LIST.DBF").status, 0);

    // The exit statuses are 0 for help and 2 for usage errors such as no argument or an unknown
    // option. A table that cannot be checked gives 1, with its name in the message.
    EXPECT_EQ(Check("--help").status, 0);
    EXPECT_EQ(Check("").status, 2);
    EXPECT_EQ(Check("--bogus LIST.DBF").status, 2);
    r = Check("MISSING.DBF");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("MISSING.DBF"), std::string::npos) << r.output;
}

}  // namespace
