#include "tools/setup/library.h"

#include <fstream>

#include "kelbase/errors.h"
#include "library/inflow.h"
#include "library/paths.h"
#include "library/tables.h"
#include "tools/setup/helptext.h"
#include "tools/setup/tools.h"

namespace {

// Every template keeps the folders stored in the archive (the archivers
// drop ".." and a leading "/" from stored names), so that Corvane
// takes a FILE_ID.DIZ only from the top of the archive, never one from a
// folder; each overwrites without asking. arj and lhasa match member names
// case-sensitively (and lhasa shows DOS names in lower case), so their
// templates unpack the whole archive and leave the FILE_ID.DIZ lookup to
// the case-blind name match; unzip has -C.
constexpr ArchiverTemplate kDefaultArchivers[] = {
    {"ZIP", "unzip -o -qq -C %SOURCE% %DESTFILE% -d %DESTPATH%"},
    {"ARJ", "arj x -y -i %SOURCE% %DESTPATH%"},
    {"LZH", "lhasa -xfqw=%DESTPATH% %SOURCE%"},
    {"LHA", "lhasa -xfqw=%DESTPATH% %SOURCE%"},
};

}  // namespace

const ArchiverTemplate* DefaultArchivers(std::size_t& count)
{
    count = std::size(kDefaultArchivers);
    return kDefaultArchivers;
}

void Put(Database& table, const char* field, const std::string& value)
{
    DataField& target = table.Field(field);
    if (target.Type() == 'C' && value.size() > static_cast<std::size_t>(target.Length()))
        throw ErrorMessage(std::string(field) + " holds " + std::to_string(target.Length()) +
                           " characters; too long: " + value);
    target.Assign(value);
}

void PutNumber(Database& table, const char* field, long value)
{
    table.Field(field).AssignLong(value);
}

std::string ListingFolder(const std::string& dirFile)
{
    if (dirFile.size() < 8) throw ErrorMessage("Listing name too short: " + dirFile);
    return ListingFolderOf(dirFile);
}

Library::Library(std::string root) : root_(std::move(root)) {}

void Library::Build(bool serverFlag)
{
    MakeFolders();
    WriteSettings(serverFlag);
    WriteArchivers();
    WriteEmptyTables();
    WriteHelp();
    WriteInflowSettings();
}

void Library::MakeFolders()
{
    for (const char* folder : {"CTL", "AREAS", "HELP", "EXPORT", "TEMP", "ZUV/CTL", "ZUV/DISKINFO"})
        MakeFolder(folder);
    for (char digit = '0'; digit <= '9'; ++digit) MakeFolder(std::string("DIRFILES/") + digit);
}

void Library::WriteSettings(bool serverFlag)
{
    Database table;
    CreateTable(table, kSettings, SettingsLayout());
    table.AppendBlank();
    Put(table, kServerFlagField, serverFlag ? "Y" : "N");
    Put(table, kCatalogRootField, CatalogRoot());
    Put(table, kProgramPathField, root_);
    Put(table, kTickPathField, "");
    table.Close();

    CreateTable(table, kTempDir, TempDirLayout());
    table.AppendBlank();
    Put(table, kTempDirField, TempFolder());
    table.Close();
}

void Library::WriteArchivers()
{
    Database table;
    CreateTable(table, kArchivers, ArchiverLayout());
    for (const ArchiverTemplate& archiver : kDefaultArchivers) {
        table.AppendBlank();
        Put(table, kExtensionField, archiver.extension);
        Put(table, kCommandField, archiver.command);
    }
    table.Close();
}

void Library::WriteEmptyTables()
{
    Database table;
    CreateTable(table, kAreaNames, AreaNamesLayout());
    CreateTable(table, kDiskNames, DiskNamesLayout());
    CreateTable(table, kDownloads, DownloadQueueLayout());
    CreateTable(table, kCatalogIndex, CatalogIndexLayout());
    table.Close();
}

void Library::WriteInflowSettings()
{
    // The tests of arriving files and the areas of file echoes, as text
    // the operator edits; the folders where failed files wait.
    for (const auto& [file, text] : {std::pair{kInflow, DefaultInflowSettingsText()},
                                     std::pair{kTicAreas, DefaultTicAreasText()}}) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) throw ErrorMessage(std::string("Cannot write ") + file);
    }
    for (const char* folder : {"CTL/HOLD", "CTL/BAD"}) MakeFolder(folder);
}

void Library::WriteHelp()
{
    std::ofstream out(kHelpFile, std::ios::binary | std::ios::trunc);
    out << HelpText();
    out.close();
    if (!out) throw ErrorMessage(std::string("Cannot write ") + kHelpFile);
}
