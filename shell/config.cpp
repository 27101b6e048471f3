#include "shell/config.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <vector>

#include "kelbase/fileops.h"

Configuration theConfig;

Configuration::Configuration() : settings_("CTL\\_GSET.DBF")
{
    std::vector<char> buffer(PATH_MAX);
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) startDirectory_ = buffer.data();
}

Configuration::~Configuration()
{
    if (!startDirectory_.empty() && ::chdir(startDirectory_.c_str()) != 0) {
        // Nothing to do: the program is ending.
    }
}

void Configuration::Load()
{
    if (!FileExists(settings_.FileName())) throw ErrorMessage("Please run NIMSETUP.EXE");
    settings_.Open();
    try {
        const char flag = static_cast<char>(std::toupper(static_cast<unsigned char>(settings_.Field("ZUVERVER").AsChar())));
        server_ = flag == 'Y' || flag == 'T';
        zuvPath_ = settings_.Field("ZUVPATH").AsString(kStripBoth);
        progPath_ = settings_.Field("PROGPATH").AsString(kStripBoth);
        tickPath_ = settings_.Field("TICKPATH").AsString(kStripBoth);
    } catch (...) {
        settings_.Close();
        throw;
    }
    settings_.Close();

    Database temp("CTL\\_TEMPDIR.DBF");
    temp.Open();
    tempDir_ = temp.Field("TEMPDIR").AsString(kStripBoth);
    temp.Close();
}
