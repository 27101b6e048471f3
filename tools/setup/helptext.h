// The text of HELP/ZUV.HLP, the listing editor's key help.
#pragma once

#include <string>

// The whole file: lines of at most 76 characters, each ended by CR LF as
// in a DOS text file.
std::string HelpText();
