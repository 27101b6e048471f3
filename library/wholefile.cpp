#include "library/wholefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "kelbase/errors.h"
#include "kelbase/fileops.h"

void WriteWholeFile(const std::string& hostPath, const std::string& content)
{
    const std::filesystem::path path(hostPath);
    std::error_code error;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    if (error) throw ErrorMessage("Cannot make the folder " + path.parent_path().string() + ": " + error.message());
    std::string temporary = hostPath + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw SystemError("Cannot write " + hostPath + ": ", errno);
    std::size_t done = 0;
    while (done < content.size()) {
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
    if (::close(fd) != 0) {
        const int reason = errno;
        ::unlink(temporary.c_str());
        throw SystemError("Cannot write " + hostPath + ": ", reason);
    }
    try {
        ReplaceFile(temporary, hostPath);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}
