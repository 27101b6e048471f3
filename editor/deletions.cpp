#include "editor/deletions.h"

#include <string>

#include "editor/listing.h"
#include "kelbase/fileops.h"
#include "kelio/fields.h"
#include "kelio/keyboard.h"
#include "kelio/outwin.h"
#include "shell/filedir.h"

namespace {

// Marks the continuation records after the current one deleted and stops
// on the next head record (or at the end).
void DeleteContinuations(Database& listing)
{
    listing.Skip(1);
    while (!listing.Eof() && IsContinuation(listing)) {
        listing.DeleteRecord();
        listing.Skip(1);
    }
}

void SkipContinuations(Database& listing)
{
    listing.Skip(1);
    while (!listing.Eof() && IsContinuation(listing)) listing.Skip(1);
}

bool IsYes(int key) { return key == 'Y' || key == 'y'; }

// Writes "<" key ">" with the key in yellow and the rest in white.
void HotKey(OutputWindow& box, const char* key, const char* rest)
{
    box.SetColours(kWhite, kRed);
    box << "<";
    box.SetColours(kYellow, kRed);
    box << key;
    box.SetColours(kWhite, kRed);
    box << ">" << rest;
}

}  // namespace

void ApplyDeletions(FileDirectory& directory)
{
    directory.Top();
    while (!directory.Eof()) {
        if (directory.IsDeleted() && IsFileEntry(directory)) {
            if (ConfirmFileDelete(directory)) {
                directory.Recall();
                SkipContinuations(directory);
            } else {
                DeleteContinuations(directory);
            }
        } else if (IsUnlisted(directory)) {
            // Unlisted files never stay in a saved listing; only a file the
            // operator deleted on purpose is offered for removal from disk.
            if (directory.IsDeleted()) ConfirmFileDelete(directory);
            directory.DeleteRecord();
            DeleteContinuations(directory);
        } else {
            SkipContinuations(directory);
        }
    }
    if (directory.Pack() != kTableOk) throw TableError(directory.FileName() + " cannot be packed.");
}

bool ConfirmFileDelete(FileDirectory& directory)
{
    const std::string name = directory.Field("DOSNAME").AsString();
    if (name.empty()) return false;   // a blank name would point at the folder itself
    const std::string path = directory.DirectoryPath() + name;
    if (!FileExists(path)) return false;

    BoxWindow box;
    box.SetColours(kWhite, kRed);
    box.Open();
    box.NewLine();
    box << " Delete File: " << name;
    box.NewLine();
    box << " ";
    HotKey(box, "Y", "es  ");
    HotKey(box, "N", "o: ");
    // Without anyone to answer, the prompt answers N itself (and shows it):
    // the file is kept, which loses nothing.
    const int answer = box.Input(KeyPrompt("YyNn", 'N'));
    if (!theKeyboard->Interactive()) {
        box.NewLine();
        box << " The file is kept: " << path;
    }
    if (IsYes(answer) && RemoveFile(path) != kFileDone) {
        box.NewLine();
        box << "Unable to delete file.";
        box.NewLine();
        box << "Remove entry anyway (Y/N)? ";
        if (!IsYes(box.Input(KeyPrompt("YyNn", 'N')))) {
            box.Close();
            return true;
        }
    }
    box.Close();
    return false;
}
