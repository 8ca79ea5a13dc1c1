// The process of a guest machine serving a socket, found among /proc's entries. Processes come
// and go while the entries are read: a file of one that ended reads as empty.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace machineprocess {

/** A /proc file's bytes; empty when it cannot be read (its process ended meanwhile). */
inline std::string readProcFile(const std::filesystem::path &path)
{
    std::string data;
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char ab[4096];
    for (ssize_t cb; (cb = read(fd, ab, sizeof(ab))) > 0;)
        data.append(ab, size_t(cb));
    close(fd);
    return data;
}

/** The /proc entry of the process whose command line serves the socket; empty when none runs. */
inline std::filesystem::path find(const std::string &socket)
{
    std::error_code ec;
    for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator("/proc", ec))
    {
        std::string const words = readProcFile(entry.path() / "cmdline");
        if (words.find("serve") != std::string::npos && words.find(socket + '\0') != std::string::npos)
            return entry.path();
    }
    return {};
}

} // namespace machineprocess
