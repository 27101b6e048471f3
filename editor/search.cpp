// The S command: the next record after the cursor whose name or text holds
// the search text, compared in upper case, going round from the top; a
// text that no record holds is said to be missing.
#include <memory>
#include <string>

#include "editor/editor.h"
#include "kelbase/database.h"
#include "kelio/fields.h"
#include "kelio/form.h"
#include "kelio/keyhelp.h"
#include "kelio/keyboard.h"
#include "kelio/keys.h"
#include "kelio/outwin.h"
#include "library/entryrules.h"

namespace {

// Typed letters go in as capitals while the prompt is up.
class UpperCaseInput {
public:
    UpperCaseInput() { theKeyboard->flags.upperCase = true; }
    ~UpperCaseInput() { theKeyboard->flags.upperCase = false; }
    UpperCaseInput(const UpperCaseInput&) = delete;
    UpperCaseInput& operator=(const UpperCaseInput&) = delete;
};

}  // namespace

void ListingEditor::SearchListing()
{
    BoxWindow box(20, 8, 61, 10);
    box.SetColours(kWhite, kGreen);
    box.SetTitle("Search");
    box.Open();
    box << " Enter search string: ";

    std::string text = searchText_;
    const KeyHelp help("search", {"Enter   search from the line after the cursor, round from the top",
                                  "Esc     back; the text stays for next time"});
    int key;
    {
        UpperCaseInput upper;
        LabeledField field(std::make_unique<StringField>(text, 15), "", box.X1() + box.Column(),
                           box.Y1() + box.Row());
        key = field.Edit();
    }
    text.erase(text.find_last_not_of(' ') + 1);
    searchText_ = text;

    if (key != kKeyEsc && !searchText_.empty()) {
        // From the record after the cursor to the end, then from the top
        // round to the cursor's own record.
        Database& listing = *database_;
        const long count = listing.RecCount();
        bool found = false;
        for (long step = 1; step <= count && !found; ++step) {
            listing.Go((record_ - 1 + step) % count + 1);
            if (UpperAscii(listing.Field(kDosNameField).AsString()).find(searchText_) != std::string::npos ||
                UpperAscii(listing.Field(kDescriptionField).AsString()).find(searchText_) != std::string::npos) {
                // The found record takes the cursor's screen line, or a
                // higher one when it lies near the top.
                if (row_ > listing.RecNo() - 1) row_ = static_cast<int>(listing.RecNo() - 1);
                record_ = listing.RecNo();
                found = true;
            }
        }
        if (!found) {
            box.Close();
            ShowError("\"" + searchText_ + "\" is not in this listing.");
            RefreshList();
            return;
        }
    }
    box.Close();
    RefreshList();
}
