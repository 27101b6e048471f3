// Exam on an archive. The archive contents viewer is not built yet: until
// it is, the archive itself is shown in the text viewer, as any other file.
#include "editor/editor.h"
#include "kelbase/platform.h"
#include "shell/filedir.h"

void ListingEditor::ExamArchive(Database&, const std::string& name)
{
    helpViewer_.ViewFile(HostPath(directory_->DirectoryPath() + name));
    DrawWindow();
}
