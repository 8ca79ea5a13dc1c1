// The machine's desktop: the top-level windows its programs show, each program's published by
// its window system as they change and gone with its connection, so one program (the tray)
// sees the others' windows as a guest's window list shows every program's.
#pragma once

#include <guestdev/machine-protocol.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace guestmachine {

class MachineDesktop
{
public:
    /** A program's windows replace the ones it published last; the generation after. */
    uint32_t Publish(const void *pvOwner, std::vector<guestdev::machine::DesktopWindow> windows);
    /** The program is gone, and its windows with it. */
    void Drop(const void *pvOwner);
    /** The other programs' windows, each with its desktop id, oldest program first. */
    std::vector<guestdev::machine::DesktopWindow> Others(const void *pvOwner, uint32_t *puGeneration) const;
    uint32_t Generation() const;

private:
    struct Program
    {
        uint64_t uOrder = 0;                  ///< when it first published
        std::map<uint64_t, uint64_t> ids;     ///< its window ids → desktop ids
        std::vector<guestdev::machine::DesktopWindow> windows;
    };

    mutable std::mutex m_lock;
    std::map<const void *, Program> m_programs;
    uint64_t m_idLast = 0;
    uint64_t m_uOrderLast = 0;
    uint32_t m_uGeneration = 0;
};

} // namespace guestmachine
