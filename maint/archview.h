// The archive viewer of the editor's Exam command: the archive is unpacked
// into a work folder of Corvane's own inside the temporary folder and its
// files are listed, numbered, 20 a page; any of them can be read as text or
// imported as the entry's description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelbase/calendar.h"
#include "kelio/outwin.h"
#include "kelio/viewer.h"
#include "library/archiver.h"
#include "library/import.h"
#include "library/workfolder.h"

class Database;
class FileDirectory;

// Largest file the Import command accepts, in bytes.
inline constexpr std::uint32_t kLargestImport = 1999;

// The files an archive left in a work folder, those in the archive's folders
// included: first the files at the top, then folder by folder, each in name
// order (ignoring case). Only DOS names are listed, as in any directory
// scan; a folder's files are named with the folder in front (DOCS\A.TXT).
class ExtractedFiles {
public:
    struct File {
        std::string name;   // a backslash between folder and file
        std::string path;   // the host path
        std::uint32_t size = 0;
        LocalDateTime time;
    };

    // Walks the folder; links are listed but never entered.
    void Read(const std::string& folder);
    // As FileBuffer's: Search::Found when there is a file, which Current()
    // then gives.
    Search FindFirst();
    Search FindNext();
    const File& Current() const { return files_.at(next_ - 1); }

private:
    void ReadFolder(const std::string& folder, const std::string& prefix, int depth);

    std::vector<File> files_;
    std::size_t next_ = 0;
};

class ArchiveViewer {
public:
    static constexpr int kPageSize = 20;

    // `listing` stands on the head of the entry that receives an import.
    ArchiveViewer(std::string tempFolder, std::string directoryPath, std::string fileName, Database& listing);
    virtual ~ArchiveViewer();
    ArchiveViewer(const ArchiveViewer&) = delete;
    ArchiveViewer& operator=(const ArchiveViewer&) = delete;

    // `archivers` stands on the archive's archiver. Unpacks, lets the
    // operator page, view and import, and removes what was unpacked.
    virtual void Run(Database& archivers);
    virtual void Extract(Database& archivers);
    virtual void DrawCommandLine();
    // True to leave the viewer.
    virtual bool HandleKey(int key);
    virtual void DrawPage();

    long FirstIndex() const { return firstIndex_; }
    long PageStart() const { return pageStart_; }

private:
    // The text area with a way back to the start of the cursor's line.
    class ViewerWindow : public BoxWindow {
    public:
        using BoxWindow::BoxWindow;
        void ClearCurrentLine();
    };

    // Scans the folder again and stands on file n (from 1); false, with the
    // scan exhausted, when there is no such file.
    bool GoToFile(long n);
    // "Enter file #: " on the bottom line; true when the number entered is
    // a file, which the scan then stands on.
    bool AskFileNumber();
    void WriteListLine(long number);
    void View();
    void Import();
    // The bottom line cleared and the command line drawn again.
    void RestoreCommandLine();
    void Write(const std::string& text, int colour);

    WorkFolder work_;             // inside TEMPDIR; removed with the viewer
    std::string directoryPath_;
    std::string fileName_;
    Database& listing_;
    long head_ = 0;
    ViewerWindow window_;
    ExtractedFiles scan_;
    bool scanHasFile_ = false;
    long firstIndex_ = 1;
    long pageStart_ = 1;
    TextViewer viewer_;
    DescriptionImport import_;
};

// Exam on an archive of the open directory: its contents in the viewer,
// from which a file can become the description of the entry the listing
// stands on. `archivers` stands on the archive's archiver.
void ViewArchive(FileDirectory& directory, Database& archivers, const std::string& name);
