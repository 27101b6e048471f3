// Tag mode of the M command. Until moving files between directories is
// built, the mode only tags and untags entries: Enter and Esc end it and
// nothing is transferred.
#include "editor/editor.h"

#include "kelio/keys.h"

bool TagModeKey(ListingEditor& editor, int key)
{
    switch (key) {
    case kKeyEnter:
    case kKeyEsc: return true;
    case kKeySpace: editor.ToggleTag(); return false;
    case 'a':
    case 'A':
        TagAll(editor);
        editor.DrawTagMarks();
        return false;
    default: return false;
    }
}

void TagAll(ListingEditor& editor)
{
    editor.ClearTags();
}

void MoveFiles(ListingEditor&) {}
