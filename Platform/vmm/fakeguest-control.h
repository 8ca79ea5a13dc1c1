// The fake guest's guest-control service: a thread that connects to "QuilGuestControlSvc",
// waits for the host's messages and runs built-in tools on a host folder standing for the
// guest's disk. Internal to the monitor stand-in.
#pragma once

#include <vmm/pdmvmmdev.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/** What the guest's control service needs from the script. */
struct FakeGuestControlConfig
{
    std::string root;                   ///< "GuestRoot": the folder that is the guest's disk
    std::string user;                   ///< "GuestUser"
    std::string password;               ///< "GuestPassword" (compared, never logged)
    uint32_t uInstallerExitCode = 0;    ///< "InstallerExitCode"
};

class FakeGuestControlImpl;

class FakeGuestControl
{
public:
    FakeGuestControl(PDMIHGCMCONNECTOR *pConn, FakeGuestControlConfig config);
    ~FakeGuestControl();
    FakeGuestControl(const FakeGuestControl &) = delete;
    FakeGuestControl &operator=(const FakeGuestControl &) = delete;

    /** "quil_cat --output=x" per start, "installer <args>" per installer run. */
    std::vector<std::string> log();

private:
    std::unique_ptr<FakeGuestControlImpl> m_pImpl;
};

/** A completion of the HGCM driver; true when it belonged to a guest-control request. */
bool fakeGuestControlCompleted(int32_t rc, PPDMHGCMCOMMAND pCmd);
