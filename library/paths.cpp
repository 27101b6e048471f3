/*
 * Maps an 8.3 listing name to its stored DIRFILES path, with the name's 8th character choosing the
 * subfolder.
 */
#include "library/paths.h"

bool IsListingName(const std::string& dirfile)
{
    return dirfile.size() >= 10 && dirfile.size() <= 12 && dirfile[8] == '.' && dirfile[7] != ' ';
}

std::string ListingFolderOf(const std::string& dirfile)
{
    if (!IsListingName(dirfile)) return {};
    return "DIRFILES\\" + std::string(1, dirfile[7]) + "\\";
}

std::string WithExtension(const std::string& dirfile, const char* extension)
{
    // Keeps the name up to and including its dot (nine characters) and appends the new extension.
    return dirfile.substr(0, 9) + extension;
}

std::string ListingPathOf(const std::string& dirfile)
{
    return ListingFolderOf(dirfile) + WithExtension(dirfile, "DBF");
}
