// The recording network configuration of the tests (see netif-recording-backend.h).
#include "netif-recording-backend.h"

#include <rt/err.h>

#include <arpa/inet.h>

#include <fstream>
#include <sstream>

namespace netiftest {

namespace {

// Writes two lowercase digits per byte, high half first, so the bytes 0x0a 0x27 become "0a27". No
// bytes at all give "-", which keeps the field visible to readLinks().
std::string recordingHex(const std::vector<uint8_t> &ab)
{
    static const char s_szDigits[] = "0123456789abcdef";
    std::string str;
    for (uint8_t b : ab)
    {
        str += s_szDigits[b >> 4];
        str += s_szDigits[b & 15];
    }
    return str.empty() ? "-" : str;
}

std::vector<std::string> recordingSplit(const std::string &str)
{
    std::vector<std::string> parts;
    if (str == "-")
        return parts;
    std::istringstream in(str);
    std::string strPart;
    while (std::getline(in, strPart, ','))
        parts.push_back(strPart);
    return parts;
}

} // namespace

int RecordingBackend::readLinks(netif::LinkTable &rTable)
{
    std::ifstream in(m_strTable);
    if (!in)
        return VERR_FILE_NOT_FOUND;
    // Cleared only once the file is open: links from an earlier read do not linger, and a failed
    // open leaves the caller's table as it was.
    rTable = netif::LinkTable();
    std::string strLine;
    while (std::getline(in, strLine))
    {
        std::istringstream fields(strLine);
        std::string strKind;
        fields >> strKind;
        if (strKind == "default")
            fields >> rTable.iDefaultIndex;
        // A "default" line ends here too, as does a blank line or one of another kind.
        if (strKind != "link")
            continue;
        netif::LinkRecord rec;
        std::string strFlags, strMac, strV4, strV6;
        fields >> rec.strName >> rec.iIndex >> strFlags >> strMac >> strV4 >> strV6;
        rec.fLoopback = strFlags.find('L') != std::string::npos;
        rec.fAdminUp = strFlags.find('U') != std::string::npos;
        rec.fOperUp = strFlags.find('O') != std::string::npos;
        // Takes two digits per step, so "0a27" yields 0x0a and 0x27; a single digit left at the
        // end is ignored, and "-" adds no bytes.
        for (size_t i = 0; strMac != "-" && i + 1 < strMac.size(); i += 2)
            rec.abHwAddress.push_back(static_cast<uint8_t>(std::stoul(strMac.substr(i, 2), nullptr, 16)));
        for (const std::string &strAddr : recordingSplit(strV4))
        {
            netif::LinkAddress4 addr;
            size_t const offSlash = strAddr.find('/');
            // inet_pton() stores the address in network byte order, which is also what
            // writeLinks() and setIpv4() hand to inet_ntop().
            inet_pton(AF_INET, strAddr.substr(0, offSlash).c_str(), &addr.u32Address);
            addr.cPrefix = static_cast<unsigned>(std::stoul(strAddr.substr(offSlash + 1)));
            rec.addresses4.push_back(addr);
        }
        for (const std::string &strAddr : recordingSplit(strV6))
        {
            netif::LinkAddress6 addr;
            size_t const offSlash = strAddr.find('/');
            inet_pton(AF_INET6, strAddr.substr(0, offSlash).c_str(), addr.abAddress.data());
            addr.cPrefix = static_cast<unsigned>(std::stoul(strAddr.substr(offSlash + 1)));
            rec.addresses6.push_back(addr);
        }
        rTable.links.push_back(std::move(rec));
    }
    return VINF_SUCCESS;
}

// Rewrites the whole table in the form readLinks() parses, with the default route's index on the
// first line.
void RecordingBackend::writeLinks(const netif::LinkTable &rTable)
{
    std::vector<std::string> lines{"default " + std::to_string(rTable.iDefaultIndex)};
    for (const netif::LinkRecord &rLink : rTable.links)
    {
        std::string strFlags = std::string(rLink.fLoopback ? "L" : "") + (rLink.fAdminUp ? "U" : "")
                             + (rLink.fOperUp ? "O" : "");
        std::string strV4, strV6;
        for (const netif::LinkAddress4 &rAddr : rLink.addresses4)
        {
            char sz[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &rAddr.u32Address, sz, sizeof(sz));
            strV4 += (strV4.empty() ? "" : ",") + std::string(sz) + "/" + std::to_string(rAddr.cPrefix);
        }
        for (const netif::LinkAddress6 &rAddr : rLink.addresses6)
        {
            char sz[INET6_ADDRSTRLEN];
            inet_ntop(AF_INET6, rAddr.abAddress.data(), sz, sizeof(sz));
            strV6 += (strV6.empty() ? "" : ",") + std::string(sz) + "/" + std::to_string(rAddr.cPrefix);
        }
        // Empty fields are written as "-" because readLinks() splits at whitespace, where a
        // missing field would shift the later ones. An adapter with index 3 that is up but has no
        // addresses gives "link quilnet0 3 U 0a0027000003 - -".
        lines.push_back("link " + rLink.strName + " " + std::to_string(rLink.iIndex) + " "
                        + (strFlags.empty() ? "-" : strFlags) + " " + recordingHex(rLink.abHwAddress) + " "
                        + (strV4.empty() ? "-" : strV4) + " " + (strV6.empty() ? "-" : strV6));
    }
    writeTable(m_strTable, lines);
}

void RecordingBackend::note(const std::string &strLine)
{
    // The temporary stream appends and is closed at the end of this statement, so the line is in
    // the file before the caller returns and another process can read it.
    std::ofstream(m_strTable + ".journal", std::ios::app) << strLine << '\n';
}

int RecordingBackend::createTap(const std::string &strName, uid_t uidOwner, const std::string &strAlias)
{
    netif::LinkTable table;
    int const vrc = readLinks(table);
    if (RT_FAILURE(vrc))
        return vrc;
    netif::LinkRecord rec;
    rec.strName = strName;
    // The new index is one above the highest in the table: links 1 and 4 give 5, and the gap is
    // not filled.
    for (const netif::LinkRecord &rLink : table.links)
        rec.iIndex = std::max(rec.iIndex, rLink.iIndex);
    ++rec.iIndex;
    rec.fAdminUp = true;
    rec.abHwAddress = {0x0a, 0x00, 0x27, 0x00, 0x00, static_cast<uint8_t>(rec.iIndex)};
    table.links.push_back(rec);
    // The table is replaced before the journal line is added, so whoever sees the line already
    // finds the new link in the table.
    writeLinks(table);
    note("create " + strName + " uid=" + std::to_string(uidOwner) + " alias=" + strAlias);
    return VINF_SUCCESS;
}

int RecordingBackend::deleteLink(const std::string &strName)
{
    netif::LinkTable table;
    int const vrc = readLinks(table);
    if (RT_FAILURE(vrc))
        return vrc;
    // An unknown name removes nothing, yet the deletion is still journalled and reported as
    // success.
    std::erase_if(table.links, [&](const netif::LinkRecord &r) { return r.strName == strName; });
    writeLinks(table);
    note("delete " + strName);
    return VINF_SUCCESS;
}

int RecordingBackend::setIpv4(const std::string &strName, uint32_t u32Address, unsigned cPrefix)
{
    netif::LinkTable table;
    int const vrc = readLinks(table);
    if (RT_FAILURE(vrc))
        return vrc;
    for (netif::LinkRecord &rLink : table.links)
        if (rLink.strName == strName)
        {
            // The new address replaces all IPv4 addresses of the link rather than joining them;
            // address 0 just clears them. IPv6 addresses stay.
            rLink.addresses4.clear();
            if (u32Address)
                rLink.addresses4.push_back({u32Address, cPrefix});
        }
    writeLinks(table);
    char sz[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &u32Address, sz, sizeof(sz));
    note("ipv4 " + strName + " " + sz + "/" + std::to_string(cPrefix));
    return VINF_SUCCESS;
}

void RecordingBackend::writeTable(const std::string &strTable, const std::vector<std::string> &lines)
{
    // The lines go to a neighbouring file that is then renamed over the table, so a process
    // reading at the same time gets either the old table or the new one, not a half-written mix.
    std::string const strTemp = strTable + ".new";
    {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(strTemp, std::ios::trunc);
        for (const std::string &strLine : lines)
            out << strLine << '\n';
    }
    std::rename(strTemp.c_str(), strTable.c_str());
}

// Returns the changes oldest first, and an empty list while no journal exists. writeTable() leaves
// the journal alone, so entries outlast a rewritten table.
std::vector<std::string> RecordingBackend::journal(const std::string &strTable)
{
    std::vector<std::string> lines;
    std::ifstream in(strTable + ".journal");
    std::string strLine;
    while (std::getline(in, strLine))
        lines.push_back(strLine);
    return lines;
}

} // namespace netiftest
