// A network configuration of the tests' own: a table of links kept in a file, which the test,
// the listing in the test process and the helper process all read, and a journal of the changes
// the helper made. Table lines: "default <index>" and
// "link <name> <index> <flags> <mac hex or -> <IPv4/prefix,...|-> <IPv6/prefix,...|->", flags
// of "L" (loopback), "U" (up), "O" (operational state up) or "-".
#pragma once

#include <server/netif/netcfg.h>

#include <string>
#include <vector>

namespace netiftest {

class RecordingBackend final : public netif::NetCfgBackend
{
public:
    explicit RecordingBackend(std::string strTable) : m_strTable(std::move(strTable)) {}

    int readLinks(netif::LinkTable &rTable) override;
    int createTap(const std::string &strName, uid_t uidOwner, const std::string &strAlias) override;
    int deleteLink(const std::string &strName) override;
    int setIpv4(const std::string &strName, uint32_t u32Address, unsigned cPrefix) override;

    /** Writes the table file from lines. */
    static void writeTable(const std::string &strTable, const std::vector<std::string> &lines);
    /** The journal beside the table: one line per change, "create <name> uid=<uid> alias=<alias>" ... */
    static std::vector<std::string> journal(const std::string &strTable);

private:
    void writeLinks(const netif::LinkTable &rTable);
    void note(const std::string &strLine);

    std::string const m_strTable;
};

} // namespace netiftest
