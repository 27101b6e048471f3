// The loop of the batch jobs over the directories of an area: each one is
// selected by number, worked on and closed before the next is selected.
#pragma once

#include <functional>
#include <string>

class FileDirectory;
class MessageSink;
class SaveQuestions;

// Directory n of the area: selected, worked on by `work`, then closed
// (saving the working copy and asking `questions`; a job that saves by
// itself, as the sort does, leaves the directory closed). A working copy
// that would take more file entries out of the listing than the removal
// limits allow (removalguard.h) is discarded with a message, and the run
// will end with a failing status; in a preview run (preview.h) the copy is
// discarded after naming the entries the save would remove. A directory whose working copy another copy
// of Corvane holds is passed to `skipped` with its message and left alone.
// When another program changed the listing while the job worked on its copy
// (or kept it locked), the copy is discarded and the job runs again on the
// new listing, saying so to `out`; after three tries the directory is
// skipped with a message and the run will end with a failing status.
// When another program (the board) holds the listing open, what the job
// could write beside it is written (FileDirectory::ReplaceListingWith); the
// rest waits for the listing to be closed until the run's --wait-for-board
// deadline (TheBoardSettings) and the job runs again for it; past it, or
// when nothing can tell who has it open, the directory fails once, with the
// holder or the reason named. When `work` throws, the working
// copy is discarded, so the listing stays as it was, and the error goes on.
// With `needsDisk`, a directory whose disk path has a drive letter that the
// drive map lacks (or a drive map that cannot be read) is passed to `skipped`
// too, left as it was, and the run is noted as failed.
void WorkOnDirectory(FileDirectory& directory, const std::string& area, long n, SaveQuestions& questions,
                     MessageSink& out, const std::function<void()>& work,
                     const std::function<void(const std::string& message)>& skipped, bool needsDisk = false);

// n > 0: directory n only; otherwise every directory of the area, each as
// WorkOnDirectory does it with the disk path needed.
void ForEachDirectory(FileDirectory& directory, const std::string& area, long n, SaveQuestions& questions,
                      MessageSink& out, const std::function<void()>& work,
                      const std::function<void(const std::string& message)>& skipped);
