// The index oracle: Perl XBase's reading of a .CDX (Debian's index_dump for
// a tag's keys, tests/oracle/cdxtags.pl for the tags' expressions).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testdir.h"

namespace testing_support {

// index_dump's "key recno" lines for one tag, trailing blanks of the key
// left out; `type` is char, num or date.
inline std::vector<std::string> IndexDump(const std::string& cdx, const std::string& tag, const std::string& type)
{
    const CommandResult r =
        Run("/usr/bin/perl /usr/bin/index_dump -type " + type + " -tag " + Quote(tag) + " " + Quote(cdx) + " 2>&1");
    std::vector<std::string> lines;
    if (r.status != 0) {
        lines.push_back("INDEX_DUMP FAILED: " + r.output);
        return lines;
    }
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t space = line.rfind(' ');
        if (space == std::string::npos) {
            lines.push_back(line);
            continue;
        }
        std::string key = line.substr(0, space);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        lines.push_back(key + " " + line.substr(space + 1));
    }
    return lines;
}

// One line per tag: NAME|key expression|FOR expression|key length|options|descending.
inline std::string PerlTagLines(const std::string& cdx)
{
    const std::string script = std::string(CORVANE_SOURCE_DIR) + "/tests/oracle/cdxtags.pl";
    const CommandResult r = Run("/usr/bin/perl " + Quote(script) + " " + Quote(cdx) + " 2>&1");
    return r.status == 0 ? r.output : "CDXTAGS FAILED: " + r.output;
}

}  // namespace testing_support

namespace testing_support {

// Perl XBase's reading of several tags at once (tests/oracle/cdxkeys.pl):
// `tags` as "NAME:C NAME:N ...".
inline std::string PerlKeys(const std::string& cdx, const std::string& tags)
{
    const std::string script = std::string(CORVANE_SOURCE_DIR) + "/tests/oracle/cdxkeys.pl";
    const CommandResult r = Run("/usr/bin/perl " + Quote(script) + " " + Quote(cdx) + " " + tags + " 2>&1");
    return r.status == 0 ? r.output : "CDXKEYS FAILED: " + r.output;
}

}  // namespace testing_support
