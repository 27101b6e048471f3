// Exam on an archive: its contents in the archive viewer, from which a file
// can become the entry's description.
#include "editor/editor.h"
#include "kelbase/database.h"
#include "maint/archview.h"
#include "shell/config.h"
#include "shell/filedir.h"

void ListingEditor::ExamArchive(Database& archivers, const std::string& name)
{
    {
        // The viewer imports into the record the listing stands on.
        database_->Go(record_);
        GoToEntryHead(*database_);
        ArchiveViewer viewer(theConfig.TempDir(), directory_->DirectoryPath(), name, *database_);
        viewer.Run(archivers);
    }
    DrawWindow();
}
