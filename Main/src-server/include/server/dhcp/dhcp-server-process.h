// DHCPServerProcess: the external DHCP server program of one network, its options and the
// one process it may have running.
#pragma once

#include <glue/utf8str.h>

#include <rt/process.h>

#include <array>
#include <string>
#include <vector>

class DHCPServerProcess
{
public:
    /** The program's options; the ids are the slots of the option table. */
    enum Option
    {
        Name = 1,
        Network = 2,
        TrunkType = 3,
        TrunkName = 4,
        MacAddress = 5,
        IpAddress = 6,
        LeaseDb = 7,
        Verbose = 8,
        Gateway = 9,
        LowerIp = 10,
        UpperIp = 11,
        Netmask = 12,
        Help = 13,
        Version = 14,
        BeginConfig = 15,
    };

    DHCPServerProcess() = default;
    /** Stops the program if it still runs. */
    ~DHCPServerProcess();
    DHCPServerProcess(const DHCPServerProcess &) = delete;
    DHCPServerProcess &operator=(const DHCPServerProcess &) = delete;

    /** Stores the value and turns the option on; ignored while the program runs. */
    void setOption(Option aId, const com::Utf8Str &aValue);
    /** VINF_ALREADY_INITIALIZED while running, else the status of starting the program. */
    int start();
    /** VINF_OBJECT_DESTROYED when nothing runs, else the status of terminating it. */
    int stop();
    /** Forgets a program that has ended. */
    bool isRunning();
    RTPROCESS pid() const noexcept { return m_pid; }

    /** The program beside aServerPath ("QuilNetDHCP" in place of its file name). */
    static std::string programPath(const char *aServerPath);
    /** The argument vector for aProgram from the options that are on, in id order. */
    std::vector<std::string> arguments(const std::string &aProgram) const;

private:
    struct Slot
    {
        com::Utf8Str value;
        bool fEnabled = false;
    };
    std::array<Slot, 16> m_aOptions{};
    RTPROCESS m_pid = NIL_RTPROCESS;
};
