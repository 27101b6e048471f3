// The file echoes: every TIC file of an inbound folder brings one file
// into the directory its area maps to (CTL/TICAREAS.CFG). A TIC is taken
// when its file is there with the size and CRC-32 it gives, its area is
// mapped, its node gives the password set for it, and the file passes the
// upload tests (library/uploadtest.h) and is not already in the library;
// the file then moves into the directory's folder and is listed with the
// TIC's description, and the entry and file it replaces go (into the
// trash). Any other TIC goes with its file to the bad folder, with the
// reason in its HOLD.LOG. A TIC is removed (into the trash) only once the
// listing that names its file is saved.
#pragma once

#include <string>

class FileDirectory;
class MessageSink;
class SaveQuestions;

// Processes the TIC files of `inbound` (a host or DOS path), directory by
// directory through `directory`. In a preview run nothing is moved and
// every TIC is said to be listed or refused.
void ImportTics(FileDirectory& directory, const std::string& inbound, MessageSink& out, SaveQuestions& questions);
