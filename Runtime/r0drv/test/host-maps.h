// What the host says about the mapping that holds an address: its permission column in
// /proc/self/maps ("r--p", "rw-s" and so on), empty when no mapping holds it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

inline std::string HostPerms(const void *pv)
{
    std::ifstream maps("/proc/self/maps");
    std::string sLine;
    uintptr_t const u = reinterpret_cast<uintptr_t>(pv);
    while (std::getline(maps, sLine))
    {
        uintptr_t uStart = 0, uEnd = 0;
        char szPerms[8] = {};
        if (sscanf(sLine.c_str(), "%lx-%lx %7s", &uStart, &uEnd, szPerms) == 3 && u >= uStart && u < uEnd)
            return szPerms;
    }
    return "";
}
