// The one rule for the names a listing stores: a name without extension is
// listed with a dot after it, and found on disk without it.
#include <gtest/gtest.h>

#include "library/entryrules.h"
#include "library/listedname.h"

namespace {

TEST(ListedName, OneFormForEveryWriter)
{
    const struct {
        const char* name;     // as a writer has it (disk, typed, a list)
        const char* listed;   // ListedName
        const char* disk;     // DiskName of the listed form
        const char* key;      // NameKey
    } cases[] = {
        {"README", "README.", "README", "README"},
        {"readme", "README.", "README", "README"},
        {"README.", "README.", "README", "README"},
        {"lower.zip", "LOWER.ZIP", "LOWER.ZIP", "LOWER.ZIP"},
        {"  PAD.ZIP ", "PAD.ZIP", "PAD.ZIP", "PAD.ZIP"},
        {"", "", "", ""},
        {"   ", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ListedName(c.name), c.listed);
        EXPECT_EQ(DiskName(ListedName(c.name)), c.disk);
        EXPECT_EQ(NameKey(c.name), c.key);
        EXPECT_EQ(NameKey(c.listed), c.key);
    }
    // Only the one dot of a name without extension goes.
    EXPECT_EQ(DiskName("A.B."), "A.B.");
    EXPECT_EQ(DiskName("."), ".");
}

TEST(ListedName, TypedNamesBecomeDosNamesTheCheckFinds)
{
    const struct {
        const char* typed;
        const char* name;
        bool valid;
    } cases[] = {
        {"readme", "README.", true},           {"toolongname.zip", "TOOLONGN.", true},
        {"12345678.ARJ", "12345678.ARJ", true}, {"a.b", "A.B", true},
        {"A B/C*.ZIPIP", "A B/C*.ZIPIP", false}, {"a b", "A B.", false},
        {"x.abcd", "X.ABCD", false},           {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(DosNameOf(c.typed), c.name);
        EXPECT_EQ(DosNameProblem(DosNameOf(c.typed)).empty(), c.valid) << DosNameProblem(DosNameOf(c.typed));
    }
}

TEST(ListedName, DatesTypedWithSlashesOrDashes)
{
    for (const char* date : {"12/31/95", "12-31-95", "02/29/96", "02-29-00"}) EXPECT_TRUE(IsValidDate(date)) << date;
    for (const char* date : {"13/01/95", "02/30/96", "02/29/95", "12.31.95", "1/2/95  "})
        EXPECT_FALSE(IsValidDate(date)) << date;
    EXPECT_TRUE(IsBlankDate("  -  -  "));
}

}  // namespace
