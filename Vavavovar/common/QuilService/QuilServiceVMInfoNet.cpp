// The IPv4 interfaces as Linux gives them (getifaddrs: the address entries, each with the MAC of
// the link-layer entry of the same name), or the fake list the file QUIL_GUEST_FAKE_IFADDRS
// names, one interface a line: "<name> <flags> <address> <netmask> <broadcast|-> <MAC|->" with
// the flags a comma list of "up", "loopback" and "broadcast" (or "-").
#include <QuilService/QuilServiceVMInfo.h>

#include <rt/err.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

std::string addrText(const sockaddr *pAddr)
{
    char sz[INET_ADDRSTRLEN] = "0.0.0.0";
    if (pAddr && pAddr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(pAddr)->sin_addr, sz, sizeof(sz));
    return sz;
}

int fakeInterfaces(const char *pszFile, std::vector<QuilServiceNetIf> *pIfs)
{
    std::ifstream in(pszFile);
    if (!in)
        return VERR_FILE_NOT_FOUND;
    for (std::string line; std::getline(in, line);)
    {
        std::istringstream words(line);
        QuilServiceNetIf netIf;
        std::string flags, broadcast, mac;
        if (!(words >> netIf.name >> flags >> netIf.address >> netIf.netmask >> broadcast >> mac))
            continue;
        std::string const list = "," + flags + ",";
        netIf.fUp = list.find(",up,") != std::string::npos;
        netIf.fLoopback = list.find(",loopback,") != std::string::npos;
        netIf.broadcast = list.find(",broadcast,") != std::string::npos && broadcast != "-" ? broadcast : "0.0.0.0";
        netIf.mac = mac == "-" ? std::string() : mac;
        pIfs->push_back(std::move(netIf));
    }
    return VINF_SUCCESS;
}

} // namespace

int QuilServiceVMInfoGetInterfaces(std::vector<QuilServiceNetIf> *pIfs, int *piError)
{
    pIfs->clear();
    *piError = 0;
    if (const char *pszFake = std::getenv("QUIL_GUEST_FAKE_IFADDRS"); pszFake && *pszFake)
    {
        int const rc = fakeInterfaces(pszFake, pIfs);
        *piError = RT_FAILURE(rc) ? ENOENT : 0;
        return rc;
    }
    ifaddrs *pList = nullptr;
    if (getifaddrs(&pList) != 0)
    {
        *piError = errno;
        return RTErrConvertFromErrno(static_cast<unsigned>(*piError));
    }
    for (const ifaddrs *pIf = pList; pIf; pIf = pIf->ifa_next)
    {
        if (!pIf->ifa_addr || pIf->ifa_addr->sa_family != AF_INET)
            continue;
        QuilServiceNetIf netIf;
        netIf.name = pIf->ifa_name;
        netIf.fUp = (pIf->ifa_flags & IFF_UP) != 0;
        netIf.fLoopback = (pIf->ifa_flags & IFF_LOOPBACK) != 0;
        netIf.address = addrText(pIf->ifa_addr);
        netIf.netmask = addrText(pIf->ifa_netmask);
        netIf.broadcast = addrText((pIf->ifa_flags & IFF_BROADCAST) ? pIf->ifa_broadaddr : nullptr);
        // The MAC: the link-layer entry of the same interface.
        for (const ifaddrs *p = pList; p; p = p->ifa_next)
            if (p->ifa_addr && p->ifa_addr->sa_family == AF_PACKET && !std::strcmp(p->ifa_name, pIf->ifa_name)
                && reinterpret_cast<const sockaddr_ll *>(p->ifa_addr)->sll_halen == 6)
            {
                char szMac[16];
                const unsigned char *pb = reinterpret_cast<const sockaddr_ll *>(p->ifa_addr)->sll_addr;
                std::snprintf(szMac, sizeof(szMac), "%02X%02X%02X%02X%02X%02X", pb[0], pb[1], pb[2], pb[3], pb[4], pb[5]);
                netIf.mac = szMac;
                break;
            }
        pIfs->push_back(std::move(netIf));
    }
    freeifaddrs(pList);
    return VINF_SUCCESS;
}
