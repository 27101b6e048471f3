// The archive viewer of the editor's Exam command: the archive is unpacked
// into the temporary folder and its files are listed, numbered, 20 a page;
// any of them can be read as text or imported as the entry's description.
#pragma once

#include <cstdint>
#include <string>

#include "kelbase/filebuf.h"
#include "kelio/outwin.h"
#include "kelio/viewer.h"
#include "maint/import.h"

class Database;

// Largest file the Import command accepts, in bytes.
inline constexpr std::uint32_t kLargestImport = 1999;

class ArchiveViewer {
public:
    static constexpr int kPageSize = 20;

    // `listing` stands on the head of the entry that receives an import.
    ArchiveViewer(std::string tempFolder, std::string directoryPath, std::string fileName, Database& listing);
    virtual ~ArchiveViewer();
    ArchiveViewer(const ArchiveViewer&) = delete;
    ArchiveViewer& operator=(const ArchiveViewer&) = delete;

    // `archivers` stands on the archive's archiver. Unpacks, lets the
    // operator page, view and import, and empties the folder again.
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
    // Removes everything the archive left, folders included; links are
    // removed, never followed.
    void ClearFolder();

    std::string tempSetting_;     // TEMPDIR as configured
    std::string folder_;          // the same as a host folder ending with '/'
    std::string directoryPath_;
    std::string fileName_;
    Database& listing_;
    long head_ = 0;
    ViewerWindow window_;
    FileBuffer scan_;
    bool scanHasFile_ = false;
    long firstIndex_ = 1;
    long pageStart_ = 1;
    TextViewer viewer_;
    DescriptionImport import_;
};

// Reads a file of the temporary folder that an archive put there, but only
// when it is a regular file and not a link: an upload must not make its
// description (or what is shown) some other file of the system. Throws
// ErrorMessage otherwise; reads at most `limit` bytes.
std::string ReadExtractedFile(const std::string& path, std::size_t limit);
// True when the path is a regular file that is not a link.
bool IsPlainExtractedFile(const std::string& path);
