// The process of a guest machine serving a socket, found among /proc's entries. Processes come
// and go while the entries are read: a file of one that ended reads as empty.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

/** A process's parent, from its /proc entry's status; 0 when unknown. */
inline long parentOf(const std::filesystem::path &entry)
{
    std::string const status = readProcFile(entry / "status");
    size_t const off = status.find("PPid:");
    return off == std::string::npos ? 0 : std::strtol(status.c_str() + off + 5, nullptr, 10);
}

/**
 * The /proc entry of the process whose command line serves the socket; empty when none runs.
 * A child the machine has just forked shows the machine's command line until it execs (and,
 * pids wrapping, may come first in /proc): the machine is the one whose parent is not one too.
 */
inline std::filesystem::path find(const std::string &socket)
{
    std::error_code ec;
    std::vector<std::filesystem::path> matches;
    for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator("/proc", ec))
    {
        std::string const words = readProcFile(entry.path() / "cmdline");
        if (words.find("serve") != std::string::npos && words.find(socket + '\0') != std::string::npos)
            matches.push_back(entry.path());
    }
    for (const std::filesystem::path &match : matches)
    {
        std::string const strParent = std::to_string(parentOf(match));
        bool fChild = false;
        for (const std::filesystem::path &other : matches)
            fChild = fChild || other.filename() == strParent;
        if (!fChild)
            return match;
    }
    return matches.empty() ? std::filesystem::path() : matches.front();
}

} // namespace machineprocess
