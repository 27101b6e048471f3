// The editor's sort dialog: the choice of order inside the leave prompt's
// box, then the sort of the open directory.
#pragma once

class BoxWindow;
class FileDirectory;
class SaveQuestions;

// True when the editor is to end (sorted, or changes abandoned after a
// failed sort).
bool SortMenu(BoxWindow& box, FileDirectory& directory, SaveQuestions& questions);
