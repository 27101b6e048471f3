// The S command: the next record after the cursor whose name or text holds
// the search text, compared in upper case.
#include <memory>
#include <string>

#include "editor/editor.h"
#include "kelbase/database.h"
#include "kelio/fields.h"
#include "kelio/form.h"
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
        Database& listing = *database_;
        listing.Go(record_);
        for (;;) {
            listing.Skip(1);
            if (listing.Eof()) break;
            if (UpperAscii(listing.Field(kDosNameField).AsString()).find(searchText_) != std::string::npos ||
                UpperAscii(listing.Field(kDescriptionField).AsString()).find(searchText_) != std::string::npos) {
                // The found record takes the cursor's screen line.
                record_ = listing.RecNo();
                break;
            }
        }
    }
    box.Close();
    RefreshList();
}
