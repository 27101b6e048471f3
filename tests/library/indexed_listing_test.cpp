// A listing with a structural index: its working copy keeps an index of its
// own, the listing's index is untouched until the save, and a save or a sort
// puts the listing and an index that describes it in place together.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kelbase/cdxcheck.h"
#include "kelbase/cdxindex.h"
#include "kelbase/fileops.h"
#include "library/filedir.h"
#include "library/sort.h"
#include "tests/library/library_fixture.h"
#include "tests/support/cdx.h"

using namespace library_test;

namespace {

// The listing path in the board's form. HostOf turns it into a path on this machine.
const std::string kListing = "DIRFILES\\1\\DIR00001.DBF";
// The four tags, listed by name for PerlKeys to read.
const char* const kPerlTags = "DOSNAME:C UNAME:C DATENAME:C FILES:C";

class IndexedListing : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // 7919 and 1000 share no factor, so i * 7919 % 1000 gives 600 distinct numbers in
        // scrambled order. Names alternate "f" and "F", every fifth row is " 2", and the last
        // digit of the date cycles with i.
        std::vector<Row> rows = {{" 0", "", "", "header"}};
        for (int i = 0; i < 600; ++i) {
            const std::string n = std::to_string(i * 7919 % 1000);
            rows.push_back({i % 5 == 0 ? " 2" : " 1", (i % 2 ? "f" : "F") + n + ".ZIP", "1995031" + std::to_string(i % 10),
                            "file " + n, false});
        }
        MakeListing(ListingPathOf("DIR00001.DBF"), rows);
        // Covers a plain key, an upper-cased key, a key joined from two fields, and a tag filtered
        // to ENTRYTYPE = 1.
        CreateStructuralIndex(HostOf(kListing), {{"DOSNAME", "DOSNAME", "", false, false, 0},
                                                  {"UNAME", "UPPER(DOSNAME)", "", false, false, 0},
                                                  {"DATENAME", "DTOS(DATE)+DOSNAME", "", false, false, 0},
                                                  {"FILES", "DOSNAME", "ENTRYTYPE = 1", false, false, 0}});
    }
    // The listing's index checks clean and reads in Perl XBase as one built
    // afresh from the listing.
    void ExpectListingIndexCurrent()
    {
        // The check's faults are printed if the index is not clean.
        const CdxCheckReport report = CheckStructuralIndex(HostOf(kListing));
        EXPECT_TRUE(report.Clean()) << ::testing::PrintToString(report.faults);
        ASSERT_EQ(CopyFile(HostOf(kListing), "FRESH.DBF", 1), kFileDone);
        // A copy of the listing gets an index built afresh with the same tags, and then the keys
        // of both indexes are compared.
        CreateStructuralIndex("FRESH.DBF", StructuralTags(HostOf(kListing)));
        EXPECT_TRUE(testing_support::PerlKeys(HostOf("DIRFILES\\1\\DIR00001.CDX"), kPerlTags) ==
                    testing_support::PerlKeys("FRESH.CDX", kPerlTags));
    }
    static bool Exists(const char* name) { return std::filesystem::exists(std::string("DIRFILES/1/") + name); }

    FileDirectory directory;
};

TEST_F(IndexedListing, WorkingCopyHasItsOwnIndexAndTheSaveReplacesBoth)
{
    // Kept as raw bytes to show the listing's index is untouched until the save.
    const std::string listingIndex = testing_support::ReadFile(HostOf("DIRFILES\\1\\DIR00001.CDX"));
    directory.SelectByNumber("GAMES", 1);
    ASSERT_TRUE(directory.IsOpen());
    EXPECT_TRUE(Exists("DIR00001.$$$"));
    EXPECT_TRUE(Exists("DIR00001.$$X"));

    // Changes a name, inserts a record, removes one and marks one deleted, so every kind of edit
    // reaches the working copy's index.
    directory.Go(3);
    directory.Field("DOSNAME").Assign("AAA.ZIP");
    directory.Go(10);
    directory.InsertBlankRecord();
    directory.Field("ENTRYTYPE").AssignLong(1);
    directory.Field("DOSNAME").Assign("NEW.ZIP");
    directory.Go(20);
    directory.RemoveRecord();
    directory.Go(30);
    directory.DeleteRecord();
    directory.Top();
    EXPECT_TRUE(CheckStructuralIndex("DIRFILES/1/DIR00001.$$$").Clean());
    EXPECT_EQ(testing_support::ReadFile(HostOf("DIRFILES\\1\\DIR00001.CDX")), listingIndex)
        << "the board's index is not touched before the save";

    // Closing saves the working copy. Both the copy and its index must be gone, and the listing's
    // index must match the new records.
    directory.CloseDirectory(ScreenQuestions());
    EXPECT_FALSE(Exists("DIR00001.$$$"));
    EXPECT_FALSE(Exists("DIR00001.$$X"));
    EXPECT_NE(testing_support::ReadFile(HostOf("DIRFILES\\1\\DIR00001.CDX")), listingIndex);
    ExpectListingIndexCurrent();
}

TEST_F(IndexedListing, DiscardedCopyTakesItsIndexAlong)
{
    directory.SelectByNumber("GAMES", 1);
    directory.Go(3);
    directory.Field("DOSNAME").Assign("AAA.ZIP");
    directory.DiscardWorkingCopy();
    EXPECT_FALSE(Exists("DIR00001.$$$"));
    EXPECT_FALSE(Exists("DIR00001.$$X"));
    EXPECT_TRUE(Exists("DIR00001.CDX"));
    ExpectListingIndexCurrent();
}

// Sorting also writes the intermediate S$$ and S$X files. The loop checks these are gone too, and
// the index is then checked against the sorted listing.
TEST_F(IndexedListing, SortWritesTheListingWithAnIndexForItsNewOrder)
{
    directory.SelectByNumber("GAMES", 1);
    directory.Go(5);
    directory.DeleteRecord();
    SortListing(directory, "DOSNAME", true, ScreenQuestions());
    for (const char* name : {"DIR00001.$$$", "DIR00001.$$X", "DIR00001.S$$", "DIR00001.S$X"}) {
        EXPECT_FALSE(Exists(name)) << name;
    }
    ExpectListingIndexCurrent();
}

TEST_F(IndexedListing, ListingWhoseIndexIsMissingOrDamagedIsNotOpened)
{
    const std::string index = HostOf("DIRFILES\\1\\DIR00001.CDX");
    const std::string bytes = testing_support::ReadFile(index);
    // The empty string stands for removing the index file, and the other case keeps only its first
    // 600 bytes.
    for (const std::string& damaged : {std::string(), std::string(bytes.data(), 600)}) {
        if (damaged.empty()) std::filesystem::remove(index);
        else testing_support::WriteFile(index, damaged);
        try {
            directory.SelectByNumber("GAMES", 1);
            // ADD_FAILURE does not stop the test, so the checks after the catch still run for each
            // case.
            ADD_FAILURE() << "opened";
        } catch (const ErrorMessage& e) {
            // The refusal names the index file that is missing or damaged.
            EXPECT_NE(e.Message().find("DIR00001.CDX"), std::string::npos) << e.Message();
        }
        EXPECT_FALSE(directory.IsOpen());
        EXPECT_FALSE(Exists("DIR00001.$$$"));
        EXPECT_FALSE(Exists("DIR00001.$$X"));
    }
}

}  // namespace
