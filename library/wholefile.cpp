/*
 * Writes and reads whole host files. WriteWholeFile creates any missing parent folders, writes the
 * content to a mkstemp temporary next to the target and hands that to ReplaceFile, removing the
 * temporary on any failure. ReadWholeFile reads only a regular file and stops with an error once
 * the size passes a limit.
 */
#include "library/wholefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

#include "kelbase/errors.h"
#include "kelbase/fileops.h"

void WriteWholeFile(const std::string& hostPath, const std::string& content)
{
    const std::filesystem::path path(hostPath);
    std::error_code error;
    // Folders that already exist are not an error.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    if (error) throw ErrorMessage("Cannot make the folder " + path.parent_path().string() + ": " + error.message());
    // mkstemp replaces the six X's in place, so the string must stay writable and holds the real
    // name afterwards.
    std::string temporary = hostPath + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw SystemError("Cannot write " + hostPath + ": ", errno);
    std::size_t done = 0;
    while (done < content.size()) {
        // write may write only part of the buffer or be interrupted, so it loops until every byte
        // is out.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int reason = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw SystemError("Cannot write " + hostPath + ": ", reason);
        }
        done += static_cast<std::size_t>(n);
    }
    // Readable like any file the user makes (mkstemp gives 0600).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    // A failed close can report a write error that appeared late, so it is checked before the file
    // is put in place.
    if (::close(fd) != 0) {
        const int reason = errno;
        ::unlink(temporary.c_str());
        throw SystemError("Cannot write " + hostPath + ": ", reason);
    }
    // If the replacement fails, the temporary is removed and the error is passed on unchanged.
    try {
        ReplaceFile(temporary, hostPath);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

std::string ReadWholeFile(const std::string& hostPath, std::size_t limit, const std::string& shownName)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw SystemError("Cannot read " + shownName + ": ", errno);
    // Closes the descriptor on every way out of the function, including each throw below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw SystemError("Cannot read " + shownName + ": ", errno);
    // The name starts the sentences below.
    std::string subject = shownName;
    if (!subject.empty()) subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subject[0])));
    if (!S_ISREG(info.st_mode))
        throw ErrorMessage(subject + " is not a regular file (" +
                           (S_ISDIR(info.st_mode) ? "a folder" : S_ISFIFO(info.st_mode) ? "a pipe" : "a device") +
                           "); not read.");
    // The limit is shown in whole megabytes, rounded down.
    const std::string tooLarge = subject + " is larger than " + std::to_string(limit / (1024 * 1024)) +
                                 " MB; not read.";
    if (static_cast<std::uintmax_t>(info.st_size) > limit) throw ErrorMessage(tooLarge);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError("Cannot read " + shownName + ": ", errno);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked again while reading, since the file can grow after fstat reported its size.
        if (text.size() > limit) throw ErrorMessage(tooLarge);
    }
    return text;
}
