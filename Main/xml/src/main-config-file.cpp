// The global settings file: reading and writing "Global" and its registries.
#include <settings/main-config-file.h>

#include <algorithm>

namespace settings {

namespace {

DHCPServer defaultDHCPServer()
{
    DHCPServer Srv;
    Srv.networkName = "HostInterfaceNetworking-Quillstone Host-Only Ethernet Adapter";
    Srv.ipAddress = "192.168.56.100";
    Srv.networkMask = "255.255.255.0";
    Srv.lowerIP = "192.168.56.101";
    Srv.upperIP = "192.168.56.254";
    Srv.enabled = true;
    return Srv;
}

} // namespace

MainConfigFile::MainConfigFile(const com::Utf8Str *pstrFilename) : ConfigFileBase(pstrFilename)
{
    if (m.pRootElement)
    {
        xml::NodesLoop Globals(*m.pRootElement, "Global");
        while (const xml::ElementNode *pGlobal = Globals.forAllNodes())
        {
            xml::NodesLoop Loop(*pGlobal);
            while (const xml::ElementNode *pChild = Loop.forAllNodes())
            {
                if (pChild->nameEquals("SystemProperties"))
                    readSystemProperties(*pChild);
                else if (pChild->nameEquals("ExtraData"))
                    loadExtraData(*pChild, extraData);
                else if (pChild->nameEquals("MachineRegistry"))
                    readMachineRegistry(*pChild);
                else if (pChild->nameEquals("MediaRegistry")
                         || (m.enmVersion < SettingsVersion_v1_4 && pChild->nameEquals("DiskRegistry")))
                    loadMediaRegistry(*pChild, mediaRegistry);
                else if (pChild->nameEquals("NetserviceRegistry"))
                    readDHCPServers(*pChild);
                else if (pChild->nameEquals("USBDeviceFilters"))
                    loadUsbFilters(*pChild, hostUsbFilters);
            }
        }
        freeDocument();
    }

    if (dhcpServers.empty() && (!pstrFilename || m.enmVersion < SettingsVersion_v1_7))
        dhcpServers.push_back(defaultDHCPServer());
}

void MainConfigFile::readSystemProperties(const xml::ElementNode &rElement)
{
    SystemProperties &rProps = systemProperties;
    rElement.getAttributeValuePath("defaultMachineFolder", rProps.defaultMachineFolder);
    rElement.getAttributeValue("defaultHardDiskFormat", rProps.defaultHardDiskFormat);
    if (!rElement.getAttributeValue("QRDEAuthLibrary", rProps.QRDEAuthLibrary))
        rElement.getAttributeValue("remoteDisplayAuthLibrary", rProps.QRDEAuthLibrary);
    rElement.getAttributeValue("webServiceAuthLibrary", rProps.webServiceAuthLibrary);
    rElement.getAttributeValue("defaultQRDEExtPack", rProps.defaultQRDEExtPack);
    rElement.getAttributeValue("LogHistoryCount", rProps.logHistoryCount);
}

void MainConfigFile::readMachineRegistry(const xml::ElementNode &rElement)
{
    xml::NodesLoop Loop(rElement, "MachineEntry");
    while (const xml::ElementNode *pEntry = Loop.forAllNodes())
    {
        com::Utf8Str strUuid;
        MachineRegistryEntry Entry;
        if (!pEntry->getAttributeValue("uuid", strUuid) || !pEntry->getAttributeValue("src", Entry.settingsFile))
            throw ConfigFileError(this, pEntry, "Required MachineEntry/@uuid or @src attribute is missing");
        parseUuidText(Entry.uuid, strUuid);
        machineEntries.push_back(std::move(Entry));
    }
}

void MainConfigFile::readDHCPServers(const xml::ElementNode &rElement)
{
    xml::NodesLoop Lists(rElement, "DHCPServers");
    while (const xml::ElementNode *pList = Lists.forAllNodes())
    {
        xml::NodesLoop Loop(*pList, "DHCPServer");
        while (const xml::ElementNode *pServer = Loop.forAllNodes())
        {
            DHCPServer Srv;
            if (!pServer->getAttributeValue("networkName", Srv.networkName)
                || !pServer->getAttributeValue("IPAddress", Srv.ipAddress)
                || !pServer->getAttributeValue("networkMask", Srv.networkMask)
                || !pServer->getAttributeValue("lowerIP", Srv.lowerIP)
                || !pServer->getAttributeValue("upperIP", Srv.upperIP)
                || !pServer->getAttributeValue("enabled", Srv.enabled))
                throw ConfigFileError(this, pServer,
                                      "Required DHCPServer/@networkName, @IPAddress, @networkMask, @lowerIP, @upperIP or @enabled attribute is missing");
            dhcpServers.push_back(std::move(Srv));
        }
    }
}

void MainConfigFile::write(const com::Utf8Str &rFilename)
{
    buildDocument(rFilename);
    writeDocument();
}

PreparedWrite MainConfigFile::prepareWrite(const com::Utf8Str &rFilename)
{
    buildDocument(rFilename);
    return takeDocument();
}

void MainConfigFile::buildDocument(const com::Utf8Str &rFilename)
{
    m.strFilePath = rFilename;
    try
    {
        createDocumentForWriting();
        xml::ElementNode *pGlobal = m.pRootElement->createChild("Global");

        storeExtraData(*pGlobal, extraData);

        keepMachineEntriesText();
        // Without the last entry's line break, which the writer adds.
        pGlobal->createChild("MachineRegistry")
            ->addVerbatimChildren(m_kept.strText.data(), m_kept.strText.empty() ? 0 : m_kept.strText.size() - 1);

        storeMediaRegistry(*pGlobal, mediaRegistry);

        xml::ElementNode *pServers = pGlobal->createChild("NetserviceRegistry")->createChild("DHCPServers");
        for (const DHCPServer &rSrv : dhcpServers)
        {
            xml::ElementNode *pServer = pServers->createChild("DHCPServer");
            pServer->setAttribute("networkName", rSrv.networkName);
            pServer->setAttribute("IPAddress", rSrv.ipAddress);
            pServer->setAttribute("networkMask", rSrv.networkMask);
            pServer->setAttribute("lowerIP", rSrv.lowerIP);
            pServer->setAttribute("upperIP", rSrv.upperIP);
            pServer->setAttribute("enabled", rSrv.enabled);
        }

        xml::ElementNode *pProps = pGlobal->createChild("SystemProperties");
        const SystemProperties &rProps = systemProperties;
        if (!rProps.defaultMachineFolder.isEmpty())
            pProps->setAttributePath("defaultMachineFolder", rProps.defaultMachineFolder);
        const std::pair<const char *, const com::Utf8Str *> aOptional[] = {
            {"defaultHardDiskFormat", &rProps.defaultHardDiskFormat},
            {"QRDEAuthLibrary", &rProps.QRDEAuthLibrary},
            {"webServiceAuthLibrary", &rProps.webServiceAuthLibrary},
            {"defaultQRDEExtPack", &rProps.defaultQRDEExtPack}};
        for (const auto &rAttr : aOptional)
            if (!rAttr.second->isEmpty())
                pProps->setAttribute(rAttr.first, *rAttr.second);
        pProps->setAttribute("LogHistoryCount", rProps.logHistoryCount);

        storeUsbFilters(*pGlobal->createChild("USBDeviceFilters"), hostUsbFilters, true /*fHostMode*/);
    }
    catch (...)
    {
        freeDocument();
        throw;
    }
}

void MainConfigFile::keepMachineEntriesText()
{
    std::vector<MachineRegistryEntry> &aKept = m_kept.aEntries;
    // The entries alike at the start and at the end stand; those between are built again (an
    // entry added, one taken away, one whose file moved).
    size_t const cKept = aKept.size(), cNow = machineEntries.size();
    size_t cHead = 0;
    auto itHead = machineEntries.begin();
    for (; cHead < cKept && itHead != machineEntries.end() && *itHead == aKept[cHead]; ++itHead)
        cHead++;
    size_t cTail = 0;
    auto itTail = machineEntries.rbegin();
    for (; cTail < std::min(cKept, cNow) - cHead && *itTail == aKept[cKept - 1 - cTail]; ++itTail)
        cTail++;
    size_t const cChanged = cNow - cHead - cTail;
    if (cChanged == 0 && cKept == cNow)
        return;

    // Built first: a value the document cannot hold throws with the kept text unchanged.
    std::vector<MachineRegistryEntry> aNew;
    std::vector<size_t> acchNew;
    std::string strNew;
    if (cChanged)
    {
        xml::Document Scratch;
        xml::ElementNode *pMachines = Scratch.createRootElement("MachineRegistry");
        auto it = itHead;
        for (size_t i = 0; i < cChanged; ++i, ++it)
        {
            xml::ElementNode *pEntry = pMachines->createChild("MachineEntry");
            pEntry->setAttribute("uuid", it->uuid.toStringCurly());
            pEntry->setAttributePath("src", it->settingsFile);
            // Quillstone > Global > MachineRegistry > MachineEntry.
            strNew += xml::elementText(*pEntry, 3);
            strNew += '\n';
            acchNew.push_back(strNew.size());
            aNew.push_back(*it);
        }
    }

    std::vector<size_t> &aoffEnds = m_kept.aoffEnds;
    size_t const offFrom = cHead ? aoffEnds[cHead - 1] : 0;
    size_t const offTo = cKept - cTail > cHead ? aoffEnds[cKept - cTail - 1] : offFrom;
    m_kept.strText.replace(offFrom, offTo - offFrom, strNew);
    aKept.erase(aKept.begin() + ptrdiff_t(cHead), aKept.begin() + ptrdiff_t(cKept - cTail));
    aKept.insert(aKept.begin() + ptrdiff_t(cHead), std::make_move_iterator(aNew.begin()),
                 std::make_move_iterator(aNew.end()));
    aoffEnds.erase(aoffEnds.begin() + ptrdiff_t(cHead), aoffEnds.begin() + ptrdiff_t(cKept - cTail));
    for (size_t &rcch : acchNew)
        rcch += offFrom;
    aoffEnds.insert(aoffEnds.begin() + ptrdiff_t(cHead), acchNew.begin(), acchNew.end());
    // The ends after the new ones move by what the text grew or shrank.
    ptrdiff_t const cchMoved = ptrdiff_t(strNew.size()) - ptrdiff_t(offTo - offFrom);
    for (size_t i = cHead + cChanged; i < aoffEnds.size(); ++i)
        aoffEnds[i] = size_t(ptrdiff_t(aoffEnds[i]) + cchMoved);
}

bool MainConfigFile::operator==(const MainConfigFile &rThat) const
{
    return this == &rThat
        || (hostUsbFilters == rThat.hostUsbFilters && systemProperties == rThat.systemProperties
            && mediaRegistry == rThat.mediaRegistry && machineEntries == rThat.machineEntries
            && dhcpServers == rThat.dhcpServers && extraData == rThat.extraData);
}

} // namespace settings
