/*
 * Defines each table's field list in one function that returns a static TableLayout, built on the
 * first call and shared afterwards. CreateTable turns a layout into a new table file. Each field
 * spec gives name, DBF type letter, length and decimals, and every field here has zero decimals.
 * The letters used are 'C' for character, 'D' for date, 'L' for logical and 'N' for numeric.
 */
#include "library/tables.h"

#include "kelbase/database.h"

const TableLayout& SettingsLayout()
{
    // The function-local static is initialised once, thread-safely since C++11, so callers may
    // keep the returned reference for the life of the program.
    static const TableLayout layout{"settings", {
        {kServerFlagField, 'C', 1, 0},
        {kCatalogRootField, 'C', kPathWidth, 0},
        {kProgramPathField, 'C', kPathWidth, 0},
        {kTickPathField, 'C', kPathWidth, 0},
    }};
    return layout;
}

const TableLayout& TempDirLayout()
{
    static const TableLayout layout{"temporary folder", {
        {kTempDirField, 'C', kPathWidth, 0},
    }};
    return layout;
}

// An area name is also a DOS file name (AREAS\name.DBF, EXPORT\name\), so
// it has at most eight characters.
const TableLayout& AreaNamesLayout()
{
    static const TableLayout layout{"area names", {
        {kAreaNameField, 'C', 8, 0},
    }};
    return layout;
}

const TableLayout& AreaLayout()
{
    static const TableLayout layout{"area", {
        {kDirFileField, 'C', 12, 0},
        {kDirPathField, 'C', kPathWidth, 0},
        {kDirDescriptionField, 'C', 45, 0},
        {kDiskNameField, 'C', 10, 0},
    }};
    return layout;
}

const TableLayout& DiskNamesLayout()
{
    // DISKNAME has the same width of 10 as in the area table, so disk names written there match
    // the names stored here.
    static const TableLayout layout{"disk names", {
        {kDiskNameField, 'C', 10, 0},
        {kDriveLetterField, 'C', 1, 0},
        {kOnlineField, 'L', 1, 0},
        {kCdRomField, 'L', 1, 0},
        {kDiskNumberField, 'N', 5, 0},
    }};
    return layout;
}

const TableLayout& ListingLayout()
{
    // ENTRYTYPE is two characters wide because the sort reads its second byte and treats '1' as a
    // file entry. DOSNAME and DATE are 12 and 8 bytes, the widths of the sort keys.
    static const TableLayout layout{"listing", {
        {kEntryTypeField, 'N', 2, 0},
        {kDosNameField, 'C', 12, 0},
        {kDescriptionField, 'C', 76, 0},
        {kSizeField, 'N', 4, 0},
        {kDateField, 'D', 8, 0},
        {kDownloadCountField, 'N', 6, 0},
    }};
    return layout;
}

const TableLayout& ArchiverLayout()
{
    static const TableLayout layout{"archivers", {
        {kExtensionField, 'C', 3, 0},
        {kCommandField, 'C', kCommandWidth, 0},
    }};
    return layout;
}

const TableLayout& CatalogIndexLayout()
{
    static const TableLayout layout{"CD-ROM catalogue index", {
        {kCatalogDriveField, 'C', 1, 0},
        {kCatalogDiskField, 'N', 5, 0},
        {kCatalogTableField, 'C', 12, 0},
    }};
    return layout;
}

// PATH is a DOS path on the disc (no drive letter), so DOS's 64 suffice.
const TableLayout& CatalogLayout()
{
    // SIZE is ten digits wide here, against four in the listing, although both use the listing's
    // field name.
    static const TableLayout layout{"CD-ROM catalogue", {
        {kCatalogPathField, 'C', 64, 0},
        {kCatalogFileField, 'C', 12, 0},
        {kSizeField, 'N', 10, 0},
        {kDateField, 'D', 8, 0},
    }};
    return layout;
}

const TableLayout& DownloadQueueLayout()
{
    static const TableLayout layout{"download queue", {
        {kQueueListingField, 'C', 12, 0},
        {kDosNameField, 'C', 12, 0},
    }};
    return layout;
}

// Closes whatever the object had open before pointing it at the new file, then adds the layout's
// fields before Create.
void CreateTable(Database& table, const std::string& fileName, const TableLayout& layout)
{
    table.Close();
    table.SetFileName(fileName);
    for (const FieldSpec& field : layout.fields)
        table.AddField(field.name, field.type, field.length, field.decimals);
    table.Create();
    // Open runs only when Create did not leave the table open, so the caller always gets an open
    // table.
    if (!table.IsOpen())
        table.Open();
}
