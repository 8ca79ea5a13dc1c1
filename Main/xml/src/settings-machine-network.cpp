// The network section of the machine settings file: the "Adapter" elements under "Network",
// their attachment elements and the NAT engine.
#include <settings/machine-config-file.h>

#include <cstring>

namespace settings {

namespace {

// Translates between the XML elements of a machine file and NetworkAdapter structures, in both
// directions. On loading, loadNetworkAdapters builds an adapter per "Adapter" element and hands
// the child elements to loadAttachment, which fills the fields of that attachment kind and, for
// the kind in use, sets the mode. On saving, storeNetworkAdapters writes the common attributes and
// leaves the attachment elements mostly to storeAttachment, with m.enmVersion deciding how much is
// kept. readNat and storeNat are counterparts, so a name changed in one has to change in the
// other.
struct AdapterTypeText
{
    NetworkAdapterType enmType;
    const char *pcszText;
};

// Loading searches this table by text and saving searches it by enum value. A new adapter type
// needs a row here, otherwise its name is rejected on loading and it is saved under the fallback
// name of adapterTypeText().
const AdapterTypeText g_aAdapterTypes[] = {
    {NetworkAdapterType_Am79C970A, "Am79C970A"}, {NetworkAdapterType_Am79C973, "Am79C973"},
    {NetworkAdapterType_I82540EM, "82540EM"},    {NetworkAdapterType_I82543GC, "82543GC"},
    {NetworkAdapterType_I82545EM, "82545EM"},    {NetworkAdapterType_Virtio, "virtio"},
};

// The result points to a string literal, so it stays valid and callers must not free it.
const char *adapterTypeText(NetworkAdapterType enmType) noexcept
{
    for (const AdapterTypeText &rEntry : g_aAdapterTypes)
        if (rEntry.enmType == enmType)
            return rEntry.pcszText;
    // A type without a row is saved under a name that the loader accepts, so the file stays
    // readable although the type changes.
    return "Am79C970A";
}

// Writes the driver and one "Property" child per map entry. The driver attribute is written even
// when it is empty; storeAttachment() decides beforehand whether the element is wanted at all.
void storeGenericInterface(xml::ElementNode &rParent, const NetworkAdapter &rAdapter)
{
    xml::ElementNode *pGeneric = rParent.createChild("GenericInterface");
    pGeneric->setAttribute("driver", rAdapter.strGenericDriver);
    for (const auto &[rName, rValue] : rAdapter.genericProperties)
    {
        xml::ElementNode *pProp = pGeneric->createChild("Property");
        pProp->setAttribute("name", rName);
        pProp->setAttribute("value", rValue);
    }
}

// Optional values are left out when they are empty or zero, while the "DNS" and "Alias" flags are
// written whatever their value, so a false is recorded explicitly.
void storeNat(xml::ElementNode &rParent, const NAT &rNat)
{
    xml::ElementNode *pNat = rParent.createChild("NAT");
    if (rNat.strNetwork.isNotEmpty())
        pNat->setAttribute("network", rNat.strNetwork);
    if (rNat.strBindIP.isNotEmpty())
        pNat->setAttribute("hostip", rNat.strBindIP);
    // Pairs attribute names with values so that one loop can apply the same zero test to all five.
    // With an MTU of 1500 and the other sizes 0, the element gets mtu="1500" and none of the other
    // four attributes.
    const struct { const char *pcszName; uint32_t u; } aSizes[] = {
        {"mtu", rNat.u32Mtu}, {"sockrcv", rNat.u32SockRcv}, {"socksnd", rNat.u32SockSnd},
        {"tcprcv", rNat.u32TcpRcv}, {"tcpsnd", rNat.u32TcpSnd},
    };
    for (const auto &rSize : aSizes)
        if (rSize.u)
            pNat->setAttribute(rSize.pcszName, rSize.u);

    xml::ElementNode *pDns = pNat->createChild("DNS");
    pDns->setAttribute("pass-domain", rNat.fDNSPassDomain);
    pDns->setAttribute("use-proxy", rNat.fDNSProxy);
    pDns->setAttribute("use-host-resolver", rNat.fDNSUseHostResolver);
    xml::ElementNode *pAlias = pNat->createChild("Alias");
    pAlias->setAttribute("logging", rNat.fAliasLog);
    pAlias->setAttribute("proxy-only", rNat.fAliasProxyOnly);
    pAlias->setAttribute("use-same-ports", rNat.fAliasUseSamePorts);

    // The element is created as soon as one of the three strings is set, and the tests inside then
    // leave out the empty ones. With just a boot file, the result is a "TFTP" element holding a
    // single attribute.
    if (rNat.strTFTPPrefix.isNotEmpty() || rNat.strTFTPBootFile.isNotEmpty() || rNat.strTFTPNextServer.isNotEmpty())
    {
        xml::ElementNode *pTftp = pNat->createChild("TFTP");
        if (rNat.strTFTPPrefix.isNotEmpty())
            pTftp->setAttribute("prefix", rNat.strTFTPPrefix);
        if (rNat.strTFTPBootFile.isNotEmpty())
            pTftp->setAttribute("boot-file", rNat.strTFTPBootFile);
        if (rNat.strTFTPNextServer.isNotEmpty())
            pTftp->setAttribute("next-server", rNat.strTFTPNextServer);
    }

    // Rules are written in list order, and readNat() appends them in document order, so the order
    // survives saving and loading.
    for (const NATRule &rRule : rNat.llRules)
    {
        xml::ElementNode *pRule = pNat->createChild("Forwarding");
        if (rRule.strName.isNotEmpty())
            pRule->setAttribute("name", rRule.strName);
        // The protocol is stored as the number of the enum value, not as text. Renumbering
        // NATProtocol would therefore change the meaning of existing files.
        pRule->setAttribute("proto", static_cast<uint32_t>(rRule.proto));
        if (rRule.strHostIP.isNotEmpty())
            pRule->setAttribute("hostip", rRule.strHostIP);
        if (rRule.u16HostPort)
            pRule->setAttribute("hostport", uint32_t(rRule.u16HostPort));
        if (rRule.strGuestIP.isNotEmpty())
            pRule->setAttribute("guestip", rRule.strGuestIP);
        if (rRule.u16GuestPort)
            pRule->setAttribute("guestport", uint32_t(rRule.u16GuestPort));
    }
}

// Fills rNat from the attributes that are present. The string and number lookups are not checked,
// since all of these settings are optional. Rules are appended to llRules without clearing it, so
// the caller should pass a fresh NAT object, as loadNetworkAdapters() does through its new
// Adapter.
void readNat(const xml::ElementNode &rElement, NAT &rNat)
{
    rElement.getAttributeValue("network", rNat.strNetwork);
    rElement.getAttributeValue("hostip", rNat.strBindIP);
    rElement.getAttributeValue("mtu", rNat.u32Mtu);
    rElement.getAttributeValue("sockrcv", rNat.u32SockRcv);
    rElement.getAttributeValue("socksnd", rNat.u32SockSnd);
    rElement.getAttributeValue("tcprcv", rNat.u32TcpRcv);
    rElement.getAttributeValue("tcpsnd", rNat.u32TcpSnd);
    // A missing child element is not an error; the fields it would have set are simply not
    // touched. The same goes for "Alias" and "TFTP" below.
    if (const xml::ElementNode *pDns = rElement.findChildElement("DNS"))
    {
        pDns->getAttributeValue("pass-domain", rNat.fDNSPassDomain);
        pDns->getAttributeValue("use-proxy", rNat.fDNSProxy);
        pDns->getAttributeValue("use-host-resolver", rNat.fDNSUseHostResolver);
    }
    if (const xml::ElementNode *pAlias = rElement.findChildElement("Alias"))
    {
        pAlias->getAttributeValue("logging", rNat.fAliasLog);
        pAlias->getAttributeValue("proxy-only", rNat.fAliasProxyOnly);
        pAlias->getAttributeValue("use-same-ports", rNat.fAliasUseSamePorts);
    }
    if (const xml::ElementNode *pTftp = rElement.findChildElement("TFTP"))
    {
        pTftp->getAttributeValue("prefix", rNat.strTFTPPrefix);
        pTftp->getAttributeValue("boot-file", rNat.strTFTPBootFile);
        pTftp->getAttributeValue("next-server", rNat.strTFTPNextServer);
    }

    xml::NodesLoop Rules(rElement, "Forwarding");
    while (const xml::ElementNode *pRule = Rules.forAllNodes())
    {
        NATRule Rule;
        // Read through an integer because the file holds a number. The initial value makes a rule
        // without a "proto" attribute a TCP rule.
        uint32_t u32Proto = NATProtocol_TCP;
        pRule->getAttributeValue("name", Rule.strName);
        pRule->getAttributeValue("proto", u32Proto);
        Rule.proto = static_cast<NATProtocol>(u32Proto);
        pRule->getAttributeValue("hostip", Rule.strHostIP);
        pRule->getAttributeValue("guestip", Rule.strGuestIP);
        // One temporary for both ports: a rule without a guest port gets the host port, as the
        // files written so far expect.
        uint32_t u32Port = 0;
        // The host port has to be read first, because its value is what remains in u32Port when
        // "guestport" is absent. With hostport="2222" and no guestport, both ports become 2222;
        // with guestport="22" they become 2222 and 22.
        pRule->getAttributeValue("hostport", u32Port);
        Rule.u16HostPort = static_cast<uint16_t>(u32Port);
        pRule->getAttributeValue("guestport", u32Port);
        Rule.u16GuestPort = static_cast<uint16_t>(u32Port);
        rNat.llRules.push_back(std::move(Rule));
    }
}

} // namespace

// Appends one adapter per element to rList and does not clear it first. An adapter is added after
// all its checks have passed, so when an exception is thrown the list holds the adapters before
// the faulty one, but not that one.
void MachineConfigFile::loadNetworkAdapters(const xml::ElementNode &rElement, NetworkAdaptersList &rList) const
{
    xml::NodesLoop Adapters(rElement, "Adapter");
    while (const xml::ElementNode *pAdapter = Adapters.forAllNodes())
    {
        NetworkAdapter Adapter;
        // The slot is the one attribute an adapter cannot do without. The other attributes may be
        // missing, and the adapter then keeps what its constructor gave it.
        if (!pAdapter->getAttributeValue("slot", Adapter.ulSlot))
            throw ConfigFileError(this, pAdapter, "Required Adapter/@slot attribute is missing");

        const char *pcszText = nullptr;
        if (pAdapter->getAttributeValue("type", pcszText))
        {
            // The comparison is exact and case-sensitive: "virtio" is found, "Virtio" is not. An
            // unknown name stops the load instead of silently choosing other hardware.
            const AdapterTypeText *pFound = nullptr;
            for (const AdapterTypeText &rEntry : g_aAdapterTypes)
                if (!std::strcmp(rEntry.pcszText, pcszText))
                    pFound = &rEntry;
            if (!pFound)
                throw ConfigFileError(this, pAdapter, "Invalid value '%s' in Adapter/@type attribute", pcszText);
            Adapter.type = pFound->enmType;
        }

        pAdapter->getAttributeValue("enabled", Adapter.fEnabled);
        pAdapter->getAttributeValue("MACAddress", Adapter.strMACAddress);
        pAdapter->getAttributeValue("cable", Adapter.fCableConnected);
        pAdapter->getAttributeValue("speed", Adapter.ulLineSpeed);
        // Reusing pcszText is harmless here, because it is looked at only after the call reports
        // that the attribute exists, so the adapter type text from above cannot be mistaken for a
        // policy.
        if (pAdapter->getAttributeValue("promiscuousModePolicy", pcszText))
        {
            if (!std::strcmp(pcszText, "Deny"))
                Adapter.enmPromiscModePolicy = NetworkAdapterPromiscModePolicy_Deny;
            else if (!std::strcmp(pcszText, "AllowNetwork"))
                Adapter.enmPromiscModePolicy = NetworkAdapterPromiscModePolicy_AllowNetwork;
            else if (!std::strcmp(pcszText, "AllowAll"))
                Adapter.enmPromiscModePolicy = NetworkAdapterPromiscModePolicy_AllowAll;
            else
                throw ConfigFileError(this, pAdapter, "Invalid value '%s' in Adapter/@promiscuousModePolicy attribute",
                                      pcszText);
        }
        pAdapter->getAttributeValue("trace", Adapter.fTraceEnabled);
        pAdapter->getAttributeValue("tracefile", Adapter.strTraceFile);
        pAdapter->getAttributeValue("bootPriority", Adapter.ulBootPriority);
        pAdapter->getAttributeValue("bandwidthGroup", Adapter.strBandwidthGroup);

        const size_t cChildren = pAdapter->children().size();
        // Two children are enough for the attachment in use plus "DisabledModes", the pair that
        // storeNetworkAdapters() writes. A third child is refused before any attachment is read.
        if (cChildren > 2)
            throw ConfigFileError(this, pAdapter, "Invalid number of modes ('%d') attached to Adapter attribute",
                                  static_cast<int>(cChildren));
        for (const auto &pChild : pAdapter->children())
        {
            if (pChild->nameEquals("DisabledModes"))
            {
                // Passing false loads the settings of these kinds without touching the mode. Were
                // it true, the last recognised kind listed here could replace the attachment that
                // is really in use.
                for (const auto &pDisabled : pChild->children())
                    loadAttachment(*pDisabled, false, Adapter);
            }
            else
                loadAttachment(*pChild, true, Adapter);
        }
        rList.push_back(std::move(Adapter));
    }
}

// Recognises the attachment kind by element name and fills the fields belonging to it. Each kind
// has its own fields except "VDE", which shares those of the generic driver, so kinds that are not
// in use can be loaded into the same adapter side by side.
void MachineConfigFile::loadAttachment(const xml::ElementNode &rElement, bool fAttached, NetworkAdapter &rAdapter) const
{
    // Deliberately without a start value: the branches that reach the end set it, and the last
    // branch returns. A new branch must set it as well.
    NetworkAttachmentType enmType;
    if (rElement.nameEquals("NAT"))
    {
        enmType = NetworkAttachmentType_NAT;
        readNat(rElement, rAdapter.nat);
    }
    else if (rElement.nameEquals("HostInterface") || rElement.nameEquals("BridgedInterface"))
    {
        enmType = NetworkAttachmentType_Bridged;
        rElement.getAttributeValue("name", rAdapter.strBridgedName);
    }
    else if (rElement.nameEquals("InternalNetwork"))
    {
        // The mode is still unchanged when the name check throws, because it is assigned at the
        // very end.
        enmType = NetworkAttachmentType_Internal;
        if (!rElement.getAttributeValue("name", rAdapter.strInternalNetworkName))
            throw ConfigFileError(this, &rElement, "Required InternalNetwork/@name element is missing");
    }
    else if (rElement.nameEquals("HostOnlyInterface"))
    {
        enmType = NetworkAttachmentType_HostOnly;
        if (!rElement.getAttributeValue("name", rAdapter.strHostOnlyName))
            throw ConfigFileError(this, &rElement, "Required HostOnlyInterface/@name element is missing");
    }
    else if (rElement.nameEquals("GenericInterface"))
    {
        enmType = NetworkAttachmentType_Generic;
        rElement.getAttributeValue("driver", rAdapter.strGenericDriver);
        xml::NodesLoop Props(rElement, "Property");
        while (const xml::ElementNode *pProp = Props.forAllNodes())
        {
            com::Utf8Str strName, strValue;
            if (!pProp->getAttributeValue("name", strName) || !pProp->getAttributeValue("value", strValue))
                throw ConfigFileError(this, pProp, "Required GenericInterface/Property/@name or @value attribute is missing");
            // Assignment by key means that a property name given twice keeps the later value.
            rAdapter.genericProperties[strName] = strValue;
        }
    }
    else if (rElement.nameEquals("VDE"))
    {
        // "VDE" is turned into the generic attachment with the driver "VDE" and a "network"
        // property, which is stored even if the attribute was absent. Saving then writes it as
        // "GenericInterface", so the "VDE" element does not come back.
        enmType = NetworkAttachmentType_Generic;
        rAdapter.strGenericDriver = "VDE";
        com::Utf8Str strNetwork;
        rElement.getAttributeValue("network", strNetwork);
        rAdapter.genericProperties["network"] = strNetwork;
    }
    else
        return;

    // Reached only for recognised elements. An unknown element is ignored, and the adapter keeps
    // the mode it had.
    if (fAttached)
        rAdapter.mode = enmType;
}

// Writes one attachment kind below rParent, which is the adapter itself for the kind in use and
// "DisabledModes" for the others. The three kinds that consist of a name share the code after the
// switch; NAT and generic attachments have their own writers and return early.
void MachineConfigFile::storeAttachment(NetworkAttachmentType enmType, xml::ElementNode &rParent, bool fAttached,
                                        const NetworkAdapter &rAdapter) const
{
    const char *pcszElement = nullptr;
    const com::Utf8Str *pstrName = nullptr;
    switch (enmType)
    {
        case NetworkAttachmentType_NAT:
            storeNat(rParent, rAdapter.nat);
            return;
        case NetworkAttachmentType_Bridged:
            pcszElement = "BridgedInterface";
            pstrName = &rAdapter.strBridgedName;
            break;
        case NetworkAttachmentType_Internal:
            pcszElement = "InternalNetwork";
            pstrName = &rAdapter.strInternalNetworkName;
            break;
        case NetworkAttachmentType_HostOnly:
            pcszElement = "HostOnlyInterface";
            pstrName = &rAdapter.strHostOnlyName;
            break;
        case NetworkAttachmentType_Generic:
            // An attached generic adapter needs its element even with no settings, since the
            // element is what tells the loader the mode. A kind not in use is skipped when it has
            // nothing to remember.
            if (fAttached || rAdapter.strGenericDriver.isNotEmpty() || !rAdapter.genericProperties.empty())
                storeGenericInterface(rParent, rAdapter);
            return;
        // An adapter whose mode is none of the five kinds gets no attachment element, and loading
        // it leaves the mode at its initial value.
        default:
            return;
    }
    // pstrName is set here, because the cases that leave it null have returned. An unused kind
    // with an empty name is omitted, while an attached one is written with name="" so that the
    // mode is not lost.
    if (fAttached || pstrName->isNotEmpty())
        rParent.createChild(pcszElement)->setAttribute("name", *pstrName);
}

void MachineConfigFile::storeNetworkAdapters(xml::ElementNode &rParent, const NetworkAdaptersList &rList) const
{
    xml::ElementNode *pNetwork = rParent.createChild("Network");
    for (const NetworkAdapter &rAdapter : rList)
    {
        xml::ElementNode *pAdapter = pNetwork->createChild("Adapter");
        pAdapter->setAttribute("slot", rAdapter.ulSlot);
        pAdapter->setAttribute("enabled", rAdapter.fEnabled);
        pAdapter->setAttribute("MACAddress", rAdapter.strMACAddress);
        pAdapter->setAttribute("cable", rAdapter.fCableConnected);
        pAdapter->setAttribute("speed", rAdapter.ulLineSpeed);
        if (rAdapter.ulBootPriority)
            pAdapter->setAttribute("bootPriority", rAdapter.ulBootPriority);
        // The trace file name is written together with the flag, so a name set while tracing is
        // off is not saved.
        if (rAdapter.fTraceEnabled)
        {
            pAdapter->setAttribute("trace", true);
            pAdapter->setAttribute("tracefile", rAdapter.strTraceFile);
        }
        if (rAdapter.strBandwidthGroup.isNotEmpty())
            pAdapter->setAttribute("bandwidthGroup", rAdapter.strBandwidthGroup);
        // The "Deny" policy is expressed by leaving the attribute out, although the loader also
        // accepts it as text.
        if (rAdapter.enmPromiscModePolicy == NetworkAdapterPromiscModePolicy_AllowNetwork)
            pAdapter->setAttribute("promiscuousModePolicy", "AllowNetwork");
        else if (rAdapter.enmPromiscModePolicy == NetworkAdapterPromiscModePolicy_AllowAll)
            pAdapter->setAttribute("promiscuousModePolicy", "AllowAll");
        pAdapter->setAttribute("type", adapterTypeText(rAdapter.type));

        // The version of the file being written decides the layout: from 1.10 on all kinds can be
        // saved, before that just the one in use.
        if (m.enmVersion >= SettingsVersion_v1_10)
        {
            // The kinds not in use keep their settings, so switching back and forth loses nothing.
            xml::ElementNode *pDisabled = pAdapter->createChild("DisabledModes");
            const NetworkAttachmentType aKinds[] = {NetworkAttachmentType_NAT, NetworkAttachmentType_Bridged,
                                                    NetworkAttachmentType_Internal, NetworkAttachmentType_HostOnly,
                                                    NetworkAttachmentType_Generic};
            // The mode in use is skipped because it is written directly below the adapter
            // afterwards. For a bridged adapter, NAT goes here in any case, and the internal,
            // host-only and generic kinds go here if they have settings.
            for (NetworkAttachmentType enmKind : aKinds)
                if (enmKind != rAdapter.mode)
                    storeAttachment(enmKind, *pDisabled, false, rAdapter);
            storeAttachment(rAdapter.mode, *pAdapter, true, rAdapter);
        }
        else if (rAdapter.mode == NetworkAttachmentType_NAT)
        {
            // Older files know only the NAT network; the engine settings and rules are lost.
            xml::ElementNode *pNat = pAdapter->createChild("NAT");
            if (rAdapter.nat.strNetwork.isNotEmpty())
                pNat->setAttribute("network", rAdapter.nat.strNetwork);
        }
        else if (rAdapter.mode != NetworkAttachmentType_Generic)
            storeAttachment(rAdapter.mode, *pAdapter, true, rAdapter);
    }
}

} // namespace settings
