#include "library/description.h"

#include <algorithm>
#include <cstring>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "library/listing.h"

namespace {

constexpr std::size_t kBreakFrom = 35;   // a blank before this index is too early to break at
constexpr std::size_t kCarryAlone = 44;  // a rest this long is a line of its own

std::string TrimBlanks(const std::string& text)
{
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

bool BlankOnly(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// Moves the records from `from` to the end down by `count` places, making
// room after an entry; the room is left with old contents to be rewritten.
void ShiftDown(Database& listing, long from, long count)
{
    const long oldEnd = listing.RecCount();
    for (long i = 0; i < count; ++i) listing.AppendBlank();
    const auto width = static_cast<std::size_t>(listing.RecordWidth());
    std::vector<unsigned char> image(width);
    for (long r = oldEnd; r >= from; --r) {
        listing.Go(r);
        std::memcpy(image.data(), listing.RecordBuffer(), width);
        listing.Go(r + count);
        std::memcpy(listing.RecordBuffer(), image.data(), width);
        listing.Changed();
    }
}

// Moves the records from `from` to the end up by `count` places over the
// surplus lines before them; the freed records at the end are left blank
// and marked deleted, to go when the listing is packed.
void ShiftUp(Database& listing, long from, long count)
{
    const long end = listing.RecCount();
    const auto width = static_cast<std::size_t>(listing.RecordWidth());
    std::vector<unsigned char> image(width);
    for (long r = from; r <= end; ++r) {
        listing.Go(r);
        std::memcpy(image.data(), listing.RecordBuffer(), width);
        listing.Go(r - count);
        std::memcpy(listing.RecordBuffer(), image.data(), width);
        listing.Changed();
    }
    for (long r = end - count + 1; r <= end; ++r) {
        listing.Go(r);
        listing.Blank();
        listing.DeleteRecord();
    }
}

}  // namespace

void MergeDescription(Database& listing, const std::vector<std::string>& lines)
{
    if (IsUnlisted(listing)) SetEntryKind(listing, kEntryFile);
    const long head = listing.RecNo();
    listing.Skip(1);
    while (!listing.Eof() && IsContinuation(listing)) listing.Skip(1);
    const long next = listing.Eof() ? listing.RecCount() + 1 : listing.RecNo();
    const long oldCount = next - head;
    const long newCount = std::max<long>(1, static_cast<long>(lines.size()));

    if (newCount > oldCount) ShiftDown(listing, next, newCount - oldCount);
    if (newCount < oldCount) ShiftUp(listing, next, oldCount - newCount);

    listing.Go(head);
    WriteFirstLine(listing, lines.empty() ? std::string() : lines.front());
    for (long i = 2; i <= newCount; ++i) {
        const long record = head + i - 1;
        listing.Go(record);
        if (record >= next) {
            listing.Blank();
            SetEntryKind(listing, kEntryContinuation);
        } else if (listing.IsDeleted()) {
            // A line written into a record marked deleted would be lost at close.
            listing.Recall();
        }
        listing.Field("DESCRIPTIO").Assign(lines[static_cast<std::size_t>(i - 1)]);
    }
    listing.Go(head);
}


std::vector<std::string> FlowDescription(std::istream& stream)
{
    if (!stream.good()) throw ErrorMessage("Import Failed: invalid stream.");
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
        if (line.size() > kLineWidth) {
            std::size_t cut = line.find_last_of(' ', kLineWidth - 1);
            if (cut == std::string::npos || cut < kBreakFrom) cut = kLineWidth;
            carry = TrimBlanks(line.substr(cut));
            line.resize(cut);
        }
        lines.push_back(line);
    }
    if (!carry.empty()) lines.push_back(carry);
    return lines;
}

