/*
 * Loads the library's settings into the one global Configuration. Load first checks that the
 * settings table exists, then reads the server flag and three paths from its current record. It
 * then reads the temporary folder from a second table.
 */
#include "shell/config.h"

#include <cctype>

#include "kelbase/fileops.h"

Configuration theConfig;

Configuration::Configuration() : settings_("CTL\\_GSET.DBF") {}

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
        // The flag is upper-cased, so 'y' and 't' also count; any other character, a blank
        // included, leaves server_ false.
        const char flag = static_cast<char>(std::toupper(static_cast<unsigned char>(settings_.Field("ZUVERVER").AsChar())));
        server_ = flag == 'Y' || flag == 'T';
        zuvPath_ = settings_.Field("ZUVPATH").AsString(kStripBoth);
        progPath_ = settings_.Field("PROGPATH").AsString(kStripBoth);
        tickPath_ = settings_.Field("TICKPATH").AsString(kStripBoth);
    } catch (...) {
        // The table is closed before the error goes on, so a bad field does not leave it open.
        settings_.Close();
        throw;
    }
    settings_.Close();

    Database temp("CTL\\_TEMPDIR.DBF");
    temp.Open();
    tempDir_ = temp.Field("TEMPDIR").AsString(kStripBoth);
    temp.Close();
}
