// The guest machine: the simulated kernel with the integration device and the guest driver
// image, the minimal service host behind the device, a socket on which every connection is one
// simulated process of the guest, and the host side's socket, which takes its verbs.
#pragma once

#include <guestdev/machine-protocol.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace guestmachine {

struct MachineConnection;

struct MachineOptions
{
    /** The guest programs' socket: each connection one process of the guest. */
    std::string socketPath;
    /** The host side's socket, for its verbs (empty: none); not given to the guest programs. */
    std::string hostSocketPath;
    std::string guestImage;
    std::vector<std::string> drivers;
    /** A display driver image on the video miniport's screen (empty: none). */
    std::string displayDriver;
    std::vector<std::string> services;
    unsigned uKernelMajor = 6;
    unsigned uKernelMinor = 1;
    /** The kernel gives drivers no physical pages (the guest driver's balloon then asks ring 3). */
    bool fNoKernelPages = false;
    /** The host-guest link to the monitor that runs the machine (-1: the minimal service host
     *  serves the device). Its end stops the machine. */
    int fdLink = -1;
    /** The monitor's video memory (a memory file) the graphics device draws in; -1: its own. */
    int fdVideoMemory = -1;
    /** Guest programs started once the machine listens (as a guest starts its services), each
     *  with the machine's socket in its environment; they end with the machine. */
    std::vector<std::string> startPrograms;
    /** Network providers the guest's installation registered ("<name>=<display name>"): each
     *  in the provider order and named, before the programs start. */
    std::vector<std::string> netProviders;
};

class GuestMachine
{
public:
    GuestMachine();
    ~GuestMachine();
    GuestMachine(const GuestMachine &) = delete;
    GuestMachine &operator=(const GuestMachine &) = delete;

    /** Starts the machine and listens; an error text when it cannot. */
    std::string Start(const MachineOptions &options);
    /** Serves connections until a stop verb, the link's end, or the listening socket's shutdown. */
    void Serve();
    /** The socket it listens on, once started (-1 before). */
    int ListenSocket() const;
    /** One host verb: its text and exit code. */
    std::string HostVerb(const std::vector<std::string> &args, int *piExit);

    struct Impl;

private:
    // The server loop's: a connection's bytes as they come, a few frames at a time, each whole
    // frame's request started on a thread of its own; its refusals; its end.
    void ServeBytes(const std::shared_ptr<MachineConnection> &pConn);
    void StartRequest(const std::shared_ptr<MachineConnection> &pConn, guestdev::machine::Frame &&frame);
    void RefuseLater(MachineConnection &conn, uint32_t uOp, uint32_t idRequest, const char *pszWhy);
    void EndLater(const std::shared_ptr<MachineConnection> &pConn);
    /** One request (a connection of the host side's socket takes host verbs only, one of the
     *  guest programs' socket all but those). */
    void ServeRequest(const std::shared_ptr<MachineConnection> &pConn, guestdev::machine::Frame &frame,
                      guestdev::machine::FrameCharge &charge);
    /** The connection's end is its process's end: its waits are interrupted, its handles closed. */
    void EndConnection(const std::shared_ptr<MachineConnection> &pConn);

    std::unique_ptr<Impl> m_pImpl;
};

/** Checks a socket's folder: ours, a folder, and no access for anyone else. */
bool MachineFolderIsPrivate(const std::string &folder);

} // namespace guestmachine
