// The scripted fake guest behind the display, keyboard, mouse, integration and ACPI devices.
// It is deterministic: what it does depends only on its script, the events it received and the
// number of ticks it ran. It ticks on emulation thread 0 while the VM runs (period "TickMs"),
// or only when told to (FakeGuestRunTicks) with a period of 0.
#pragma once

#include <vmm/vm.h>

#include <climits>
#include <string>
#include <vector>

struct SSMHANDLE;

/** What the guest does; read from the configuration node "FakeGuest" at creation. */
struct FakeGuestScript
{
    /** 0: no integration software; 1: it reports itself and follows requests; 2: it also
     *  takes absolute pointer positions through the integration device. */
    uint32_t uAdditionsLevel = 0;
    bool fHonourPowerButton = true;          ///< "PowerButton"
    uint32_t cPowerOffDelayTicks = 0;        ///< "PowerOffDelay": ticks from the press to power-off
    bool fMonitorCpuHotplug = true;          ///< "CpuHotplugMonitored" (needs additions)
    uint32_t cCpuReleasePolls = 1;           ///< "CpuReleasePolls": status reads until a CPU is released
    bool fFollowDisplayChange = true;        ///< "FollowDisplayChange" (needs additions)
    std::string hgcmService;                 ///< "HgcmService": connect to it once the additions run
    uint32_t uHgcmFunction = 0;              ///< "HgcmFunction"
    uint32_t cHgcmCalls = 0;                 ///< "HgcmCalls": calls made after connecting, one a tick;
                                             ///< once all are answered it disconnects
    uint32_t cxPointerShape = 0;             ///< "PointerWidth"/"PointerHeight": shape reported (0: none)
    uint32_t cyPointerShape = 0;
    std::string storageDevice;               ///< "StorageDevice", "StorageInstance", "StorageLun"
    uint32_t iStorageInstance = 0;
    uint32_t iStorageLun = 0;
    /** "StorageOps": one per tick, space separated: "r<sector>", "w<sector>", "e" (eject), "l" (lock the tray). */
    std::string storageOps;
    /** "CredentialsJudgement": the answer to credentials it is asked to judge (e.g. 0x400
     *  granted), given on its next tick; 0: it does not react. */
    uint32_t fCredentialsJudgement = 0;
    uint32_t cMsTick = 10;                   ///< "TickMs"; 0: ticks only through FakeGuestRunTicks
    /** "DisplayPath": "none" draws nothing (a guest video driver of a test owns the screen);
     *  anything else draws the test card. */
    std::string displayPath;
    /** "GuestControl": with additions, serve "QuilGuestControlSvc" with built-in tools working
     *  in the host folder "GuestRoot" (the guest's disk) for the user "GuestUser" with
     *  "GuestPassword"; the additions installer exits with "InstallerExitCode". */
    bool fGuestControl = false;
    std::string guestRoot;
    std::string guestUser;
    std::string guestPassword;
    uint32_t uInstallerExitCode = 0;
    /** "GuestPropertySet": "<name>=<value>", written once its additions run (function 3 of the
     *  guest property service, name and value). */
    std::string guestPropertySet;
    /** "TouchRamMb": MiB of guest RAM (from address 0, at most all of it) the guest fills with
     *  data as it boots, before it sets its mode, as a guest's programs would. */
    uint32_t cMbTouchRam = 0;
    /** "OtherScreens": at boot, screens 1 and on of "vga" show the colour of their index (off for
     *  a test that drives those screens itself). */
    bool fOtherScreens = true;
    /** "SeamlessRegion": the visible rectangles it reports when asked for seamless mode,
     *  "x,y,w,h" each, separated by spaces; empty: one strip of the screen's width, 32 rows. */
    std::string seamlessRegion;
    /** "GuruAfter": after this many ticks the guest meditates: the VM stops in guru
     *  meditation (0: never). */
    uint32_t cGuruAfterTicks = 0;
    /** "AdditionsStopAfter": this many ticks after the host switched its seamless reporting on,
     *  the running additions stop (once a process): every facility inactive, no capabilities,
     *  no visible regions and no display changes followed (0: never). */
    uint32_t cAdditionsStopTicks = 0;
    /** "AdditionsReturnAfter": this many ticks after they stopped, the additions run again and
     *  report themselves as at boot (0: they stay stopped). */
    uint32_t cAdditionsReturnTicks = 0;
    /** "RuntimeError": "<kind> <id> <text>", raised once on the tick after its boot through the
     *  monitor's runtime-error path; kind "fatal" (the VM stops with a fatal error), "warning"
     *  (it runs on) or "pause" (the guest's VM is suspended first, as for a full disk). */
    std::string runtimeError;
    /** "VhwaCommands": a file of 2D acceleration entries (fakeguest-vhwa.h) the booted guest
     *  writes into video memory and submits once, on its second tick; a restored guest does
     *  not submit them again, a reset one does. */
    std::string vhwaCommands;
    /** "Kind": "script" (the default) is this scripted guest; "machine" also runs a guest
     *  machine ("MachineProgram", by default "QuilGuestMachine" beside the VM's program) on the
     *  socket "MachineSocket" (by default one in a private folder of its own), whose guest
     *  software reaches the host's services through this VM's integration device, and takes
     *  host verbs on the socket "MachineHostSocket" (in a private folder; none by default, its
     *  guest programs are not given it); the machine
     *  starts the programs "MachineStart" (separated by ';', each its words) as it boots, by
     *  default the guest service "QuilService -f" and the session's tray "QuilTray" beside the
     *  machine's program ("none": none), and loads the driver images "MachineDrivers" (separated
     *  by ';') after its guest driver, by default the shared-folders redirector "QuilSF.so" and
     *  the mouse filter "QuilMouse.so" beside the machine's program ("none": none), with the
     *  shared folders' network provider "QuilMRXNP.so" registered when it is there too; a display
     *  driver image "MachineDisplayDriver" (none by default) draws on the screen of the video
     *  miniport among them. Images named without a folder are those beside the machine. */
    std::string kind;
    std::string machineProgram;
    std::string machineSocket;
    std::string machineHostSocket;
    std::string machineStart;
    std::string machineDrivers;
    std::string machineDisplayDriver;
};

/** A 2D acceleration command the host has not answered yet. */
inline constexpr int FAKEGUEST_VHWA_PENDING = INT32_MIN;
/** "VhwaCommands" entries, each: u32 kind, u32 video memory offset, u32 byte count, the bytes. */
inline constexpr uint32_t FAKEGUEST_VHWA_DATA = 1;      ///< bytes the guest writes (surface contents)
inline constexpr uint32_t FAKEGUEST_VHWA_COMMAND = 2;   ///< a command record, submitted once written

/** One pointer event as a mouse device received it. */
struct FakeGuestMouseRecord
{
    bool fAbsolute = false;                  ///< x, y a position (0..0xffff) instead of dx, dy
    int32_t x = 0, y = 0, dz = 0, dw = 0;
    uint32_t fButtons = 0;
};

/** What the guest shows and did, for tests and diagnostics. */
struct FakeGuestInfo
{
    uint64_t cFrames = 0;
    /** The patch manager switch and the time rate it met on its first tick in this process
     *  (0: it has not booted here). */
    bool fPatchManagerAtBoot = true;
    uint32_t uTimeRateAtBoot = 0;
    uint32_t cx = 0, cy = 0, cBits = 0;      ///< its display mode
    uint64_t uVramHash = 0;                  ///< FNV-1a of the visible picture
    std::string text;                        ///< what it typed from the scancodes
    uint32_t fLeds = 0;
    int32_t xPointer = 0, yPointer = 0;
    bool fAbsolutePointer = false;           ///< it told the integration device it takes positions
    uint32_t fButtons = 0;                   ///< the mouse buttons of the last relative event it took
    uint32_t cMouseEvents = 0;               ///< relative mouse events it was given
    bool fPowerButtonHandled = false;
    uint32_t cMbBalloon = 0;
    uint32_t cSecsStatInterval = 0;
    bool fSeamless = false;
    bool fAdditionsStopped = false;          ///< "AdditionsStopAfter" stopped them and they did not return yet
    bool fVideoAccel = false;
    std::string credentialsUser;             ///< the user name of the last credentials (never the password)
    uint32_t fCredentials = 0;               ///< the flags of the last credentials
    /** What guest control ran: "<program> <argument string>", and "installer <args>". */
    std::vector<std::string> guestControlLog;
    uint32_t uHgcmClientId = 0;
    std::vector<int> hgcmCompletions;        ///< status of each completed request, in order
    std::vector<std::string> storageLog;     ///< "r0 ok 1a2b..." per operation
    /** The input devices as they were handed it, for tests of what the host sent: */
    uint64_t cScancodes = 0;                 ///< scancodes the keyboard received in all
    std::vector<uint8_t> lastScancodes;      ///< the last 64 of them, oldest first
    uint64_t cMouseRecords = 0;              ///< mouse events the devices received in all
    std::vector<FakeGuestMouseRecord> lastMouseRecords;   ///< the last 16 of them, oldest first
    /** The results of the "VhwaCommands" records it submitted, in order (FAKEGUEST_VHWA_PENDING
     *  while unanswered); the status of the file (VERR_FILE_NOT_FOUND, VERR_INVALID_PARAMETER). */
    std::vector<int> vhwaResults;
    int rcVhwaCommands = 0;
    /** The display change requests (video mode hints) the integration device handed it, whether
     *  it followed them or not: how many in all, and the last 16 as "<cx>x<cy>x<bits>@<display>",
     *  oldest first. */
    uint64_t cDisplayRequests = 0;
    std::vector<std::string> lastDisplayRequests;
};

int FakeGuestSetScript(PVM pVM, const FakeGuestScript &script);
int FakeGuestGetScript(PVM pVM, FakeGuestScript *pScript);
/** Runs ticks on an emulation thread; VERR_VM_INVALID_VM_STATE unless the VM runs. */
int FakeGuestRunTicks(PVM pVM, uint32_t cTicks);
int FakeGuestQuery(PVM pVM, FakeGuestInfo *pInfo);
/**
 * The debugger's info "fakeguest" (registered with the guest): its mode, frames, typed text,
 * pointer, LEDs and absolute flag, then the input records, one "key" line with the count and
 * the codes in hex and one "mouse" line per record ("rel dx dy dz dw buttons" or
 * "abs x y dz dw buttons", buttons in hex), after a "mice <count>" line; last the display
 * change requests, a "hints <count>:" line with the last ones ("1024x768x0@0", space-separated).
 */
std::string FakeGuestInfoText(const FakeGuestInfo &info);

/** The guest's saved-state unit "FakeGuest" (instance 0, version FAKEGUEST_SAVED_STATE_VERSION). */
inline constexpr const char *FAKEGUEST_SAVED_STATE_UNIT = "FakeGuest";
inline constexpr uint32_t FAKEGUEST_SAVED_STATE_VERSION = 2;
/** The version before a guest machine's host-guest clients were saved; it still loads. */
inline constexpr uint32_t FAKEGUEST_SAVED_STATE_VERSION_NO_MACHINE_CLIENTS = 1;
int FakeGuestSaveExec(PVM pVM, SSMHANDLE *pSSM);
/** Restores the state and redraws the picture from it. */
int FakeGuestLoadExec(PVM pVM, SSMHANDLE *pSSM, uint32_t uVersion, uint32_t uPass);
