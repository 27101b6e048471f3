// Random keys, pastes and control characters at every screen of the editor
// on the memory screen, for a bounded number of keys: the editor neither
// hangs nor crashes, and the listing on disk changes only by a save, which
// the random keys never ask for.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "editor/editor.h"
#include "kelbase/errors.h"
#include "kelio/keys.h"
#include "tests/editor/editor_fixture.h"
#include "tests/support/testdir.h"

namespace {

using namespace editor_test;
using library_test::Row;

// Makes up keys as they are read. A question that would save, sort or
// delete gets No or Cancel; once the budget is spent, Esc leaves every
// screen, and an editor that does not end then counts as hung.
class RandomKeyboard : public ScriptedKeyboard {
public:
    RandomKeyboard(unsigned seed, int budget) : random_(seed), budget_(budget) {}

    int GetKey(int mode = 0) override
    {
        if (mode != 0) return 0;
        if (++read_ > budget_ + 500) throw ErrorMessage("Random keys: the editor does not end.");
        std::string screen;
        theScreen->ReadChars(0, 0, kScreenColumns - 1, kScreenRows - 1, screen);
        if (read_ == 1) return 'n';   // no check of the files on disk
        if (screen.find("Save Changes:") != std::string::npos) return read_ > budget_ || random_() % 2 ? 'n' : 'c';
        if (screen.find("Delete File") != std::string::npos || screen.find("(Y/N)") != std::string::npos) return 'n';
        if (read_ > budget_) return kKeyEsc;
        static const int kSpecial[] = {kKeyEnter, kKeyEsc, kKeyUp, kKeyDown, kKeyPgUp, kKeyPgDn, kKeyHome,
                                       kKeyEnd, kKeyLeft, kKeyRight, kKeyIns, kKeyDel, kKeyBackspace, kKeyTab,
                                       kKeyF1, kKeyF2, kKeyF5, kKeyF6, kKeyCtrlY, 0x0F00, 0x5400, kKeyF12};
        switch (random_() % 8) {
        case 0:
        case 1:
        case 2: return kSpecial[random_() % std::size(kSpecial)];
        case 3: {
            pasted_.clear();
            const int length = static_cast<int>(random_() % 120);
            for (int i = 0; i < length; ++i)
                pasted_.push_back(random_() % 12 == 0 ? '\n' : static_cast<char>(32 + random_() % 224));
            return kKeyPaste;
        }
        default: {
            // Any byte, but not the letters that save (Y, S), rename a
            // file on disk (R) or move files to another listing (M).
            int key = static_cast<int>(1 + random_() % 255);
            if (std::string("yYsSrRmM").find(static_cast<char>(key)) != std::string::npos) key = 'x';
            return key;
        }
        }
    }
    int PeekKey() override { return 0; }
    int Read() const { return read_; }

private:
    std::mt19937 random_;
    int budget_;
    int read_ = 0;
};

class KeyFuzz : public EditorTest {};

TEST_F(KeyFuzz, RandomKeysNeverChangeTheListingWithoutASave)
{
    MakeListing({{" 0", "", "", "header"},
                 {" 1", "A.ZIP", "19940312", "First line of A"},
                 {" 2", "", "", "second line"},
                 {" 1", "B.ZIP", "19950101", std::string(45, 'b') + "~Owner"},
                 {" 0", "", "", "comment"},
                 {" 1", "C.ZIP", "", "c"}},
                {10, 20, 30});
    const std::string saved = testing_support::ReadFile(library_test::HostOf(listingPath));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int keysRead = 0;
    for (unsigned seed = 1; seed <= 40 && std::chrono::steady_clock::now() < end; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomKeyboard& random = console.UseKeyboard(std::make_unique<RandomKeyboard>(seed, 1500));
        Open();
        {
            ListingEditor editor(theDirectory);
            EXPECT_NO_THROW(editor.Run());
        }
        keysRead += random.Read();
        EXPECT_FALSE(theDirectory.IsOpen());
        EXPECT_FALSE(WorkingCopyExists());
        ASSERT_EQ(testing_support::ReadFile(library_test::HostOf(listingPath)), saved) << "the listing changed without a save";
    }
    RecordProperty("keys", std::to_string(keysRead));
}

}  // namespace
