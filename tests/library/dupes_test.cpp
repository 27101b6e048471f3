// --dupes: names listed in more than one directory and identical contents
// across three areas, and the hash cache that spares a second run reading.
#include <filesystem>

#include "library/dupes.h"
#include "library/hashcache.h"
#include "shell/cmdline.h"
#include "tests/maint/maint_fixture.h"

namespace maint_test {
namespace {

using testing_support::WriteFile;

// Reads from the disk and counts what it read.
class CountingReader : public ContentReader {
public:
    bool Read(const std::string& hostPath, const Block& block) override
    {
        return disk_.Read(hostPath, [&](const unsigned char* data, std::size_t size) {
            bytes += size;
            block(data, size);
        });
    }
    std::uint64_t bytes = 0;

private:
    DiskContentReader disk_;
};

class DupesTest : public MaintTest {
protected:
    void SetUp() override
    {
        MaintTest::SetUp();
        AddDisk("MAIN");
        // The four folders give report.directories 4 when every area is scanned and 2 when only
        // TEXTS is scanned.
        for (const char* folder : {"G1", "U1", "T1", "T2"}) fs::create_directories(files + folder);
        MakeArea({{"GAME0001.DBF", files + "G1/", "Games"}}, "GAMES");
        MakeArea({{"UTIL0001.DBF", files + "U1/", "Utilities"}}, "UTILS");
        MakeArea({{"TEXT0001.DBF", files + "T1/", "Texts one"}, {"TEXT0002.DBF", files + "T2/", "Texts two"}},
                 "TEXTS");
        // DOOM.ZIP is listed in GAMES, UTILS and TEXTS under different letter cases, and the
        // expected holders show that names are matched regardless of case. The -1 row in TEXT0001
        // still counts as listed, while the deleted row in TEXT0002 adds no holder.
        MakeListing("GAME0001.DBF", {{" 1", "DOOM.ZIP", "Doom", 5, "19950314"}, {" 1", "ONLY.ZIP", "once", 1}});
        MakeListing("UTIL0001.DBF", {{" 1", "doom.zip", "Doom again", 5, "19950314"}});
        MakeListing("TEXT0001.DBF", {{"-1", "Doom.Zip", "hidden, still listed", 5}, {" 1", "COPY.ZIP", "copy", 5}});
        MakeListing("TEXT0002.DBF", {{" 1", "DOOM.ZIP", "deleted: not listed", 5, "", 0, true}});
        // Sizes on disk are four files of 5000 bytes, one of 11 bytes and two empty ones, 7 in
        // all. Only the 5000-byte group is read; the empty pair shares a size, yet hashedFiles
        // stays 4 and no content set is reported for it.
        const std::string a(5000, 'a');
        WriteFile(files + "G1/DOOM.ZIP", a);
        // This file is read because its size matches, but its hash differs, so UTILS never appears
        // in the content set.
        WriteFile(files + "U1/DOOM.ZIP", std::string(5000, 'b'));   // same size, other content
        WriteFile(files + "T1/COPY.ZIP", a);
        WriteFile(files + "T2/OTHER.ZIP", a);
        WriteFile(files + "T2/SMALL.TXT", "unique size");
        WriteFile(files + "T2/EMPTY1.TXT", "");
        WriteFile(files + "T2/EMPTY2.TXT", "");
    }

    // Load must come before FindDuplicates so that stamps recorded earlier can answer without
    // reading. Save must come after it so that the next Run sees the new hashes, written to
    // CTL/HASHES.JSON under root. An empty area name scans every area.
    DupesReport Run(CountingReader& reader)
    {
        HashCache cache(kHashCacheName, &reader);
        cache.Load();
        DupesReport report = FindDuplicates("", cache);
        cache.Save();
        return report;
    }
};

// Each holder is rendered as directory and name, with a marker for files on disk that no listing
// names, so whole lists can be compared.
std::vector<std::string> Holders(const std::vector<DupeHolder>& holders)
{
    std::vector<std::string> text;
    for (const DupeHolder& h : holders) text.push_back(h.directory + " " + h.name + (h.listed ? "" : " (not listed)"));
    return text;
}

TEST_F(DupesTest, SameNamesAndSameContentsAcrossThreeAreas)
{
    CountingReader reader;
    const DupesReport report = Run(reader);
    EXPECT_EQ(report.directories, 4);
    EXPECT_EQ(report.filesOnDisk, 7);
    ASSERT_EQ(report.names.size(), 1u);
    EXPECT_EQ(Holders(report.names[0].holders),
              (std::vector<std::string>{"GAMES 1 DOOM.ZIP", "UTILS 1 doom.zip", "TEXTS 1 Doom.Zip"}));
    ASSERT_EQ(report.contents.size(), 1u);
    EXPECT_EQ(report.contents[0].bytes, 5000);
    EXPECT_EQ(Holders(report.contents[0].holders),
              (std::vector<std::string>{"GAMES 1 DOOM.ZIP", "TEXTS 1 COPY.ZIP", "TEXTS 2 OTHER.ZIP (not listed)"}));
    // Only files that share their size with another are read.
    EXPECT_EQ(reader.bytes, 4u * 5000u);
    EXPECT_EQ(report.hashedFiles, 4u);

    const std::vector<std::string> lines = DupesReportLines(report);
    // Three identical copies make one set with 2 extras, and 2 × 5000 gives the 10,000 bytes.
    EXPECT_EQ(lines.back(), "Totals: 1 name(s) in more than one directory; 1 set(s) of identical files with 2 extra "
                            "copies, 10,000 bytes in the extra copies.");
}

TEST_F(DupesTest, SecondRunReadsNoContentsUntilAFileChanges)
{
    CountingReader first;
    const DupesReport before = Run(first);
    // 20000 is the four 5000-byte files, read once each on a cold cache.
    ASSERT_EQ(first.bytes, 20000u);
    ASSERT_TRUE(fs::exists(root + "CTL/HASHES.JSON"));

    CountingReader second;
    const DupesReport again = Run(second);
    EXPECT_EQ(second.bytes, 0u) << "an unchanged library is answered from the cache";
    ASSERT_EQ(again.contents.size(), 1u);
    EXPECT_EQ(Holders(again.contents[0].holders), Holders(before.contents[0].holders));

    // A file written again (new time) is read again; the others are not.
    SetLocalModificationTime(files + "T2/OTHER.ZIP", 2001, 1, 1);
    CountingReader third;
    Run(third);
    // Only OTHER.ZIP's 5000 bytes are read again, since its stamp no longer matches the cached
    // one.
    EXPECT_EQ(third.bytes, 5000u);

    // A damaged cache is made anew.
    WriteFile(root + "CTL/HASHES.JSON", "{not json");
    CountingReader fourth;
    const DupesReport rebuilt = Run(fourth);
    // The unreadable cache is treated as empty, so all four files are read again.
    EXPECT_EQ(fourth.bytes, 20000u);
    EXPECT_EQ(rebuilt.contents.size(), 1u);
    CountingReader fifth;
    Run(fifth);
    // Zero bytes on the next run show that the rebuilt cache was saved.
    EXPECT_EQ(fifth.bytes, 0u);
}

TEST_F(DupesTest, OneAreaAndTheCommandLine)
{
    CountingReader reader;
    HashCache cache(kHashCacheName, &reader);
    // This cache is never loaded or saved. Within TEXTS, DOOM is listed only in T1, because T2's
    // row is deleted, so no name repeats.
    const DupesReport texts = FindDuplicates("TEXTS", cache);
    EXPECT_EQ(texts.directories, 2);
    EXPECT_TRUE(texts.names.empty());
    ASSERT_EQ(texts.contents.size(), 1u);
    EXPECT_EQ(Holders(texts.contents[0].holders),
              (std::vector<std::string>{"TEXTS 1 COPY.ZIP", "TEXTS 2 OTHER.ZIP (not listed)"}));

    std::string area;
    long n = 0;
    // RunCommandLine fills area and n as outputs. The check reads the totals from the screen text.
    EXPECT_TRUE(RunCommandLine({"corvane", "/A:TEXTS", "--dupes"}, area, n));
    EXPECT_NE(ScreenText().find("Totals: 0 name(s) in more than one directory; 1 set(s)"), std::string::npos)
        << ScreenText();
}

TEST(HashCacheFile, PathsOfAnyBytesGoInAndComeBack)
{
    testing_support::ScratchDir dir;
    // A file name holding a byte outside ASCII must survive the write to the JSON file and the
    // read back unchanged.
    const std::string odd = dir / "CAF\x82.ZIP";
    WriteFile(odd, "content");
    const auto stamp = StampOf(odd);
    ASSERT_TRUE(stamp.has_value());
    {
        HashCache cache(dir / "HASHES.JSON");
        cache.Load();
        EXPECT_FALSE(cache.Existed());
        EXPECT_EQ(cache.HashOf(odd, *stamp), "ed7002b439e9ac845f22357d822bac1444730fbdb6016d3ec9432297b9ec9f73");
        cache.Save();
    }
    CountingReader reader;
    HashCache cache(dir / "HASHES.JSON", &reader);
    cache.Load();
    EXPECT_TRUE(cache.Existed());
    ASSERT_NE(cache.Recorded(odd), nullptr);
    EXPECT_EQ(cache.HashOf(odd, *stamp), "ed7002b439e9ac845f22357d822bac1444730fbdb6016d3ec9432297b9ec9f73");
    // The second HashOf is answered from the loaded record, so the counting reader sees no bytes.
    EXPECT_EQ(reader.bytes, 0u);
}

}  // namespace
}  // namespace maint_test
