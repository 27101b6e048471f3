#include "library/paths.h"

std::string AreaTableOf(const std::string& area) { return kAreaTableFolder + area; }

bool IsListingName(const std::string& dirfile)
{
    return dirfile.size() >= 10 && dirfile.size() <= 12 && dirfile[8] == '.' && dirfile[7] != ' ';
}

std::string ListingFolderOf(const std::string& dirfile)
{
    return "DIRFILES\\" + std::string(1, dirfile.at(7)) + "\\";
}

std::string WithExtension(const std::string& dirfile, const char* extension)
{
    return dirfile.substr(0, 9) + extension;
}

std::string ListingPathOf(const std::string& dirfile)
{
    return ListingFolderOf(dirfile) + (IsListingName(dirfile) ? WithExtension(dirfile, kListingExtension) : dirfile);
}

std::string WorkingCopyOf(const std::string& listingPath)
{
    const std::size_t dot = listingPath.rfind('.');
    const std::size_t folder = listingPath.find_last_of("\\/");
    const bool hasExtension = dot != std::string::npos && (folder == std::string::npos || dot > folder);
    return (hasExtension ? listingPath.substr(0, dot) : listingPath) + "." + kWorkingExtension;
}

std::string ExportPathOf(const std::string& area, long directoryNumber)
{
    return "EXPORT\\" + area + "\\" + area + "." + std::to_string(directoryNumber);
}
