// A preview run (--dry-run): every batch job does its work up to the point
// of changing anything, says what it would change, and changes nothing.
// The jobs work on the working copy as usual and discard it instead of
// saving it; every other effect (deleted files, logs, the download queue,
// the content-hash cache, exported files) is left out while a preview runs.
#pragma once

#include <string>

class FileDirectory;
class MessageSink;

// Whether this run only previews its jobs.
bool PreviewRun();
void SetPreviewRun(bool preview);

// Instead of saving the open working copy: names the file entries the save
// would remove (those marked deleted), then discards the copy, so the
// listing stays as it was.
void PreviewClose(FileDirectory& directory, MessageSink& out);

// The line that ends the preview of one directory.
std::string PreviewLeftAsItIs(const std::string& listingPath);
