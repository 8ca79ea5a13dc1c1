// QuilGuestMachine: "serve" runs the guest machine on a socket; "host" sends one host verb to
// a running machine and prints its answer.
//
//   QuilGuestMachine serve --socket <path> [--driver <image>]... [--service <name>]...
//                          [--kernel-version <major>.<minor>] [--kernel-pages yes|no]
//                          [--host-link <fd>] [--start <program>]...
//   QuilGuestMachine host --socket <path> <verb> [<argument>...]
#include "machine-server.h"

#include <guestdev/machine-protocol.h>

#include <rt/initterm.h>
#include <rt/mem.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int machineUsage()
{
    std::fprintf(stderr,
                 "Usage: QuilGuestMachine serve --socket <path> [--driver <image>]... [--service <name>]...\n"
                 "                              [--kernel-version <major>.<minor>] [--kernel-pages yes|no]\n"
                 "                              [--host-link <fd>] [--start <program>]...\n"
                 "       QuilGuestMachine host --socket <path> <verb> [<argument>...]\n");
    return 2;
}

int machineServe(int argc, char **argv)
{
    guestmachine::MachineOptions options;
    options.guestImage = QUIL_GUEST_MACHINE_IMAGE;
    bool fServices = false;
    for (int i = 0; i < argc; i++)
    {
        std::string const opt = argv[i];
        if (i + 1 >= argc)
            return machineUsage();
        std::string const value = argv[++i];
        if (opt == "--socket")
            options.socketPath = value;
        else if (opt == "--driver")
            options.drivers.push_back(value);
        else if (opt == "--service")
        {
            options.services.push_back(value);
            fServices = true;
        }
        else if (opt == "--kernel-version")
        {
            if (std::sscanf(value.c_str(), "%u.%u", &options.uKernelMajor, &options.uKernelMinor) != 2)
                return machineUsage();
        }
        else if (opt == "--kernel-pages" && (value == "yes" || value == "no"))
            options.fNoKernelPages = value == "no";
        else if (opt == "--host-link")
        {
            // A stream socket the monitor left open for us; kept from the programs we start.
            char *pszEnd = nullptr;
            long const fd = std::strtol(value.c_str(), &pszEnd, 10);
            if (*pszEnd || fd < 3 || fd > 1023 || fcntl(int(fd), F_SETFD, FD_CLOEXEC) != 0)
                return machineUsage();
            options.fdLink = int(fd);
        }
        else if (opt == "--start")
            options.startPrograms.push_back(value);
        else
            return machineUsage();
    }
    if (options.socketPath.empty())
        return machineUsage();
    if (!fServices)
        options.services = {"QuilGuestPropSvc", "QuilSharedFolders"};   // what the build has

    // The machine is the guest: its own registry and device are the ones it serves.
    unsetenv(guestdev::machine::kszMachineEnv);
    guestmachine::GuestMachine machine;
    std::string const error = machine.Start(options);
    if (!error.empty())
    {
        std::fprintf(stderr, "QuilGuestMachine: %s\n", error.c_str());
        return 1;
    }
    machine.Serve();
    return 0;
}

int machineHost(int argc, char **argv)
{
    namespace gm = guestdev::machine;
    if (argc < 3 || std::strcmp(argv[0], "--socket") != 0)
        return machineUsage();
    std::vector<std::string> args(argv + 2, argv + argc);
    if (args[0] == "credentials")
    {
        // User, password and domain, one a line, from standard input.
        if (args.size() != 1)
            return machineUsage();
        for (int i = 0; i < 3; i++)
        {
            std::string line;
            std::getline(std::cin, line);
            args.push_back(line);
        }
    }
    else if (args[0] == "gc-exec")
    {
        // The user name and the password, one a line, from standard input.
        for (int i = 0; i < 2; i++)
        {
            std::string line;
            std::getline(std::cin, line);
            args.push_back(line);
        }
    }
    else if (args[0] == "gc-input")
        args.emplace_back(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    std::vector<uint8_t> payload;
    for (const std::string &arg : args)
        payload.insert(payload.end(), arg.c_str(), arg.c_str() + arg.size() + 1);
    // What was read may hold a password: none of it stays once it is in the payload.
    for (std::string &arg : args)
        RTMemWipeThoroughly(arg.data(), arg.size(), 3);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof(addr.sun_path))
        return machineUsage();
    std::strcpy(addr.sun_path, argv[1]);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
    {
        std::fprintf(stderr, "QuilGuestMachine: no machine on %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> frame = gm::BuildFrame(gm::kOpHost, 1, payload);
    RTMemWipeThoroughly(payload.data(), payload.size(), 3);
    gm::Frame reply;
    uint32_t iExit = 1;
    std::vector<uint8_t> text;
    bool const fSent = gm::SendAll(fd, frame.data(), frame.size());
    RTMemWipeThoroughly(frame.data(), frame.size(), 3);
    bool const fOk = fSent && gm::ReceiveFrame(fd, &reply);
    close(fd);
    gm::Reader r(reply.payload.data(), reply.payload.size());
    if (!fOk || !r.U32(&iExit) || !r.Blob(&text))
    {
        std::fprintf(stderr, "QuilGuestMachine: the machine did not answer\n");
        return 1;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return static_cast<int>(iExit);
}

} // namespace

int main(int argc, char **argv)
{
    RTR3Init();
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2)
        return machineUsage();
    if (!std::strcmp(argv[1], "serve"))
        return machineServe(argc - 2, argv + 2);
    if (!std::strcmp(argv[1], "host"))
        return machineHost(argc - 2, argv + 2);
    return machineUsage();
}
