// The window in which the M command shows the transfer of each tagged
// entry and asks which entry to keep when the target lists the file.
#pragma once

#include <string>

#include "library/transfer.h"

class BoxWindow;

class TransferWindow : public TransferReport {
public:
    explicit TransferWindow(BoxWindow& window) : window_(window) {}

    void NewPage() override;
    void Line(const std::string& text) override;
    KeepEntry AskKeep(const std::string& name, const std::string& ours, const std::string& theirs) override;

private:
    BoxWindow& window_;
    bool pageEmpty_ = false;   // the next line starts at the top, not on a new line
};
