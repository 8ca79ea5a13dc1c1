// A stand-in for the DHCP server program, for the server's tests only: it appends its process
// id and argument vector (tab-separated, one line per start) to the file that
// QUIL_TEST_DHCP_LOG names, then sleeps until it is killed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    const char *pszLog = getenv("QUIL_TEST_DHCP_LOG");
    if (!pszLog)
        return 2;
    std::string strLine = std::to_string(getpid());
    for (int i = 0; i < argc; i++)
        strLine += '\t' + std::string(argv[i]);
    strLine += '\n';
    int const fd = open(pszLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, strLine.data(), strLine.size()) != static_cast<ssize_t>(strLine.size()))
        return 3;
    close(fd);
    for (;;)
        pause();
}
