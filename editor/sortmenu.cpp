/*
 * Shows the three sort orders in the caller's box and sorts the directory by the chosen field
 * inside a journal job. An ErrorMessage from the sort becomes an error window, and the answer to
 * that window decides whether the editor ends.
 */
#include "editor/sortmenu.h"

#include <memory>

#include "kelio/fields.h"
#include "kelio/keys.h"
#include "kelio/outwin.h"
#include "library/filedir.h"
#include "library/layout.h"
#include "library/sort.h"

bool SortMenu(BoxWindow& box, FileDirectory& directory, SaveQuestions& questions)
{
    box.SetColours(kWhite, kGreen);
    box.Frame().Draw();
    box.Clear();
    box << " Sort by:";
    const char* const choices[3][2] = {{"1", "> Name"}, {"2", "> Date (ascending)"}, {"3", "> Date (descending)"}};
    for (const auto& choice : choices) WriteChoice(box, choice[0], choice[1], kGreen);
    box.NewLine();
    const int answer = box.Input(KeyPrompt("123\x1b", kKeyEsc));
    // Esc: no sort, and the editor stays with the work unsaved.
    if (answer == kKeyEsc) return false;
    try {
        // The job lives until the try block ends, so the whole sort runs under it.
        const JournalJob job("editor sort");
        box.NewLine();
        switch (answer) {
        case '1':
            box << " Sorting by name...";
            SortListing(directory, kDosNameField, false, questions);
            break;
        case '2':
            box << " Sorting by date (ascending)...";
            SortListing(directory, kDateField, false, questions);
            break;
        // Any answer other than 1, 2 or Esc gives the descending date order.
        default:
            box << " Sorting by date (descending)...";
            SortListing(directory, kDateField, true, questions);
            break;
        }
        return true;
    } catch (const ErrorMessage& error) {
        BoxWindow errorBox(10, 9, 69, 14);
        errorBox.SetTitle("ERROR");
        errorBox.SetColours(kWhite, kRed);
        errorBox.Open();
        errorBox.NewLine();
        errorBox << " Unable to sort directory file.";
        errorBox.NewLine();
        errorBox << " " << error.Message();
        errorBox.NewLine();
        errorBox << " Press any key to continue.  <ESC> to abort changes.";
        // Esc returns true, which ends the editor with the changes abandoned; any other key
        // returns false and the editor stays open.
        const int key = errorBox.Input(std::make_unique<KeyReader>());
        errorBox.Close();
        return key == kKeyEsc;
    }
}
