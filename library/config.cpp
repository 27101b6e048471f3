/*
 * Reads the start-up settings. With no settings table, it fails with a message naming the current
 * directory. Otherwise it takes the server flag and three paths from that table, then the
 * temporary directory from its own table. Until Load runs, the getters give empty strings and
 * false.
 */
#include "library/config.h"

#include <cctype>

#include "kelbase/fileops.h"
#include "library/paths.h"
#include "library/tables.h"

Configuration theConfig;

Configuration::Configuration() : settings_(kSettingsTable) {}

void Configuration::Load()
{
    if (!FileExists(settings_.FileName())) {
        // The DOS board's set-up program has its counterpart here.
        throw ErrorMessage("Please run NIMSETUP.EXE\r\nNo Corvane library in " + CurrentDirectory() + " (" +
                           settings_.FileName() +
                           " is missing): corvane-setup DIR makes an empty library, corvane --home DIR works on it.");
    }
    settings_.Open();
    try {
        // Y or T, in either case, turns server mode on; any other character leaves it off.
        const char flag = static_cast<char>(std::toupper(static_cast<unsigned char>(settings_.Field(kServerFlagField).AsChar())));
        server_ = flag == 'Y' || flag == 'T';
        zuvPath_ = settings_.Field(kCatalogRootField).AsString(kStripBoth);
        progPath_ = settings_.Field(kProgramPathField).AsString(kStripBoth);
        tickPath_ = settings_.Field(kTickPathField).AsString(kStripBoth);
    } catch (...) {
        // A failed read still leaves the table closed before the error goes on.
        settings_.Close();
        throw;
    }
    settings_.Close();

    Database temp(kTempDirTable);
    temp.Open();
    tempDir_ = temp.Field(kTempDirField).AsString(kStripBoth);
    temp.Close();
}
