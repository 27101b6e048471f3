#include "library/archiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <sstream>

#include "kelbase/database.h"
#include "kelbase/errors.h"
#include "kelbase/fileops.h"
#include "kelbase/platform.h"
#include "kelbase/text.h"
#include "library/config.h"
#include "library/dialogue.h"
#include "library/tables.h"
#include "library/workfolder.h"

namespace fs = std::filesystem;

namespace {

std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// The extracted description file at the top of the work folder, matched
// ignoring case: arj and lhasa unpack names as stored, in whatever case the
// uploader's packer used. One in a folder of the archive stays in its
// folder and is not looked at. Only a plain file counts; a link put into an
// archive could otherwise make some other file of the system a listing's
// description.
std::string FindExtractedDescription(const std::string& hostFolder)
{
    std::error_code error;
    for (fs::directory_iterator it(hostFolder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!EqualIgnoringCase(name, kDescriptionFile)) continue;
        std::error_code statError;
        if (fs::is_regular_file(it->symlink_status(statError))) return it->path().string();
    }
    return {};
}

// The archive's path; DIRPATH normally ends with a separator already.
std::string ArchivePath(const std::string& directoryPath, const std::string& fileName)
{
    if (directoryPath.empty() || directoryPath.back() == '\\' || directoryPath.back() == '/')
        return HostPath(directoryPath + fileName);
    return HostPath(directoryPath + '\\' + fileName);
}

// Closes a descriptor on every way out.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Opens without following a link and without waiting on a pipe; -1 unless
// the path is a regular file.
int OpenPlainFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string FileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

// The text of a description file as a description takes it: up to a DOS
// end-of-file byte, at most kDescriptionLines lines and kDescriptionBytes
// bytes. `cut` tells whether text was left out.
std::string DescriptionText(const std::string& path, bool& cut)
{
    std::string text = ReadExtractedFile(path, kDescriptionBytes + 1);
    const auto end = text.find('\x1a');
    if (end != std::string::npos) text.resize(end);
    cut = text.size() > kDescriptionBytes;
    if (cut) text.resize(kDescriptionBytes);
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && ++lines == kDescriptionLines) {
            cut = cut || i + 1 < text.size();
            text.resize(i + 1);
            break;
        }
    }
    return text;
}

// Templates that earlier libraries were made with, and what runs instead:
// the same archiver, keeping the folders stored in the archive.
struct TemplateUpdate {
    const char* stored;
    const char* run;
};
constexpr TemplateUpdate kTemplateUpdates[] = {
    {"unzip -o -j -qq -C %SOURCE% %DESTFILE% -d %DESTPATH%", "unzip -o -qq -C %SOURCE% %DESTFILE% -d %DESTPATH%"},
    {"arj e -y -i %SOURCE% %DESTPATH%", "arj x -y -i %SOURCE% %DESTPATH%"},
    {"lhasa -xfiqw=%DESTPATH% %SOURCE%", "lhasa -xfqw=%DESTPATH% %SOURCE%"},
};

}  // namespace

bool IsPlainExtractedFile(const std::string& path)
{
    const FileHandle file(OpenPlainFile(path));
    return file.Get() >= 0;
}

std::string ReadExtractedFile(const std::string& path, std::size_t limit)
{
    const FileHandle file(OpenPlainFile(path));
    if (file.Get() < 0) throw ErrorMessage(FileNameOf(path) + " is not a plain file.");
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - text.size());
        const ssize_t got = ::read(file.Get(), buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw SystemError("Cannot read " + FileNameOf(path) + ": ", errno);
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::string ArchiverTemplate(const std::string& stored)
{
    for (const TemplateUpdate& update : kTemplateUpdates)
        if (stored == update.stored) return update.run;
    return stored;
}

bool FindArchiver(Database& archivers, const std::string& fileName)
{
    const auto dot = fileName.find('.');
    const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    archivers.Top();
    return archivers.Locate(kExtensionField, extension, true).has_value();
}

std::string FillCommand(const std::string& pattern, const std::string& source, const std::string& destPath,
                        const std::string& destFile)
{
    struct Slot {
        const char* placeholder;
        const std::string* value;
        std::size_t at;
    };
    std::array<Slot, 3> slots{{{"%SOURCE%", &source, 0}, {"%DESTPATH%", &destPath, 0}, {"%DESTFILE%", &destFile, 0}}};
    for (Slot& slot : slots) slot.at = pattern.find(slot.placeholder);
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.at < b.at; });

    std::string command;
    std::size_t from = 0;
    for (const Slot& slot : slots) {
        if (slot.at == std::string::npos) continue;
        command.append(pattern, from, slot.at - from);
        command += ShellQuote(*slot.value);
        from = slot.at + std::char_traits<char>::length(slot.placeholder);
    }
    command.append(pattern, from, std::string::npos);
    return command;
}

std::string CheckedTemporaryFolder(const std::string& setting)
{
    const std::string folder = Trimmed(setting);
    if (folder.empty())
        throw ErrorMessage("No temporary folder is set (TEMPDIR in CTL\\_TEMPDIR.DBF is empty).");
    return WithSlash(HostPath(folder));
}

std::unique_ptr<std::istream> ExtractDescriptionFile(const WorkFolder& work, const std::string& directoryPath,
                                                     const std::string& fileName, MessageSink& out)
{
    Database archivers(kArchiverTable);
    archivers.Open();
    std::unique_ptr<std::istream> stream;
    try {
        if (FindArchiver(archivers, fileName)) {
            // The archiver's own output is thrown away; on Unix its warnings
            // ("filename not matched") come on the error stream as well.
            const std::string pattern =
                ArchiverTemplate(archivers.Field(kCommandField).AsString(kStripBoth)) + " > NUL 2>&1";
            const std::string command =
                FillCommand(pattern, ArchivePath(directoryPath, fileName), work.Path(), kDescriptionFile);
            work.Clear();
            out.Line("Executing: " + command);
            // Nobody is there to answer a question in a batch run, and a
            // description never needs a huge file.
            CommandLimits limits;
            limits.inputFromNull = true;
            limits.largestFile = kLargestExtractedFile;
            RunCommand(command, limits);
            const std::string extracted = FindExtractedDescription(work.Path());
            if (!extracted.empty()) {
                bool cut = false;
                stream = std::make_unique<std::istringstream>(DescriptionText(extracted, cut));
                if (cut) {
                    out.Line("The FILE_ID.DIZ of " + fileName + " is longer than " + std::to_string(kDescriptionLines) +
                             " lines or " + std::to_string(kDescriptionBytes) + " bytes; the rest is left out.");
                }
            }
            work.Clear();
        }
    } catch (...) {
        work.Clear();
        archivers.Close();
        throw;
    }
    archivers.Close();
    return stream;
}

std::unique_ptr<std::istream> ExtractDescriptionFile(const std::string& directoryPath, const std::string& fileName,
                                                     MessageSink& out)
{
    const WorkFolder work(theConfig.TempDir());
    return ExtractDescriptionFile(work, directoryPath, fileName, out);
}

void ExtractAll(Database& archivers, const WorkFolder& work, const std::string& directoryPath,
                const std::string& fileName)
{
    const std::string pattern = ArchiverTemplate(archivers.Field(kCommandField).AsString(kStripBoth));
    const std::string command = FillCommand(pattern, ArchivePath(directoryPath, fileName), work.Path(), "*.*");
    work.Clear();
    RunCommand(command);
}
