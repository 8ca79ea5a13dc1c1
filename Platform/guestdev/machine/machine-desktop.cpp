// The machine's desktop (see machine-desktop.h).
#include "machine-desktop.h"

#include <algorithm>

namespace guestmachine {

namespace gm = guestdev::machine;

uint32_t MachineDesktop::Publish(const void *pvOwner, std::vector<gm::DesktopWindow> windows)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto [it, fNew] = m_programs.try_emplace(pvOwner);
    Program &program = it->second;
    if (fNew)
        program.uOrder = ++m_uOrderLast;
    // A window keeps its desktop id while its program shows it.
    std::map<uint64_t, uint64_t> ids;
    for (gm::DesktopWindow &window : windows)
    {
        auto const itId = program.ids.find(window.id);
        uint64_t const id = itId != program.ids.end() ? itId->second : ++m_idLast;
        ids[window.id] = id;
        window.id = id;
    }
    program.ids = std::move(ids);
    program.windows = std::move(windows);
    return ++m_uGeneration;
}

void MachineDesktop::Drop(const void *pvOwner)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_programs.erase(pvOwner))
        ++m_uGeneration;
}

std::vector<gm::DesktopWindow> MachineDesktop::Others(const void *pvOwner, uint32_t *puGeneration) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<const Program *> programs;
    for (auto const &[pv, program] : m_programs)
        if (pv != pvOwner)
            programs.push_back(&program);
    std::sort(programs.begin(), programs.end(), [](const Program *a, const Program *b) { return a->uOrder < b->uOrder; });
    std::vector<gm::DesktopWindow> windows;
    for (const Program *pProgram : programs)
        windows.insert(windows.end(), pProgram->windows.begin(), pProgram->windows.end());
    *puGeneration = m_uGeneration;
    return windows;
}

uint32_t MachineDesktop::Generation() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_uGeneration;
}

} // namespace guestmachine
