// The guest machine as the fake guest's second kind: a guest machine process whose integration
// device reaches this VM's host-guest connector over a link. Internal to the monitor stand-in.
#pragma once

#include <vmm/pdmvmmdev.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct FakeGuestMachineConfig
{
    std::string program;   ///< "MachineProgram"; empty: "QuilGuestMachine" beside the VM's program
    std::string socket;    ///< "MachineSocket"; empty: one in a private folder made for it
    std::string hostSocket;   ///< "MachineHostSocket": the host verbs' socket; empty: none
    std::string start;     ///< "MachineStart": programs the machine starts, separated by ';'
    std::string drivers;   ///< "MachineDrivers": driver images the machine loads besides the default ones
                           ///< (one with a default's name replaces it), separated by ';'; "none": none
    std::string displayDriver;   ///< "MachineDisplayDriver": the display driver image on its miniport
    /** Host-guest clients of a machine that is gone (the one a restored VM saved): disconnected
     *  as this one starts. */
    std::vector<uint32_t> staleClients;
    /** A machine that ended by itself (the VM did not end it): why, for the VM to report. */
    std::function<void(const std::string &)> onGone;
};

class FakeGuestMachineImpl;
struct VgaDevice;

class FakeGuestMachine
{
public:
    /** Starts the machine; one that cannot start leaves a release-log line and serves nothing.
     *  Its host-guest requests go to pConn, its reports to pDevConn; its graphics device draws
     *  in pVga's video memory (none without). */
    FakeGuestMachine(PDMIHGCMCONNECTOR *pConn, PDMIVMMDEVCONNECTOR *pDevConn, VgaDevice *pVga,
                     FakeGuestMachineConfig config);
    /** Ends the link; the machine and the programs it started end with it. */
    ~FakeGuestMachine();
    FakeGuestMachine(const FakeGuestMachine &) = delete;
    FakeGuestMachine &operator=(const FakeGuestMachine &) = delete;

    /** What the host sets, handed to the machine's device with the event its guest waits for. */
    void setBalloon(uint32_t cMbWanted, uint32_t cMbGuest);
    void setStatisticsInterval(uint32_t cSecs);
    void setPointer(uint32_t fHostFeatures, int32_t x, int32_t y);
    /** The integration device's requests to the guest's integration software, to the
     *  machine's device with the events its guest waits for. */
    void displayChange(uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t iDisplay);
    void seamless(bool fEnabled);
    void remoteSession(bool fActive, uint32_t uExperienceLevel);
    /** Logon credentials for the guest: they cross the link, and no copy stays here. */
    void credentials(const char *pszUser, const char *pszPassword, const char *pszDomain, uint32_t fFlags);
    /** What the VM's keyboard and PS/2 mouse send, to the machine's PS/2 controller. */
    void keyboard(uint8_t bCode);
    void mouse(int32_t dx, int32_t dy, int32_t dz, uint32_t fButtons);
    /** A suspended VM's machine stops with its programs; a resumed one runs on. */
    void freeze(bool fFrozen);
    /** The VM powers off or resets: the machine's guest programs end while the host still
     *  serves them; returns once they have, or after a bound for a machine that does not say so. */
    void endPrograms();
    /** True once the machine's video driver set a mode: the screen is the machine's. */
    bool drawsScreen() const;
    /** The host-guest clients the machine has connected. */
    std::vector<uint32_t> clients() const;

private:
    std::unique_ptr<FakeGuestMachineImpl> m_pImpl;
};

/** A report of the machine's device the integration device's driver takes beyond what the
 *  guest is and does (the visible region of seamless mode; a malformed one is dropped). True:
 *  the link goes on. */
bool fakeGuestMachineReport(PDMIVMMDEVCONNECTOR *pDevConn, uint32_t uType, const uint8_t *pbReq, size_t cbReq);

/** A completion of the HGCM driver; true when it belonged to a guest machine's request. */
bool fakeGuestMachineCompleted(int32_t rc, PPDMHGCMCOMMAND pCmd);
