// What killed runs leave behind outside the working copies: the second
// name `.corvane-previous-PID` that a replace gives the old listing for a
// moment, journal images (with the queue records kept beside them)
// that no line of JOURNAL/INDEX names, and unfinished copies into the
// journal that no running copy holds. Each is Corvane's own by its name;
// one is removed only when the run that made it is no longer alive.
#pragma once

#include <string>
#include <vector>

class MessageSink;

// One leftover: its path, and whether the run that made it is known to
// have ended (only then may it go).
struct Leftover {
    std::string path;
    bool removable = false;
    std::string what;   // "second name of a replaced listing", ...
};
std::vector<Leftover> FindLeftovers();

// Removes the removable leftovers (none when `preview`) and says how many
// went; the others are named.
void RemoveLeftovers(MessageSink& out, bool preview);
