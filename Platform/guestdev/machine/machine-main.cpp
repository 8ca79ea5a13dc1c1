// QuilGuestMachine: "serve" runs the guest machine on a socket; "host" sends one host verb to
// a running machine's host socket and prints its answer.
//
//   QuilGuestMachine serve --socket <path> [--host-socket <path>]
//                          [--driver <image>]... [--display-driver <image>]
//                          [--service <name>]...
//                          [--kernel-version <major>.<minor>] [--kernel-pages yes|no]
//                          [--host-link <fd>] [--video-memory <fd>] [--start <program>]...
//                          [--net-provider <name>=<display name>]...
//   QuilGuestMachine host --socket <host socket> <verb> [<argument>...]
//   QuilGuestMachine guest-read <path>
//   QuilGuestMachine guest-write <path>
//   QuilGuestMachine guest-drives
//   QuilGuestMachine guest-reg-set <key> <value> <text>
//
// Guest programs reach the machine on --socket (its path in their QUIL_GUEST_MACHINE); host
// verbs come only over --host-socket, a socket the host side names and the guest programs are
// not given (without it the machine takes none), and the guest programs' socket refuses them.
// host waits at most kcSecsHostAnswer for the machine's answer (a paused VM's machine answers
// nothing until the VM runs on).
//
// Linux notes:
// - SIGTERM and SIGHUP stop a serving machine as its link's end does (a monitor's VM process
//   gives it SIGTERM as its parent-death signal): its programs are stopped and its socket goes.
//   A machine that has not stopped some seconds later ends on SIGALRM.
//
// guest-read is a guest program of the machine that QUIL_GUEST_MACHINE names: it reads the file
// through the machine's I/O manager as its own process and prints it (a folder is an error);
// guest-write makes (or replaces) the file with what it reads from its input. Paths are UTF-8,
// the kernel's names UTF-16. A path with a drive
// ("X:\...") is looked up below the drive's link, one with two leading backslashes on the
// network, any other as the kernel's name. guest-drives prints the machine's drive letters that
// lead somewhere, "X: <target>" a line; guest-reg-set sets a text value of the machine's
// registry below HKEY_LOCAL_MACHINE, as a guest's installation leaves its settings.
#include "machine-registry.h"
#include "machine-server.h"

#include <guestdev/guest-port.h>
#include <guestdev/machine-protocol.h>

#include <rt/initterm.h>
#include <rt/mem.h>
#include <rt/string.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

/** How long a host verb waits for the machine's answer. */
constexpr int kcSecsHostAnswer = 30;
/** How long a machine asked to stop by a signal has before the next signal (SIGALRM) ends it. */
constexpr unsigned kcSecsStopBySignal = 10;

/** The socket the serving machine listens on, for the stop signals' handler, and whether one
 *  came (also while the machine started). */
std::atomic<int> g_fdMachineListen{-1};
std::atomic<bool> g_fMachineStopAsked{false};

/** SIGTERM or SIGHUP (the parent-death signal a monitor asks for, or a lost session): the
 *  machine stops as at its link's end, with its programs; one that cannot is ended. */
extern "C" void machineStopSignal(int)
{
    g_fMachineStopAsked = true;
    if (int const fd = g_fdMachineListen.load(); fd >= 0)
        shutdown(fd, SHUT_RDWR);   // its accept loop ends, and the machine with it
    alarm(kcSecsStopBySignal);
}

int machineUsage()
{
    std::fprintf(stderr,
                 "Usage: QuilGuestMachine serve --socket <path> [--host-socket <path>]\n"
                 "                              [--driver <image>]... [--display-driver <image>]\n"
                 "                              [--service <name>]...\n"
                 "                              [--kernel-version <major>.<minor>] [--kernel-pages yes|no]\n"
                 "                              [--host-link <fd>] [--video-memory <fd>] [--start <program>]...\n"
                 "                              [--net-provider <name>=<display name>]...\n"
                 "       QuilGuestMachine host --socket <host socket> <verb> [<argument>...]\n"
                 "       QuilGuestMachine guest-read <path>\n"
                 "       QuilGuestMachine guest-write <path>\n"
                 "       QuilGuestMachine guest-drives\n"
                 "       QuilGuestMachine guest-reg-set <key> <value> <text>\n");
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
        else if (opt == "--host-socket")
            options.hostSocketPath = value;
        else if (opt == "--driver")
            options.drivers.push_back(value);
        else if (opt == "--display-driver")
            options.displayDriver = value;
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
        else if (opt == "--host-link" || opt == "--video-memory")
        {
            // A stream socket (the link) or a memory file (the video memory) the monitor left
            // open for us; kept from the programs we start.
            char *pszEnd = nullptr;
            long const fd = std::strtol(value.c_str(), &pszEnd, 10);
            if (*pszEnd || fd < 3 || fd > 1023 || fcntl(int(fd), F_SETFD, FD_CLOEXEC) != 0)
                return machineUsage();
            (opt == "--host-link" ? options.fdLink : options.fdVideoMemory) = int(fd);
        }
        else if (opt == "--start")
            options.startPrograms.push_back(value);
        else if (opt == "--net-provider")
            options.netProviders.push_back(value);
        else
            return machineUsage();
    }
    if (options.socketPath.empty())
        return machineUsage();
    // Host-guest calls move buffers of up to some MiB through each request's thread: freed, they
    // stay with the process for the next call instead of going back to the system (and coming
    // again, page by page).
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    if (!fServices)
        options.services = {"QuilGuestPropSvc", "QuilSharedFolders"};   // what the build has

    // The machine is the guest: its own registry and device are the ones it serves.
    unsetenv(guestdev::machine::kszMachineEnv);
    struct sigaction sa{};
    sa.sa_handler = machineStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    guestmachine::GuestMachine machine;
    std::string const error = machine.Start(options);
    if (!error.empty())
    {
        std::fprintf(stderr, "QuilGuestMachine: %s\n", error.c_str());
        return 1;
    }
    g_fdMachineListen = machine.ListenSocket();
    if (!g_fMachineStopAsked)   // (a signal from now on shuts the socket down itself)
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
    timeval const tvAnswer{kcSecsHostAnswer, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tvAnswer, sizeof(tvAnswer));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tvAnswer, sizeof(tvAnswer));
    std::vector<uint8_t> frame = gm::BuildFrame(gm::kOpHost, 1, payload);
    RTMemWipeThoroughly(payload.data(), payload.size(), 3);
    gm::Frame reply;
    uint32_t iExit = 1;
    std::vector<uint8_t> text;
    bool const fSent = gm::SendAll(fd, frame.data(), frame.size());
    RTMemWipeThoroughly(frame.data(), frame.size(), 3);
    bool const fOk = fSent && gm::ReceiveFrame(fd, &reply);
    bool const fTimedOut = !fOk && (errno == EAGAIN || errno == EWOULDBLOCK);
    close(fd);
    gm::Reader r(reply.payload.data(), reply.payload.size());
    if (!fOk || !r.U32(&iExit) || !r.Blob(&text))
    {
        if (fTimedOut)
            std::fprintf(stderr, "QuilGuestMachine: the machine did not answer within %d seconds\n", kcSecsHostAnswer);
        else
            std::fprintf(stderr, "QuilGuestMachine: the machine did not answer\n");
        return 1;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return static_cast<int>(iExit);
}

/** A guest program's path (UTF-8) as the kernel's name, in the machine's UTF-16 bytes; false
 *  when it is not UTF-8. */
bool machineGuestPath(const std::string &path, std::vector<uint8_t> *pab)
{
    std::string kernel = path;
    if (path.size() >= 2 && path[1] == ':')
        kernel = "\\??\\" + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) + path.substr(1);
    else if (path.compare(0, 2, "\\\\") == 0)
        kernel = "\\??\\UNC" + path.substr(1);
    PRTUTF16 pwsz = nullptr;
    if (RT_FAILURE(RTStrToUtf16(kernel.c_str(), &pwsz)))
        return false;
    pab->clear();
    for (PCRTUTF16 pwc = pwsz; *pwc; pwc++)
    {
        pab->push_back(static_cast<uint8_t>(*pwc));
        pab->push_back(static_cast<uint8_t>(*pwc >> 8));
    }
    RTUtf16Free(pwsz);
    return true;
}

/** One file request of a guest program; its error (0: done) and, for a read, the bytes. */
int machineGuestFile(uint32_t uOp, const std::string &path, const std::vector<uint8_t> *pWrite)
{
    namespace gm = guestdev::machine;
    gm::Writer w;
    std::vector<uint8_t> ab;
    if (!machineGuestPath(path, &ab))
    {
        std::fprintf(stderr, "QuilGuestMachine: %s is not a UTF-8 path\n", path.c_str());
        return 1;
    }
    w.Blob(ab.data(), static_cast<uint32_t>(ab.size()));
    if (pWrite)
        w.Blob(pWrite->data(), static_cast<uint32_t>(pWrite->size()));
    std::vector<uint8_t> reply;
    if (!guestdev::PortMachineTransact(uOp, w.Data(), &reply))
    {
        std::fprintf(stderr, "QuilGuestMachine: no machine (%s)\n", gm::kszMachineEnv);
        return 1;
    }
    gm::Reader r(reply.data(), reply.size());
    uint32_t uError = 0;
    std::vector<uint8_t> data;
    if (!r.U32(&uError) || (!pWrite && !r.Blob(&data)))
        return 1;
    if (uError)
    {
        std::fprintf(stderr, "QuilGuestMachine: cannot %s %s: error %u\n", pWrite ? "write" : "read", path.c_str(),
                     uError);
        return 1;
    }
    std::fwrite(data.data(), 1, data.size(), stdout);
    return 0;
}

int machineGuestWrite(const std::string &path)
{
    std::vector<uint8_t> data;
    char ab[65536];
    for (size_t cb; (cb = std::fread(ab, 1, sizeof(ab), stdin)) > 0;)
    {
        data.insert(data.end(), ab, ab + cb);
        if (data.size() > guestdev::machine::kMaxReadFile)
        {
            std::fprintf(stderr, "QuilGuestMachine: %s: more than the machine takes at once\n", path.c_str());
            return 1;
        }
    }
    return machineGuestFile(guestdev::machine::kOpWriteFile, path, &data);
}

int machineGuestDrives()
{
    namespace gm = guestdev::machine;
    for (char chLetter = 'A'; chLetter <= 'Z'; chLetter++)
    {
        gm::Writer w;
        w.U32(gm::kDosQuery);
        uint8_t const abName[4] = {static_cast<uint8_t>(chLetter), 0, ':', 0};
        w.Blob(abName, sizeof(abName));
        w.Blob(nullptr, 0);
        std::vector<uint8_t> reply;
        if (!guestdev::PortMachineTransact(gm::kOpDosDevice, w.Data(), &reply))
        {
            std::fprintf(stderr, "QuilGuestMachine: no machine (%s)\n", gm::kszMachineEnv);
            return 1;
        }
        gm::Reader r(reply.data(), reply.size());
        uint32_t uError = 0;
        std::vector<uint8_t> abTarget;
        if (!r.U32(&uError) || !r.Blob(&abTarget))
            return 1;
        if (uError)
            continue;   // no link
        std::vector<RTUTF16> wsz;
        for (size_t i = 0; i + 1 < abTarget.size(); i += 2)
            wsz.push_back(static_cast<RTUTF16>(abTarget[i] | abTarget[i + 1] << 8));
        wsz.push_back(0);
        char *pszTarget = nullptr;
        if (RT_FAILURE(RTUtf16ToUtf8(wsz.data(), &pszTarget)))
            continue;
        std::printf("%c: %s\n", chLetter, pszTarget);
        RTStrFree(pszTarget);
    }
    return 0;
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
    if (!std::strcmp(argv[1], "guest-read") && argc == 3)
        return machineGuestFile(guestdev::machine::kOpReadFile, argv[2], nullptr);
    if (!std::strcmp(argv[1], "guest-write") && argc == 3)
        return machineGuestWrite(argv[2]);
    if (!std::strcmp(argv[1], "guest-drives") && argc == 2)
        return machineGuestDrives();
    if (!std::strcmp(argv[1], "guest-reg-set") && argc == 5)
        return guestmachine::MachineGuestRegSet(argv[2], argv[3], argv[4]);
    return machineUsage();
}
