// The descriptor "ExtPack.xml": reading it from a parsed document, from an installed pack's
// folder and from the pack member held in memory. The runtime's XML parsers fetch nothing
// and refuse documents with a DOCTYPE, so a descriptor cannot pull in entities or files.
#include <main/ext-pack-util.h>

#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>
#include <rt/path.h>

#include <xml/xml.h>

#include <cstdarg>
#include <cstring>
#include <memory>

namespace {

/** The text of a descriptor function's failure. */
RTCString extPackDescError(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTCString str;
    str.printfV(pszFormat, va);
    va_end(va);
    return str;
}

/**
 * A required element and its text: the "missing" text when there is none, and (unless fMayBeEmpty)
 * the "empty" text when the text is.
 */
std::optional<RTCString> extPackRequiredElement(const xml::ElementNode &rRoot, const char *pszElement, bool fMayBeEmpty,
                                                const xml::ElementNode **ppElement, const char **ppszValue)
{
    *ppElement = rRoot.findChildElement(nullptr, pszElement);
    if (!*ppElement)
        return extPackDescError("The '%s' element is missing", pszElement);
    *ppszValue = (*ppElement)->getValue();
    if (!fMayBeEmpty && !**ppszValue)
        return extPackDescError("The '%s' element is empty", pszElement);
    return std::nullopt;
}

} // namespace

std::optional<RTCString> readExtPackDescriptor(const xml::Document &rDoc, ExtPackDesc *pDesc)
{
    const xml::ElementNode *pRoot = rDoc.getRootElement();
    if (!pRoot || std::strcmp(pRoot->getName(), "QuillstoneExtensionPack") != 0)
        return RTCString("No QuillstoneExtensionPack element");

    const char *pszFormat = nullptr;
    if (!pRoot->getAttributeValue("version", pszFormat))
        return RTCString("Missing format version");
    if (std::strcmp(pszFormat, "1.0") != 0)
        return extPackDescError("Unsupported format version: %s", pszFormat);

    // An empty name is no valid name: it has no text of its own.
    const xml::ElementNode *pElement = nullptr;
    const char *pszName = "";
    if (auto strError = extPackRequiredElement(*pRoot, "Name", true, &pElement, &pszName))
        return strError;
    if (!isValidExtPackName(pszName))
        return extPackDescError("Invalid name: %s", pszName);

    const char *pszDescription = "";
    if (auto strError = extPackRequiredElement(*pRoot, "Description", false, &pElement, &pszDescription))
        return strError;
    if (std::strpbrk(pszDescription, "\n\r\t\v\b"))
        return RTCString("The 'Description' must not contain control characters");

    const char *pszVersion = "";
    if (auto strError = extPackRequiredElement(*pRoot, "Version", false, &pElement, &pszVersion))
        return strError;
    if (!isValidExtPackVersion(pszVersion))
        return extPackDescError("Invalid version string: %s", pszVersion);
    uint32_t uRevision = 0;
    if (!pElement->getAttributeValue("revision", uRevision))
        uRevision = 0;

    const char *pszMainModule = "";
    if (auto strError = extPackRequiredElement(*pRoot, "MainModule", false, &pElement, &pszMainModule))
        return strError;
    if (!isValidExtPackModuleName(pszMainModule))
        return extPackDescError("Invalid main module string: %s", pszMainModule);

    // Optional; an empty element counts as none.
    const char *pszQrdeModule = "";
    if (const xml::ElementNode *pQrdeModule = pRoot->findChildElement(nullptr, "QRDEModule"))
    {
        pszQrdeModule = pQrdeModule->getValue();
        if (*pszQrdeModule && !isValidExtPackModuleName(pszQrdeModule))
            return extPackDescError("Invalid QRDE module string: %s", pszQrdeModule);
    }

    bool const fShowLicense = pRoot->findChildElement(nullptr, "ShowLicense") != nullptr;

    // All is well: only now is the record changed.
    ExtPackDesc Desc;
    Desc.name = pszName;
    Desc.description = pszDescription;
    Desc.version = pszVersion;
    Desc.revision = uRevision;
    Desc.mainModule = pszMainModule;
    Desc.qrdeModule = pszQrdeModule;
    Desc.showLicense = fShowLicense;
    *pDesc = std::move(Desc);
    return std::nullopt;
}

std::optional<RTCString> loadExtPackDescriptor(const char *pszDir, ExtPackDesc *pDesc, PRTFSOBJINFO pObjInfo)
{
    pDesc->reset();

    char szFilePath[4100];
    int vrc = RTPathJoin(szFilePath, sizeof(szFilePath), pszDir, kszExtPackDescriptionName);
    if (RT_FAILURE(vrc))
        return extPackDescError("RTPathJoin failed with %Rrc", vrc);

    RTFSOBJINFO ObjInfo;
    vrc = RTPathQueryInfoEx(szFilePath, &ObjInfo, RTFSOBJATTRADD_UNIX, RTPATH_F_ON_LINK);
    if (RT_FAILURE(vrc))
        return extPackDescError("RTPathQueryInfoEx failed with %Rrc", vrc);
    if (pObjInfo)
        *pObjInfo = ObjInfo;
    if (RTFS_IS_SYMLINK(ObjInfo.Attr.fMode))
        return RTCString("The XML file is symlinked, that is not allowed");
    if (!RTFS_IS_FILE(ObjInfo.Attr.fMode))
        return extPackDescError("The XML file is not a file (fMode=%#x)", ObjInfo.Attr.fMode);

    xml::Document Doc;
    try
    {
        xml::XmlFileParser Parser;
        Parser.read(szFilePath, Doc);
    }
    catch (const RTCError &rErr)
    {
        return RTCString(rErr.what());
    }
    return readExtPackDescriptor(Doc, pDesc);
}

std::optional<RTCString> loadExtPackDescriptorFromFile(RTVFSFILE hVfsFile, ExtPackDesc *pDesc, PRTFSOBJINFO pObjInfo)
{
    pDesc->reset();

    RTFSOBJINFO ObjInfo;
    int vrc = RTVfsFileQueryInfo(hVfsFile, &ObjInfo, RTFSOBJATTRADD_UNIX);
    if (RT_FAILURE(vrc))
        return extPackDescError("RTVfsFileQueryInfo failed: %Rrc", vrc);
    if (pObjInfo)
        *pObjInfo = ObjInfo;

    uint64_t const cbFile = ObjInfo.cbObject < 0 ? 0 : static_cast<uint64_t>(ObjInfo.cbObject);
    if (cbFile > kcbExtPackStandardMemberMax)
        return extPackDescError("The XML file is too large (%'RU64 bytes)", cbFile);
    vrc = RTVfsFileSeek(hVfsFile, 0, RTFILE_SEEK_BEGIN, nullptr);
    if (RT_FAILURE(vrc))
        return extPackDescError("RTVfsFileSeek(,0,BEGIN) failed: %Rrc", vrc);

    size_t const cbBuf = static_cast<size_t>(cbFile);
    struct TmpFree
    {
        void operator()(void *pv) const noexcept { RTMemTmpFree(pv); }
    };
    std::unique_ptr<void, TmpFree> pvBuf(RTMemTmpAlloc(cbBuf ? cbBuf : 1));
    if (!pvBuf)
        return extPackDescError("RTMemTmpAlloc(%zu) failed", cbBuf);
    vrc = RTVfsFileRead(hVfsFile, pvBuf.get(), cbBuf, nullptr);
    if (RT_FAILURE(vrc))
        return extPackDescError("RTVfsFileRead failed: %Rrc", vrc);

    xml::Document Doc;
    try
    {
        xml::XmlMemParser Parser;
        Parser.read(pvBuf.get(), cbBuf, kszExtPackDescriptionName, Doc);
    }
    catch (const RTCError &rErr)
    {
        return RTCString(rErr.what());
    }
    pvBuf.reset();
    return readExtPackDescriptor(Doc, pDesc);
}
