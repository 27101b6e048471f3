// What an upload that passed its tests is given before it is listed, as
// the inflow settings ask (each off by default): an archive of another
// kind packed again as a zip, a banner file added to a zip, a zip's
// comment set from a text file. The new file is made and tested in the
// work folder first; only then does the original go into the trash and
// the new file take its place, both noted as file moves of the directory's
// change, so that undo gives the original back. Whatever fails leaves the
// original as it was and is said.
#pragma once

#include <functional>
#include <string>

class FileDirectory;
class MessageSink;
class WorkFolder;
struct InflowSettings;

// Whether the settings ask for anything to be done to a file.
bool DressingAsked(const InflowSettings& settings);

// Dresses the file `name` of the folder `folderHost` (a host path ending
// with '/') and gives the name the file has afterwards: NAME.ZIP after a
// repack, else `name` (also in a preview, which only says what it would
// do). `taken` tells whether a name (any case) is already used in the
// folder or the listing: a repack never takes such a name.
std::string DressUpload(FileDirectory& directory, const InflowSettings& settings, const WorkFolder& work,
                        const std::string& folderHost, const std::string& name, MessageSink& out,
                        const std::function<bool(const std::string&)>& taken);
