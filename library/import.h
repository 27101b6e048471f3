// Importing descriptions: a text (usually an archive's FILE_ID.DIZ) is
// re-flowed into lines of 45 characters and made the description of a
// listing entry; the batch import does that for every archive of a
// directory that carries a FILE_ID.DIZ, adding entries for new files.
#pragma once

#include <istream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelbase/filebuf.h"
#include "library/description.h"
#include "library/hashcache.h"
#include "library/journal.h"
#include "library/uploadtest.h"
#include "library/workfolder.h"

class Database;
class FileDirectory;
class MessageSink;
class SaveQuestions;

// Imports one text into the listing's current entry (the head record).
class DescriptionImport {
public:
    explicit DescriptionImport(Database& listing) : listing_(listing) {}
    Database& Listing() { return listing_; }

private:
    friend void ImportDescription(DescriptionImport& import, std::istream& stream);
    Database& listing_;
};

// Makes the text the description of the current entry: the head keeps its
// owner, continuation records are added or removed so that the entry has
// exactly one record per line, and the records after it keep their order.
// An unlisted-file entry becomes a file entry. Ends on the head record.
void ImportDescription(DescriptionImport& import, std::istream& stream);

// The names the open listing holds, as NameKey compares them: a file of
// the folder under none of them is a new upload.
std::set<std::string> ListedNames(Database& listing);

// The batch importer of one run, reused for every directory; what it does
// is reported to `out`. Every new upload (a file of the folder the listing
// does not name) passes the upload tests of `settings` before it is
// listed; one that fails is held (library/uploadtest.h).
class FileImporter {
public:
    FileImporter(FileDirectory& directory, MessageSink& out, const InflowSettings& settings = InflowSettings());
    ~FileImporter();

    FileDirectory& Directory() { return directory_; }
    MessageSink& Out() { return out_; }
    DescriptionImport& Import() { return import_; }
    FileBuffer& Scan() { return scan_; }
    // Where the archives are unpacked: a folder of the run's own inside
    // TEMPDIR, removed when the importer goes.
    const WorkFolder& Work() const { return work_; }
    // Keeps the content hash of a file the import listed (DOS path) in the
    // library's hash cache, so that a check recognises it when it is
    // renamed; SaveHashes writes the cache (not in a preview).
    void RecordHash(const std::string& dosPath);
    // The listed name of `gone` (entries whose files are no longer in the
    // folder) whose content the hash cache recorded as that of the file
    // `hostPath`: the file is that entry's file renamed on disk, which the
    // check follows, not a new upload. Empty when there is none.
    std::string RenamedFrom(const std::string& hostPath, const std::vector<std::string>& goneHosts,
                            const std::vector<std::string>& goneNames);
    UploadTester& Tester() { return tester_; }
    // The files held in the directory being worked on: noted again for the
    // journal when a changed listing makes the job run again.
    std::vector<FileMove>& HeldHere(const std::string& listingPath);
    void SaveHashes();
    // What the archiver gave for a file: its FILE_ID.DIZ re-flowed, and
    // whether it was cut at the listing's number of lines.
    struct Extracted {
        std::vector<std::string> lines;
        bool cut = false;
    };
    // What the archiver gave for each file this run (its stamp then, and
    // the description or none), by host path: a directory worked on again
    // in the same run calls no archiver for an unchanged file.
    std::map<std::string, std::pair<FileStamp, std::optional<Extracted>>>& ExtractedThisRun() { return extracted_; }

private:
    FileDirectory& directory_;
    MessageSink& out_;
    FileBuffer scan_;
    DescriptionImport import_;
    WorkFolder work_;
    HashCache hashes_;
    UploadTester tester_;
    std::string heldListing_;
    std::vector<FileMove> held_;
    std::map<std::string, std::pair<FileStamp, std::optional<Extracted>>> extracted_;
};

// Imports the archives of the open directory found in `directoryPath`. An
// archive whose archiver does not end in its time is reported and passed
// over; the others are still imported.
void ImportDirectory(FileImporter& importer, const std::string& directoryPath);

// The /I job: directory n of the area, or every directory when n <= 0.
// Each directory is closed with saving, asking `questions`.
void ImportDirectories(FileDirectory& directory, const std::string& area, long n, MessageSink& out,
                       SaveQuestions& questions);
