#include "library/description.h"

#include <algorithm>

#include "kelbase/errors.h"
#include "kelbase/text.h"
#include "library/layout.h"

namespace {

constexpr std::size_t kBreakFrom = 35;   // a blank before this index is too early to break at
constexpr std::size_t kCarryAlone = 44;  // a rest this long is a line of its own

bool BlankOnly(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

}  // namespace

std::string BreakDescriptionLine(std::string& line)
{
    if (line.size() <= kLineWidth) return {};
    std::size_t cut = line.find_last_of(' ', kLineWidth - 1);
    if (cut == std::string::npos || cut < kBreakFrom) cut = kLineWidth;
    std::string rest = Trimmed(line.substr(cut));
    line.resize(cut);
    return rest;
}

std::vector<std::string> FlowDescription(std::istream& stream, std::size_t maxLines, bool* leftOut)
{
    if (!stream.good()) throw ErrorMessage("Import Failed: invalid stream.");
    if (leftOut != nullptr) *leftOut = false;
    std::vector<std::string> lines;
    std::string carry;
    std::string line;
    bool ended = false;   // a DOS end-of-file byte ends a text file
    while ((stream.good() && !ended) || carry.size() >= kCarryAlone) {
        if (carry.size() >= kCarryAlone) {
            line = carry;
        } else {
            if (!std::getline(stream, line)) break;
            if (const auto end = line.find('\x1a'); end != std::string::npos) {
                line.resize(end);
                ended = true;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A NUL would end the text for the board's readers: a blank instead.
            std::replace(line.begin(), line.end(), '\0', ' ');
            if (!carry.empty()) line = carry + " " + line;
        }
        carry.clear();
        if (BlankOnly(line)) continue;
        carry = BreakDescriptionLine(line);
        if (lines.size() == maxLines) {
            if (leftOut != nullptr) *leftOut = true;
            return lines;
        }
        lines.push_back(line);
    }
    if (!carry.empty()) {
        if (lines.size() == maxLines) {
            if (leftOut != nullptr) *leftOut = true;
            return lines;
        }
        lines.push_back(carry);
    }
    return lines;
}
