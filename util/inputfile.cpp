// The one way to read a whole file a user names as input.
#include "util/inputfile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "util/memoryplan.h"

bool readinputfile(const std::string& name, const char* what, uint64_t maxbytes, std::string* bytes,
                   std::string* error, const std::atomic<bool>* stop) {
    // Every failure below also clears *bytes, so on false the caller never sees partial contents.
    bytes->clear();
    // "-" reads descriptor 0, which is never closed here.
    const bool standardinput = name == "-";
    const std::string shown = standardinput ? "standard input" : name;
    if (name.empty()) {
        *error = std::string("the name of ") + what + " is empty";
        return false;
    }
    int fd = 0;
    if (!standardinput) {
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is accepted.
        if (stat(name.c_str(), &st) != 0) {
            *error = name + ": cannot read: " + std::strerror(errno);
            return false;
        }
        // Anything that is not a regular file and none of the kinds above is reported as a device.
        const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                           : S_ISFIFO(st.st_mode) ? "a FIFO (give it as standard input: - < NAME)"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                           : !S_ISREG(st.st_mode) ? "a device"
                                                  : nullptr;
        if (kind) {
            *error = name + " is " + kind + ", not " + what;
            return false;
        }
        // Files under /proc report size 0 and pass this check; the read loop still enforces
        // maxbytes for them.
        if (static_cast<uint64_t>(st.st_size) > maxbytes) {
            std::string size, most;
            memorytexts(static_cast<uint64_t>(st.st_size), maxbytes, &size, &most);
            *error = name + " holds " + size + ", more than the " + most + " this run may take for " + what;
            return false;
        }
        // O_NONBLOCK keeps open from blocking if the name now refers to a FIFO with no writer.
        fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            *error = name + ": cannot read: " + std::strerror(errno);
            return false;
        }
        // Opened without waiting (the file could have become a FIFO in between); reads may wait.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        struct stat opened;
        // Checks the file actually opened, not the one stat saw, in case the name was replaced in
        // between.
        if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            close(fd);
            *error = name + " is not a regular file, not " + what;
            return false;
        }
        try {
            // Reserving the reported size up front turns an allocation failure into a message
            // instead of an exception.
            bytes->reserve(static_cast<size_t>(opened.st_size));
        } catch (const std::bad_alloc&) {
            close(fd);
            *error =
                name + ": not enough memory to read its " + memorytext(static_cast<uint64_t>(opened.st_size));
            return false;
        }
    }
    char buffer[1 << 16];
    for (;;) {
        if (standardinput) {
            pollfd ready{fd, POLLIN, 0};
            // Waits at most 100 ms, so a stop flag set by a signal is seen within about a tenth of
            // a second. A timeout or EINTR just waits again.
            const int got = poll(&ready, 1, 100);
            if (stop && stop->load()) {
                *error = shown + ": stopped while reading";
                bytes->clear();
                return false;
            }
            if (got == 0 || (got < 0 && errno == EINTR)) continue;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read of zero bytes is end of file.
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = shown + ": cannot read: " + std::strerror(errno);
            if (!standardinput) close(fd);
            bytes->clear();
            return false;
        }
        // The limit is checked before appending, so *bytes never exceeds maxbytes. With maxbytes
        // 100000, 65536 bytes held and 65536 more read, 131072 > 100000 fails.
        if (bytes->size() + static_cast<size_t>(n) > maxbytes) {
            *error =
                shown + " holds more than the " + memorytext(maxbytes) + " this run may take for " + what;
            if (!standardinput) close(fd);
            bytes->clear();
            return false;
        }
        try {
            bytes->append(buffer, static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            *error = shown + ": not enough memory to read it";
            if (!standardinput) close(fd);
            bytes->clear();
            return false;
        }
    }
    // Only a descriptor this function opened is closed.
    if (!standardinput) close(fd);
    return true;
}
