// The settings read once at start-up from the control tables, and the
// working directory to return to when the program ends.
#pragma once

#include <string>

#include "kelbase/database.h"
#include "kelbase/home.h"

class Configuration {
public:
    Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // Reads CTL\_GSET.DBF and CTL\_TEMPDIR.DBF.
    void Load();

    const std::string& TempDir() const { return tempDir_; }
    bool IsServer() const { return server_; }
    const std::string& ZuvPath() const { return zuvPath_; }
    const std::string& ProgPath() const { return progPath_; }
    const std::string& TickPath() const { return tickPath_; }
    const std::string& StartDirectory() const { return startDirectory_.Path(); }

private:
    Database settings_;
    SavedWorkingDirectory startDirectory_;   // made current again at the end
    std::string tempDir_;
    bool server_ = false;
    std::string zuvPath_;
    std::string progPath_;
    std::string tickPath_;
};

extern Configuration theConfig;
