// Descriptions as text: a text (an archive's FILE_ID.DIZ, a line of a
// FILES.BBS) is re-flowed into lines of 45 characters, and such lines are
// made the description of a listing entry (MergeDescription of
// library/entries.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// Re-flows a text into description lines: a line longer than 45 characters
// is broken at its last blank if that lies at index 35 or later (else cut
// hard at 45) and the rest joins the next line with one blank; a rest of 44
// or more is broken again before the next line is read; empty and all-blank
// lines are dropped. Bytes are kept as they are (only the CR of a CR LF line
// end goes), except that the text ends at a DOS end-of-file byte (0x1A) and
// a NUL byte becomes a blank. At most `maxLines` lines are made (a single
// long line of input re-flows into many); `leftOut`, when given, tells
// whether text was left out for that. Throws "Import Failed: invalid stream." for a
// bad stream.
std::vector<std::string> FlowDescription(std::istream& stream, std::size_t maxLines = SIZE_MAX,
                                         bool* leftOut = nullptr);

// Breaks a line longer than 45 characters by the same rule and returns the
// rest without its leading blanks; "" (and the line unchanged) when it fits.
std::string BreakDescriptionLine(std::string& line);
