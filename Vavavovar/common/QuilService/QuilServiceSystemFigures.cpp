// The guest's processor times and memory figures as Linux gives them in "/proc".
#include <QuilService/QuilServiceStats.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <unistd.h>

namespace {

std::string figuresProcRoot()
{
    const char *pszFake = std::getenv("QUIL_GUEST_FAKE_PROC");
    return pszFake && *pszFake ? pszFake : "/proc";
}

bool readCpuTimes(const std::string &root, QuilServiceSystemFigures *pFigures)
{
    std::ifstream file(root + "/stat");
    long const cHz = sysconf(_SC_CLK_TCK);
    uint64_t const cUnitsPerTick = 10000000 / static_cast<uint64_t>(cHz > 0 ? cHz : 100);
    std::string line;
    while (std::getline(file, line))
    {
        // "cpuN user nice system idle iowait irq softirq steal ..." in clock ticks.
        if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        std::istringstream in(line.substr(line.find(' ')));
        uint64_t au[7] = {};
        for (uint64_t &u : au)
            in >> u;
        uint64_t const uIdle = au[3] + au[4];
        pFigures->aCpus.push_back({uIdle * cUnitsPerTick, (au[2] + au[5] + au[6] + uIdle) * cUnitsPerTick,
                                   (au[0] + au[1]) * cUnitsPerTick});
    }
    return !pFigures->aCpus.empty();
}

bool readMemInfo(const std::string &root, QuilServiceSystemFigures *pFigures)
{
    std::ifstream file(root + "/meminfo");
    std::string key;
    uint64_t cKiB = 0;
    std::string unit;
    bool fTotal = false, fAvail = false;
    uint64_t cbSwap = 0, cbSlabR = 0, cbSlabU = 0, cbStack = 0, cbTables = 0;
    std::string line;
    while (std::getline(file, line))
    {
        std::istringstream in(line);
        if (!(in >> key >> cKiB))
            continue;
        uint64_t const cb = cKiB * 1024;
        if (key == "MemTotal:")
            pFigures->cbPhysTotal = cb, fTotal = true;
        else if (key == "MemAvailable:")
            pFigures->cbPhysAvail = cb, fAvail = true;
        else if (key == "SwapTotal:")
            cbSwap = cb;
        else if (key == "Committed_AS:")
            pFigures->cbCommitted = cb;
        else if (key == "SReclaimable:")
            cbSlabR = cb;
        else if (key == "SUnreclaim:")
            cbSlabU = cb;
        else if (key == "KernelStack:")
            cbStack = cb;
        else if (key == "PageTables:")
            cbTables = cb;
        else if (key == "Cached:")
            pFigures->cbSystemCache = cb;
    }
    pFigures->cbPageFileTotal = pFigures->cbPhysTotal + cbSwap;
    // Reclaimable slab can be given back (paged); the rest of the kernel's memory cannot.
    pFigures->cbKernelPaged = cbSlabR;
    pFigures->cbKernelNonPaged = cbSlabU + cbStack + cbTables;
    return fTotal && fAvail;
}

void readPerformance(const std::string &root, QuilServiceSystemFigures *pFigures)
{
    // "loadavg": "0.00 0.01 0.05 running/threads last-pid"; "file-nr": handles allocated first.
    std::ifstream loadavg(root + "/loadavg");
    std::string a, b, c, tasks;
    std::ifstream fileNr(root + "/sys/fs/file-nr");
    if (!(loadavg >> a >> b >> c >> tasks) || tasks.find('/') == std::string::npos || !(fileNr >> pFigures->cHandles))
        return;
    pFigures->cThreads = static_cast<uint32_t>(std::strtoul(tasks.c_str() + tasks.find('/') + 1, nullptr, 10));
    if (DIR *pDir = opendir(root.c_str()))
    {
        while (dirent *pEntry = readdir(pDir))
            if (std::isdigit(static_cast<unsigned char>(pEntry->d_name[0])))
                pFigures->cProcesses++;
        closedir(pDir);
    }
    pFigures->fPerf = true;
}

} // namespace

bool QuilServiceReadSystemFigures(QuilServiceSystemFigures *pFigures)
{
    std::string const root = figuresProcRoot();
    long const cbPage = sysconf(_SC_PAGESIZE);
    pFigures->cbPage = cbPage > 0 ? static_cast<uint32_t>(cbPage) : 4096;
    if (!readCpuTimes(root, pFigures) || !readMemInfo(root, pFigures))
        return false;
    readPerformance(root, pFigures);
    return true;
}
