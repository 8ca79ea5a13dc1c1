// The services table a miniport fills, over the simulated kernel: mappings through MmMapIoSpace
// (their sizes kept for the unmap), the port routines, and a synchronisation that just runs the
// routine (these users take no interrupts). For the benchmark and the join's guest image.
#pragma once

#include <quilvideo/QuilVideoServices.h>

#include <nt/hal.h>
#include <nt/mm.h>

#include <map>

namespace simvideo {

class SimVideoServices
{
public:
    SimVideoServices()
        : m_Table{this, mapMemory, unmapMemory, synchronize, readU16, writeU16, readU32, writeU32}
    {
    }
    SimVideoServices(const SimVideoServices &) = delete;
    SimVideoServices &operator=(const SimVideoServices &) = delete;

    const QuilVideoServices *Table() const { return &m_Table; }

private:
    static bool mapMemory(void *pvUser, uint64_t uPhys, uint32_t cb, void **ppv)
    {
        PHYSICAL_ADDRESS pa;
        pa.QuadPart = int64_t(uPhys);
        *ppv = MmMapIoSpace(pa, cb, MmNonCached);
        if (*ppv)
            static_cast<SimVideoServices *>(pvUser)->m_Maps.emplace(*ppv, cb);
        return *ppv != nullptr;
    }
    static void unmapMemory(void *pvUser, void *pv)
    {
        auto &maps = static_cast<SimVideoServices *>(pvUser)->m_Maps;
        auto it = maps.find(pv);
        if (it == maps.end())
            return;
        MmUnmapIoSpace(pv, it->second);
        maps.erase(it);
    }
    static bool synchronize(void *, bool (*pfn)(void *), void *pv) { return pfn(pv); }
    static uint16_t readU16(void *, uint16_t u) { return READ_PORT_USHORT(reinterpret_cast<PUSHORT>(uintptr_t(u))); }
    static void writeU16(void *, uint16_t u, uint16_t v) { WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(uintptr_t(u)), v); }
    static uint32_t readU32(void *, uint16_t u) { return READ_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t(u))); }
    static void writeU32(void *, uint16_t u, uint32_t v) { WRITE_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t(u)), v); }

    QuilVideoServices m_Table;
    std::multimap<void *, uint32_t> m_Maps;
};

} // namespace simvideo
