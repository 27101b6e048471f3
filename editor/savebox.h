// The questions of saving a working copy as the screen asks them: a box
// for each deleted entry whose disk file still exists, and a window that
// offers to retry when the copy cannot take the listing's place. Without a
// keyboard (a batch run) each question answers itself and shows it.
#pragma once

#include <memory>
#include <string>

#include "library/dialogue.h"

class BoxWindow;

class SaveBox : public SaveQuestions {
public:
    SaveBox();
    ~SaveBox() override;

    FileDecision AskDeleteFile(const std::string& name, const std::string& path) override;
    bool AskRemoveEntryAnyway(const std::string& reason) override;
    void FileAnswered() override;
    void Tell(const std::string& text) override;
    bool AskRetrySave(const std::string& listingPath, const std::string& workingPath,
                      const std::string& reason) override;
    bool Attended() const override;

private:
    // The box of the file being asked about, open from its first question
    // until FileAnswered.
    std::unique_ptr<BoxWindow> box_;
};
