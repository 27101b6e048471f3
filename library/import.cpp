#include "library/import.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "library/archiver.h"
#include "library/areawalk.h"
#include "library/config.h"
#include "library/dialogue.h"
#include "library/diskfiles.h"
#include "library/entries.h"
#include "library/filedir.h"
#include "library/importbatch.h"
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

std::string EightDigitDate(const CalendarDate& date)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", date.year % 10000, date.month % 100, date.day % 100);
    return text;
}

std::string UpperCase(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool DirectoryExists(const std::string& directoryPath, std::string& problem)
{
    try {
        std::error_code error;
        return std::filesystem::is_directory(HostPath(directoryPath.empty() ? "." : directoryPath), error);
    } catch (const ErrorMessage& failure) {
        problem = failure.Message();
        return false;
    }
}

}  // namespace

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

void ImportDescription(DescriptionImport& import, std::istream& stream)
{
    const std::vector<std::string> lines = FlowDescription(stream);
    MergeDescription(import.listing_, lines);
}

FileImporter::FileImporter(FileDirectory& directory, MessageSink& out)
    : directory_(directory), out_(out), import_(directory), work_(theConfig.TempDir())
{
}

void ImportDirectory(FileImporter& importer, const std::string& directoryPath)
{
    MessageSink& out = importer.Out();
    out.Line("Importing: " + directoryPath);
    std::string problem;
    if (!DirectoryExists(directoryPath, problem)) {
        out.Line("Directory not found: " + directoryPath);
        if (!problem.empty()) out.Line(problem);
        return;
    }
    std::string pattern = directoryPath;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += "*.*";

    Database& listing = importer.Directory();
    FileBuffer& scan = importer.Scan();
    ImportBatch batch(listing);
    for (Search step = scan.FindFirst(pattern); step == Search::Found; step = scan.FindNext()) {
        const std::string name = scan.Name();
        std::unique_ptr<std::istream> stream;
        try {
            stream = ExtractDescriptionFile(importer.Work(), directoryPath, name, out);
        } catch (const CommandTimedOut& timeout) {
            out.Line("Skipped " + name + ": its archiver did not end within " + std::to_string(timeout.Seconds()) +
                     " seconds and was stopped.");
            continue;
        }
        if (stream) {
            out.Line("Importing: " + name);
            batch.Import(name, FlowDescription(*stream), [&] {
                listing.AppendBlank();
                SetEntryKind(listing, kEntryFile);
                listing.Field(kDosNameField).Assign(UpperCase(name));
                listing.Field(kSizeField).AssignLong(ListedKilobytes(scan.Size()));
                listing.Field(kDateField).Assign(EightDigitDate(scan.Date()));
                listing.Field(kDownloadCountField).AssignLong(0);
            });
            stream.reset();
        }
    }
    batch.Finish();
    if (scan.SkippedNames() > 0)
        out.Line(std::to_string(scan.SkippedNames()) + " file(s) passed over: names that are not DOS 8.3 names.");
}

void ImportDirectories(FileDirectory& directory, const std::string& area, long n, MessageSink& out,
                       SaveQuestions& questions)
{
    FileImporter importer(directory, out);   // refuses an empty or missing TEMPDIR before any directory is touched
    ForEachDirectory(
        directory, area, n, questions, out, [&] { ImportDirectory(importer, directory.DirectoryPath()); },
        [&out](const std::string& message) { out.Line(message); });
}
