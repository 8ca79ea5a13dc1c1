// Elements both settings files hold: the media registry, USB device filters and extra data,
// and the equality of their records.
#include <settings/config-file-base.h>

namespace settings {

namespace {

const char * const g_apszMediumTypes[] = {"Normal", "Immutable", "Writethrough", "Shareable", "Readonly", "MultiAttach"};

const char *mediumTypeText(MediumType enmType) noexcept
{
    if (enmType >= 0 && static_cast<size_t>(enmType) < std::size(g_apszMediumTypes))
        return g_apszMediumTypes[enmType];
    return "INVALID";
}

/** Reads the first of the attribute names that is present. */
void readEither(const xml::ElementNode &rElement, const char *pcszName, const char *pcszOldName, com::Utf8Str &rStr)
{
    if (!rElement.getAttributeValue(pcszName, rStr))
        rElement.getAttributeValue(pcszOldName, rStr);
}

} // namespace

bool Medium::operator==(const Medium &rThat) const
{
    return this == &rThat
        || (uuid == rThat.uuid && location == rThat.location && description == rThat.description
            && format == rThat.format && autoReset == rThat.autoReset && properties == rThat.properties
            && type == rThat.type && children == rThat.children);
}

bool MediaRegistry::operator==(const MediaRegistry &rThat) const
{
    return this == &rThat
        || (hardDisks == rThat.hardDisks && dvdImages == rThat.dvdImages && floppyImages == rThat.floppyImages);
}

bool USBDeviceFilter::operator==(const USBDeviceFilter &rThat) const
{
    return this == &rThat
        || (name == rThat.name && active == rThat.active && vendorId == rThat.vendorId
            && productId == rThat.productId && revision == rThat.revision && manufacturer == rThat.manufacturer
            && product == rThat.product && serialNumber == rThat.serialNumber && port == rThat.port
            && action == rThat.action && remote == rThat.remote && maskedInterfaces == rThat.maskedInterfaces);
}

void ConfigFileBase::loadMediaRegistry(const xml::ElementNode &rElement, MediaRegistry &rRegistry) const
{
    xml::NodesLoop Loop(rElement);
    while (const xml::ElementNode *pChild = Loop.forAllNodes())
    {
        MediaType enmType;
        MediaList *pList;
        const char *pcszItem;
        if (pChild->nameEquals("HardDisks"))
            enmType = MediaType::HardDisk, pList = &rRegistry.hardDisks, pcszItem = "HardDisk";
        else if (pChild->nameEquals("DVDImages"))
            enmType = MediaType::DVDImage, pList = &rRegistry.dvdImages, pcszItem = "Image";
        else if (pChild->nameEquals("FloppyImages"))
            enmType = MediaType::FloppyImage, pList = &rRegistry.floppyImages, pcszItem = "Image";
        else
            continue;
        xml::NodesLoop Items(*pChild, pcszItem);
        while (const xml::ElementNode *pItem = Items.forAllNodes())
            loadMedium(enmType, *pItem, *pList);
    }
}

void ConfigFileBase::loadMedium(MediaType enmType, const xml::ElementNode &rElement, MediaList &rList) const
{
    Medium Med;
    readMedium(enmType, rElement, Med);
    rList.push_back(std::move(Med));
}

void ConfigFileBase::readMedium(MediaType enmType, const xml::ElementNode &rElement, Medium &rMed) const
{
    const char *pcszName = rElement.getName();
    const bool fOld = m.enmVersion < SettingsVersion_v1_4;

    com::Utf8Str strUuid;
    if (!rElement.getAttributeValue("uuid", strUuid))
        throw ConfigFileError(this, &rElement, "Required %s/@uuid attribute is missing", pcszName);
    parseUuidText(rMed.uuid, strUuid);

    bool fLocationSet = false;
    if (enmType == MediaType::HardDisk)
    {
        if (fOld)
        {
            // Older files describe the image by a child element instead of attributes.
            static const struct
            {
                const char *pcszElement;
                const char *pcszFormat;
            } s_aImageForms[] = {{"VirtualDiskImage", "QDI"}, {"VMDKImage", "VMDK"}, {"VHDImage", "VHD"}};
            const xml::ElementNode *pForm = nullptr;
            for (const auto &rForm : s_aImageForms)
                if ((pForm = rElement.findChildElement(rForm.pcszElement)) != nullptr)
                {
                    rMed.format = rForm.pcszFormat;
                    if (!pForm->getAttributeValuePath("filePath", rMed.location))
                        throw ConfigFileError(this, &rElement, "Required %s/@filePath attribute is missing", pcszName);
                    fLocationSet = true;
                    break;
                }
            if (!pForm)
            {
                if ((pForm = rElement.findChildElement("ISCSIHardDisk")) != nullptr)
                {
                    com::Utf8Str strServer, strPort, strTarget, strLun, strUser, strPassword;
                    pForm->getAttributeValue("server", strServer);
                    pForm->getAttributeValue("port", strPort);
                    pForm->getAttributeValue("target", strTarget);
                    pForm->getAttributeValue("lun", strLun);
                    pForm->getAttributeValue("userName", strUser);
                    bool fPassword = pForm->getAttributeValue("password", strPassword);

                    com::Utf8Str strServerPart = strServer;
                    if (!strPort.isEmpty())
                    {
                        if (!strServerPart.isEmpty())
                            strServerPart.append(':');
                        strServerPart.append(strPort);
                    }
                    rMed.format = "iSCSI";
                    rMed.location = "iscsi://";
                    if (!strUser.isEmpty())
                        rMed.location.append(strUser).append('@');
                    rMed.location.append(strServerPart);
                    if (!strTarget.isEmpty())
                        rMed.location.append('/').append(strTarget);
                    if (!strLun.isEmpty())
                        rMed.location.append('/').append(strLun);
                    fLocationSet = true;

                    if (!strServer.isEmpty() && !strPort.isEmpty())
                        rMed.properties["TargetAddress"] = strServerPart;
                    if (!strTarget.isEmpty())
                        rMed.properties["TargetName"] = strTarget;
                    if (!strUser.isEmpty())
                        rMed.properties["InitiatorUsername"] = strUser;
                    if (fPassword)
                        rMed.properties["InitiatorSecret"] = strPassword;
                    if (!strLun.isEmpty())
                        rMed.properties["LUN"] = strLun;
                }
                else if (!rElement.findChildElement("CustomHardDisk"))
                    throw ConfigFileError(this, &rElement, "Required %s/VirtualDiskImage element is missing", pcszName);
            }
        }

        if (rMed.format.isEmpty() && !rElement.getAttributeValue("format", rMed.format))
            throw ConfigFileError(this, &rElement, "Required %s/@format attribute is missing", pcszName);
        rElement.getAttributeValue("autoReset", rMed.autoReset);

        // A hard disk without "type" (every differencing image) is Normal.
        rMed.type = MediumType_Normal;
        com::Utf8Str strType;
        if (rElement.getAttributeValue("type", strType))
        {
            strType.toUpper();
            static const char * const s_apszUpper[] = {"NORMAL", "IMMUTABLE", "WRITETHROUGH", "SHAREABLE", "READONLY", "MULTIATTACH"};
            size_t i = 0;
            while (i < std::size(s_apszUpper) && !strType.equals(s_apszUpper[i]))
                i++;
            if (i == std::size(s_apszUpper))
                throw ConfigFileError(this, &rElement,
                                      "HardDisk/@type attribute must be one of Normal, Immutable, Writethrough, Shareable, Readonly or MultiAttach");
            rMed.type = static_cast<MediumType>(i);
        }
    }
    else
    {
        if (fOld)
        {
            if (!rElement.getAttributeValuePath("src", rMed.location))
                throw ConfigFileError(this, &rElement, "Required %s/@src attribute is missing", pcszName);
            fLocationSet = true;
        }
        if (!rElement.getAttributeValue("format", rMed.format))
            rMed.format = "RAW";
        rMed.type = enmType == MediaType::DVDImage ? MediumType_Readonly : MediumType_Writethrough;
    }

    if (!fLocationSet && !rElement.getAttributeValuePath("location", rMed.location))
        throw ConfigFileError(this, &rElement, "Required %s/@location attribute is missing", pcszName);
    rElement.getAttributeValue("Description", rMed.description);

    xml::NodesLoop Children(rElement);
    while (const xml::ElementNode *pChild = Children.forAllNodes())
    {
        if (enmType == MediaType::HardDisk && (pChild->nameEquals("HardDisk") || (fOld && pChild->nameEquals("DiffHardDisk"))))
        {
            rMed.children.emplace_back();
            readMedium(MediaType::HardDisk, *pChild, rMed.children.back());
        }
        else if (pChild->nameEquals("Property"))
        {
            com::Utf8Str strName, strValue;
            if (!pChild->getAttributeValue("name", strName) || !pChild->getAttributeValue("value", strValue))
                throw ConfigFileError(this, pChild, "Required HardDisk/Property/@name or @value attribute is missing");
            rMed.properties[strName] = strValue;
        }
    }
}

void ConfigFileBase::storeMediaRegistry(xml::ElementNode &rParent, const MediaRegistry &rRegistry) const
{
    xml::ElementNode *pRegistry = rParent.createChild("MediaRegistry");
    xml::ElementNode *pHardDisks = pRegistry->createChild("HardDisks");
    for (const Medium &rMed : rRegistry.hardDisks)
        storeMedium(*pHardDisks, MediaType::HardDisk, rMed, 0);
    xml::ElementNode *pDvds = pRegistry->createChild("DVDImages");
    for (const Medium &rMed : rRegistry.dvdImages)
        storeMedium(*pDvds, MediaType::DVDImage, rMed, 0);
    xml::ElementNode *pFloppies = pRegistry->createChild("FloppyImages");
    for (const Medium &rMed : rRegistry.floppyImages)
        storeMedium(*pFloppies, MediaType::FloppyImage, rMed, 0);
}

void ConfigFileBase::storeMedium(xml::ElementNode &rParent, MediaType enmType, const Medium &rMed, uint32_t uDepth) const
{
    xml::ElementNode *pMed = rParent.createChild(enmType == MediaType::HardDisk ? "HardDisk" : "Image");
    pMed->setAttribute("uuid", rMed.uuid.toStringCurly());
    pMed->setAttributePath("location", rMed.location);
    if (enmType == MediaType::HardDisk || !rMed.format.equalsIgnoreCase("RAW"))
        pMed->setAttribute("format", rMed.format);
    if (enmType == MediaType::HardDisk && rMed.autoReset)
        pMed->setAttribute("autoReset", true);
    if (!rMed.description.isEmpty())
        pMed->setAttribute("Description", rMed.description);
    if (uDepth == 0)
    {
        const bool fImpliedType = (enmType == MediaType::DVDImage
                                   && (rMed.type == MediumType_Writethrough || rMed.type == MediumType_Readonly))
                               || (enmType == MediaType::FloppyImage && rMed.type == MediumType_Writethrough);
        if (!fImpliedType)
            pMed->setAttribute("type", mediumTypeText(rMed.type));
    }
    for (const auto &rProp : rMed.properties)
    {
        xml::ElementNode *pProp = pMed->createChild("Property");
        pProp->setAttribute("name", rProp.first);
        pProp->setAttribute("value", rProp.second);
    }
    for (const Medium &rChild : rMed.children)
        storeMedium(*pMed, enmType, rChild, uDepth + 1);
}

void ConfigFileBase::loadUsbFilters(const xml::ElementNode &rElement, USBDeviceFiltersList &rList) const
{
    xml::NodesLoop Loop(rElement, "DeviceFilter");
    while (const xml::ElementNode *pFilter = Loop.forAllNodes())
    {
        USBDeviceFilter Flt;
        if (!pFilter->getAttributeValue("name", Flt.name) || !pFilter->getAttributeValue("active", Flt.active))
            continue; // Incomplete filters are dropped without an error.
        readEither(*pFilter, "vendorId", "vendorid", Flt.vendorId);
        readEither(*pFilter, "productId", "productid", Flt.productId);
        pFilter->getAttributeValue("revision", Flt.revision);
        pFilter->getAttributeValue("manufacturer", Flt.manufacturer);
        pFilter->getAttributeValue("product", Flt.product);
        readEither(*pFilter, "serialNumber", "serialnumber", Flt.serialNumber);
        pFilter->getAttributeValue("port", Flt.port);
        pFilter->getAttributeValue("remote", Flt.remote);
        pFilter->getAttributeValue("maskedInterfaces", Flt.maskedInterfaces);
        com::Utf8Str strAction;
        if (pFilter->getAttributeValue("action", strAction))
        {
            if (strAction.equals("Ignore"))
                Flt.action = USBDeviceFilterAction_Ignore;
            else if (strAction.equals("Hold"))
                Flt.action = USBDeviceFilterAction_Hold;
            else
                throw ConfigFileError(this, pFilter, "Invalid value '%s' in DeviceFilter/@action attribute",
                                      strAction.c_str());
        }
        rList.push_back(std::move(Flt));
    }
}

void ConfigFileBase::storeUsbFilters(xml::ElementNode &rParent, const USBDeviceFiltersList &rList, bool fHostMode) const
{
    for (const USBDeviceFilter &rFlt : rList)
    {
        xml::ElementNode *pFilter = rParent.createChild("DeviceFilter");
        pFilter->setAttribute("name", rFlt.name);
        pFilter->setAttribute("active", rFlt.active);
        const std::pair<const char *, const com::Utf8Str *> aOptional[] = {
            {"vendorId", &rFlt.vendorId}, {"productId", &rFlt.productId}, {"revision", &rFlt.revision},
            {"manufacturer", &rFlt.manufacturer}, {"product", &rFlt.product}, {"serialNumber", &rFlt.serialNumber},
            {"port", &rFlt.port}};
        for (const auto &rAttr : aOptional)
            if (!rAttr.second->isEmpty())
                pFilter->setAttribute(rAttr.first, *rAttr.second);
        if (fHostMode)
            pFilter->setAttribute("action", rFlt.action == USBDeviceFilterAction_Ignore ? "Ignore" : "Hold");
        else
        {
            if (!rFlt.remote.isEmpty())
                pFilter->setAttribute("remote", rFlt.remote);
            if (rFlt.maskedInterfaces)
                pFilter->setAttribute("maskedInterfaces", rFlt.maskedInterfaces);
        }
    }
}

void ConfigFileBase::loadExtraData(const xml::ElementNode &rElement, StringsMap &rMap) const
{
    xml::NodesLoop Loop(rElement, "ExtraDataItem");
    while (const xml::ElementNode *pItem = Loop.forAllNodes())
    {
        com::Utf8Str strName, strValue;
        if (!pItem->getAttributeValue("name", strName) || !pItem->getAttributeValue("value", strValue))
            throw ConfigFileError(this, pItem, "Required ExtraDataItem/@name or @value attribute is missing");
        rMap[strName] = strValue;
    }
}

void ConfigFileBase::storeExtraData(xml::ElementNode &rParent, const StringsMap &rMap) const
{
    if (rMap.empty())
        return;
    xml::ElementNode *pExtra = rParent.createChild("ExtraData");
    for (const auto &rItem : rMap)
    {
        xml::ElementNode *pItem = pExtra->createChild("ExtraDataItem");
        pItem->setAttribute("name", rItem.first);
        pItem->setAttribute("value", rItem.second);
    }
}

} // namespace settings
