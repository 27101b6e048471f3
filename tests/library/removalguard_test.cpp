// The guard on mass removal inside the jobs: the interactive check asks
// before it marks more of a listing's entries than the removal limits
// allow (N takes the marks back), and a batch sort whose deletions would
// take that many out does not sort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/check.h"
#include "library/filedir.h"
#include "library/layout.h"
#include "library/listing.h"
#include "library/removalguard.h"
#include "library/sortpreview.h"
#include "tests/library/demo_fixture.h"
#include "tests/library/library_fixture.h"

namespace {

// Records what the check shows and asks, answers every yes/no with the answer fixed at
// construction, and picks Always for updates.
class AnsweringReport : public CheckReport {
public:
    explicit AnsweringReport(bool yes) : yes_(yes) {}
    void Line(const std::string& text) override { shown += text + "\n"; }
    void NewPage() override {}
    void Progress() override {}
    Update AskUpdate() override { return Update::Always; }
    bool AskYesNo(const std::string& question) override
    {
        questions.push_back(question);
        return yes_;
    }
    void Pause() override {}

    std::string shown;
    std::vector<std::string> questions;

private:
    bool yes_;
};

class RemovalGuard : public library_test::DemoLibraryTest {};

// The cases place the limit between 10 and 11 removals: 10 are marked without a question, 11 bring
// the question, and N leaves none marked.
TEST_F(RemovalGuard, AsksBeforeMarkingTooManyEntries)
{
    const struct {
        const char* what;
        int missing;   // entries added for files that are not there (3 listed files are)
        bool answer;
        bool asked;
        long marked;
    } cases[] = {
        {"20 of 23 missing, Y", 20, true, true, 20},
        {"20 of 23 missing, N", 20, false, true, 0},
        {"10 of 13 missing: not more than 10", 10, false, false, 10},
        {"11 of 14 missing", 11, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Selecting again after DiscardWorkingCopy starts each case from the three listed files,
        // so the added entries do not pile up.
        theDirectory.SelectByNumber("GAMES", 3);
        ASSERT_TRUE(theDirectory.IsOpen());
        for (int i = 0; i < c.missing; ++i) {
            theDirectory.AppendBlank();
            SetEntryKind(theDirectory, kEntryFile);
            theDirectory.Field(kDosNameField).Assign("GONE" + std::to_string(i) + ".ZIP");
        }
        AnsweringReport report(c.answer);
        CheckDirectory(theDirectory, false, report);
        EXPECT_EQ(report.questions.size(), c.asked ? 1U : 0U) << report.shown;
        if (c.asked) {
            // The question must give the count, e.g. "20 of the 23 listed files".
            EXPECT_NE(report.shown.find(std::to_string(c.missing) + " of the " + std::to_string(c.missing + 3) +
                                        " listed files"),
                      std::string::npos)
                << report.shown;
        }
        EXPECT_EQ(CountRemovals(theDirectory).removed, c.marked);
        theDirectory.DiscardWorkingCopy();
    }
}

TEST_F(RemovalGuard, BatchSortLeavesAListingWithTooManyDeletionsOpenAndUnsorted)
{
    // The bytes are taken once; the 11 case runs first and must leave them as they are, while the
    // 10 case sorts and changes them, so the order of the cases matters.
    const std::string listing = testing_support::ReadFile(root + "DIRFILES/1/GAME0001.DBF");
    const struct {
        int deleted;   // entries added and marked deleted (5 are listed)
        bool sorted;
    } cases[] = {{11, false}, {10, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deleted);
        theDirectory.SelectByNumber("GAMES", 1);
        ASSERT_TRUE(theDirectory.IsOpen());
        for (int i = 0; i < c.deleted; ++i) {
            theDirectory.AppendBlank();
            SetEntryKind(theDirectory, kEntryFile);
            theDirectory.Field(kDosNameField).Assign("GONE" + std::to_string(i) + ".ZIP");
            theDirectory.DeleteRecord();
        }
        AnsweringReport out(false);
        SortInBatch(theDirectory, kDosNameField, false, library_test::ScreenQuestions(), out);
        // A sort saves and closes the directory, so one that is still open was not sorted.
        EXPECT_EQ(theDirectory.IsOpen(), !c.sorted) << "the sort saves and closes the directory";
        EXPECT_EQ(testing_support::ReadFile(root + "DIRFILES/1/GAME0001.DBF") != listing, c.sorted);
        if (theDirectory.IsOpen()) theDirectory.DiscardWorkingCopy();
    }
}

}  // namespace
