// A guest program that misbehaves against the guest machine's sockets, for the VM process's
// tests; the machine starts it (its first word says what it does, a report file is its last):
//   race-host <host socket> <count> <report>
//                  count times: forks a child that forks a grandchild and ends at once; the
//                  grandchild connects to the host side's socket (whose path is on the machine's
//                  command line) as its parent ends and asks the verb "clients". The report:
//                  "accepted <count> refused <count>" (the grandchildren the host socket
//                  answered, and those it closed on).
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void report(const std::string &path, const std::string &line)
{
    std::string const temporary = path + ".new";
    std::ofstream(temporary) << line << "\n";
    std::rename(temporary.c_str(), path.c_str());
}

/** The host verb "clients" on the socket: whether an answer came. */
bool hostAnswers(const char *pszSocket)
{
    int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, pszSocket, sizeof(addr.sun_path) - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
        return false;
    static const char s_szVerb[] = "clients";
    constexpr uint32_t kOpHost = 4;
    uint32_t const au32[3] = {sizeof(s_szVerb), kOpHost, 1};
    char ab[sizeof(au32) + sizeof(s_szVerb)];
    std::memcpy(ab, au32, sizeof(au32));
    std::memcpy(ab + sizeof(au32), s_szVerb, sizeof(s_szVerb));
    bool const fSent = send(fd, ab, sizeof(ab), MSG_NOSIGNAL) == ssize_t(sizeof(ab));
    // A refused connection is closed unread: no byte of an answer comes.
    char ch;
    ssize_t cb;
    while ((cb = read(fd, &ch, 1)) < 0 && errno == EINTR)
    {
    }
    close(fd);
    return fSent && cb == 1;
}

int raceHost(const char *pszSocket, unsigned cRaces, const std::string &reportPath)
{
    // Children end unwaited for (none is left a zombie): a parent that ends is gone at once.
    std::signal(SIGCHLD, SIG_IGN);
    int afd[2];
    if (pipe(afd) != 0)
        return 1;
    unsigned cAccepted = 0, cRefused = 0;
    for (unsigned i = 0; i < cRaces; i++)
    {
        pid_t const pidChild = fork();
        if (pidChild == 0)
        {
            if (fork() == 0)
            {
                char const chVerdict = hostAnswers(pszSocket) ? 'A' : 'R';
                [[maybe_unused]] ssize_t const cb = write(afd[1], &chVerdict, 1);
                _exit(0);
            }
            _exit(0);   // as the grandchild connects
        }
        if (pidChild < 0)
            return 1;
        char chVerdict = 0;
        ssize_t cb;
        while ((cb = read(afd[0], &chVerdict, 1)) < 0 && errno == EINTR)
        {
        }
        if (cb != 1)
            return 1;
        (chVerdict == 'A' ? cAccepted : cRefused)++;
    }
    report(reportPath, "accepted " + std::to_string(cAccepted) + " refused " + std::to_string(cRefused));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && !std::strcmp(argv[1], "race-host"))
        return raceHost(argv[2], unsigned(std::strtoul(argv[3], nullptr, 10)), argv[4]);
    std::fprintf(stderr, "usage: quil-hostile-guest race-host <host socket> <count> <report>\n");
    return 2;
}
