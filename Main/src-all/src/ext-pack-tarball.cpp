// The checks of a pack file: a gzip-compressed tar archive read member by member, each member
// checked by its name and kind, the standard members held in memory, every file streamed once
// through the computed manifest, and at the end the manifest and the descriptor checked.
//
// A pack is a downloaded file whose code will run: every byte is untrusted. Nothing here
// extracts anything; memory stays at a few MiB whatever the pack holds.
//
// Linux notes:
// - A member name is absolute only when it starts with a slash. A name starting with a drive
//   letter or a backslash is refused by the character rules (colon, backslash) instead, with
//   VERR_INVALID_NAME.
#include <main/ext-pack-handles.h>
#include <main/ext-pack-util.h>

#include <rt/err.h>
#include <rt/format.h>
#include <rt/path.h>
#include <rt/string.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

namespace {

/** Empties the error buffer, as every function here does first. */
void extPackClearError(char *pszError, size_t cbError) noexcept
{
    if (pszError && cbError)
        *pszError = '\0';
}

/** Formats the error text into the buffer (cut to its size) and returns rc. */
int extPackError(int rc, char *pszError, size_t cbError, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    if (pszError)
        RTStrPrintfV(pszError, cbError, pszFormat, va);
    va_end(va);
    return rc;
}

bool extPackIsFileKind(RTVFSOBJTYPE enmType) noexcept
{
    return enmType == RTVFSOBJTYPE_IO_STREAM || enmType == RTVFSOBJTYPE_FILE;
}

/** Why a member name fails at its character pszAt, or null. */
const char *extPackMemberNameFault(const char *pszName, const char *pszAt) noexcept
{
    auto const uch = static_cast<unsigned char>(*pszAt);
    if (uch >= 128)
        return "Only 7-bit ASCII allowed";
    if (uch < 32 || uch == 127)
        return "No control characters are not allowed";
    if (uch == '\\')
        return "Only backward slashes are not allowed";
    if (std::strchr("'\":;*?|[]<>(){}", uch))
        return "The characters ', \", :, ;, *, ?, |, [, ], <, >, (, ), { and } are not allowed";
    if (uch == '.' && pszAt[1] == '.')
        return "Double dot sequence are not allowed";
    // Deep or long names would not survive the install folder's path checks.
    if (pszAt - pszName > 128)
        return "Too long";
    return nullptr;
}

} // namespace

int openExtPackTarFsStream(RTFILEHANDLE hTarballFile, char *pszError, size_t cbError, PRTVFSFSSTREAM phTarFss) noexcept
{
    extPackClearError(pszError, cbError);
    *phTarFss = NIL_RTVFSFSSTREAM;

    int rc = RTFileSeek(hTarballFile, 0, RTFILE_SEEK_BEGIN, nullptr);
    if (RT_FAILURE(rc))
        return extPackError(rc, pszError, cbError, "Failed seeking to the start of the tarball: %Rrc", rc);

    ExtPackIosRef TarballIos;
    rc = RTVfsIoStrmFromRTFile(hTarballFile, RTFILE_O_READ | RTFILE_O_DENY_WRITE | RTFILE_O_OPEN, true /*fLeaveOpen*/,
                               TarballIos.put());
    if (RT_FAILURE(rc))
        return extPackError(rc, pszError, cbError, "RTVfsIoStrmFromRTFile failed: %Rrc", rc);

    ExtPackIosRef GunzipIos;
    rc = RTZipGzipDecompressIoStream(TarballIos.get(), 0, GunzipIos.put());
    if (RT_FAILURE(rc))
        return extPackError(rc, pszError, cbError, "RTZipGzipDecompressIoStream failed: %Rrc", rc);

    rc = RTZipTarFsStreamFromIoStream(GunzipIos.get(), 0, phTarFss);
    if (RT_FAILURE(rc))
        return extPackError(rc, pszError, cbError, "RTZipTarFsStreamFromIoStream failed: %Rrc", rc);
    return VINF_SUCCESS;
}

int validateExtPackMemberName(const char *pszName, char *pszError, size_t cbError) noexcept
{
    extPackClearError(pszError, cbError);
    if (RTPathStartsWithRoot(pszName))
        return extPackError(VERR_PATH_IS_NOT_RELATIVE, pszError, cbError, "'%s': starts with root spec", pszName);
    for (const char *psz = pszName; *psz; psz++)
        if (const char *pszFault = extPackMemberNameFault(pszName, psz))
            return extPackError(VERR_INVALID_NAME, pszError, cbError, "Bad member name '%s' (pos %zu): %s", pszName,
                                static_cast<size_t>(psz - pszName), pszFault);
    return VINF_SUCCESS;
}

int validateExtPackMember(const char *pszName, RTVFSOBJTYPE enmType, RTVFSOBJ hVfsObj, char *pszError,
                          size_t cbError) noexcept
{
    extPackClearError(pszError, cbError);
    bool const fDir = enmType == RTVFSOBJTYPE_BASE || enmType == RTVFSOBJTYPE_DIR;
    if (!fDir && !extPackIsFileKind(enmType))
        return extPackError(VERR_UNEXPECTED_FS_OBJ_TYPE, pszError, cbError, "'%s' is not a file or directory (enmType=%d)",
                            pszName, enmType);

    int rc = validateExtPackMemberName(pszName, pszError, cbError);
    if (RT_FAILURE(rc))
        return rc;
    RTFSOBJINFO ObjInfo;
    rc = RTVfsObjQueryInfo(hVfsObj, &ObjInfo, RTFSOBJATTRADD_NOTHING);
    if (RT_FAILURE(rc))
        return extPackError(rc, pszError, cbError, "RTVfsObjQueryInfo failed on '%s': %Rrc", pszName, rc);

    if (fDir)
    {
        if (!RTFS_IS_DIRECTORY(ObjInfo.Attr.fMode))
            return extPackError(VERR_NOT_A_DIRECTORY, pszError, cbError,
                                "The alleged directory '%s' has a mode mask saying differently (%RTfmode)", pszName,
                                ObjInfo.Attr.fMode);
        return VINF_SUCCESS;
    }
    // The size comes from the member's header: a huge member is refused before its data is read.
    if (static_cast<uint64_t>(ObjInfo.cbObject) >= kcbExtPackMemberMax)
        rc = extPackError(VERR_OUT_OF_RANGE, pszError, cbError, "'%s': too large (%'RU64 bytes)", pszName,
                          static_cast<uint64_t>(ObjInfo.cbObject));
    if (!RTFS_IS_FILE(ObjInfo.Attr.fMode))
        rc = extPackError(VERR_NOT_A_FILE, pszError, cbError,
                          "The alleged file '%s' has a mode mask stating otherwise (%RTfmode)", pszName, ObjInfo.Attr.fMode);
    return rc;
}

int validateExtPackStandardMember(const char *pszName, RTVFSOBJTYPE enmType, PRTVFSOBJ phVfsObj, PRTVFSFILE phVfsFile,
                                  char *pszError, size_t cbError) noexcept
{
    extPackClearError(pszError, cbError);
    if (phVfsFile && *phVfsFile != NIL_RTVFSFILE)
        return extPackError(VERR_DUPLICATE, pszError, cbError, "There can only be one '%s'", pszName);
    if (!extPackIsFileKind(enmType))
        return extPackError(VERR_NOT_A_FILE, pszError, cbError, "Standard member '%s' is not a file", pszName);

    RTFSOBJINFO ObjInfo;
    int rc = RTVfsObjQueryInfo(*phVfsObj, &ObjInfo, RTFSOBJATTRADD_UNIX);
    if (RT_FAILURE(rc))
        return extPackError(rc, pszError, cbError, "RTVfsObjQueryInfo failed on '%s': %Rrc", pszName, rc);
    if (!RTFS_IS_FILE(ObjInfo.Attr.fMode))
        return extPackError(VERR_NOT_A_FILE, pszError, cbError, "Standard member '%s' is not a file", pszName);
    if (static_cast<uint64_t>(ObjInfo.cbObject) >= kcbExtPackStandardMemberMax)
        return extPackError(VERR_OUT_OF_RANGE, pszError, cbError, "Standard member '%s' is too large: %'RU64 bytes (max 1 MB)",
                            pszName, static_cast<uint64_t>(ObjInfo.cbObject));

    ExtPackVfsFileRef MemFile;
    {
        ExtPackIosRef MemberIos;
        MemberIos.reset(RTVfsObjToIoStream(*phVfsObj));
        rc = RTVfsMemorizeIoStreamAsFile(MemberIos.get(), RTFILE_O_READ, MemFile.put());
        if (RT_FAILURE(rc))
            return extPackError(rc, pszError, cbError, "RTVfsMemorizeIoStreamAsFile failed on '%s': %Rrc", pszName, rc);
    }
    {
        // A failure here has no text: the status says all.
        ExtPackIosRef MemIos;
        MemIos.reset(RTVfsFileToIoStream(MemFile.get()));
        rc = RTVfsIoStrmValidateUtf8Encoding(MemIos.get(), RTVFS_VALIDATE_UTF8_BY_RTC_3629 | RTVFS_VALIDATE_UTF8_NO_NULL,
                                             nullptr);
        if (RT_FAILURE(rc))
            return rc;
    }
    rc = RTVfsFileSeek(MemFile.get(), 0, RTFILE_SEEK_BEGIN, nullptr);
    if (RT_FAILURE(rc))
        return extPackError(rc, pszError, cbError, "RTVfsFileSeek failed on '%s': %Rrc", pszName, rc);

    // Later readers of the member (the manifest) see the bytes that were checked.
    RTVfsObjRelease(*phVfsObj);
    *phVfsObj = RTVfsObjFromFile(MemFile.get());
    if (phVfsFile)
        *phVfsFile = MemFile.detach();
    return VINF_SUCCESS;
}

int validateExtPackManifest(RTMANIFEST hOurManifest, RTVFSFILE hManifestFile, char *pszError, size_t cbError) noexcept
{
    extPackClearError(pszError, cbError);
    int rc = RTVfsFileSeek(hManifestFile, 0, RTFILE_SEEK_BEGIN, nullptr);
    if (RT_FAILURE(rc))
        return extPackError(rc, pszError, cbError, "RTVfsFileSeek failed: %Rrc", rc);

    ExtPackManifestRef TheirManifest;
    rc = RTManifestCreate(0, TheirManifest.put());
    if (RT_FAILURE(rc))
        return extPackError(rc, pszError, cbError, "RTManifestCreate failed: %Rrc", rc);
    {
        ExtPackIosRef ManifestIos;
        ManifestIos.reset(RTVfsFileToIoStream(hManifestFile));
        rc = RTManifestReadStandard(TheirManifest.get(), ManifestIos.get());
    }
    if (RT_FAILURE(rc))
        return extPackError(rc, pszError, cbError, "Error parsing '%s': %Rrc", kszExtPackManifestName, rc);

    // The manifest cannot list itself, nor the signature made over it.
    static const char *const s_apszIgnore[] = {
        "ExtPack.manifest", "ExtPack.signature", "./ExtPack.manifest", "./ExtPack.signature", nullptr,
    };
    char szDiff[4100];
    rc = RTManifestEqualsEx(hOurManifest, TheirManifest.get(), s_apszIgnore, RTMANIFEST_EQUALS_IGN_MISSING_ATTRS, szDiff,
                            sizeof(szDiff));
    if (rc == VERR_NOT_EQUAL && szDiff[0])
        return extPackError(rc, pszError, cbError, "Manifest mismatch: %s", szDiff);
    if (RT_FAILURE(rc))
        return extPackError(rc, pszError, cbError, "RTManifestEqualsEx failed: %Rrc", rc);
    return VINF_SUCCESS;
}

int validateExtPackXml(RTVFSFILE hXmlFile, const char *pszExpectedName, char *pszError, size_t cbError) noexcept
{
    extPackClearError(pszError, cbError);
    try
    {
        ExtPackDesc Desc;
        std::optional<RTCString> strError = loadExtPackDescriptorFromFile(hXmlFile, &Desc, nullptr);
        if (strError)
            return extPackError(VERR_PARSE_ERROR, pszError, cbError, "%s", strError->c_str());
        if (pszExpectedName && !Desc.name.equalsIgnoreCase(pszExpectedName))
            return extPackError(VERR_NOT_EQUAL, pszError, cbError,
                                "The name of the downloaded file and the name stored inside the extension pack does not "
                                "match (xml='%s' file='%s')",
                                Desc.name.c_str(), pszExpectedName);
        return VINF_SUCCESS;
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

int validateExtPackTarball(RTFILEHANDLE hTarballFile, const char *pszExpectedName, char *pszError, size_t cbError,
                           PRTMANIFEST phValidManifest, PRTVFSFILE phXmlFile) noexcept
{
    extPackClearError(pszError, cbError);
    if (phValidManifest)
        *phValidManifest = NIL_RTMANIFEST;
    if (phXmlFile)
        *phXmlFile = NIL_RTVFSFILE;

    ExtPackFssRef TarFss;
    int rc = openExtPackTarFsStream(hTarballFile, pszError, cbError, TarFss.put());
    if (RT_FAILURE(rc))
        return rc;
    ExtPackManifestRef OurManifest;
    rc = RTManifestCreate(0, OurManifest.put());
    if (RT_FAILURE(rc))
        return extPackError(rc, pszError, cbError, "RTManifestCreate failed: %Rrc", rc);

    // The three members of which a pack holds exactly one, each with its slot.
    ExtPackVfsFileRef XmlFile, ManifestFile, SignatureFile;
    for (;;)
    {
        char *pszName = nullptr;
        RTVFSOBJTYPE enmType;
        ExtPackObjRef Obj;
        rc = RTVfsFsStrmNext(TarFss.get(), &pszName, &enmType, Obj.put());
        if (rc == VERR_EOF)
        {
            rc = VINF_SUCCESS;
            break;
        }
        if (RT_FAILURE(rc))
            return extPackError(rc, pszError, cbError, "RTVfsFsStrmNext failed: %Rrc", rc);
        ExtPackMemberName const pNameOwner(pszName);

        extPackClearError(pszError, cbError);
        rc = validateExtPackMember(pszName, enmType, Obj.get(), pszError, cbError);
        // Standard members and manifest entries are named without a leading "./".
        const char *pszAdjName = pszName[0] == '.' && pszName[1] == '/' ? pszName + 2 : pszName;
        if (RT_SUCCESS(rc))
        {
            if (!std::strcmp(pszAdjName, kszExtPackDescriptionName))
                rc = validateExtPackStandardMember(pszAdjName, enmType, Obj.slot(), XmlFile.slot(), pszError, cbError);
            else if (!std::strcmp(pszAdjName, kszExtPackManifestName))
                rc = validateExtPackStandardMember(pszAdjName, enmType, Obj.slot(), ManifestFile.slot(), pszError, cbError);
            else if (!std::strcmp(pszAdjName, kszExtPackSignatureName))
                rc = validateExtPackStandardMember(pszAdjName, enmType, Obj.slot(), SignatureFile.slot(), pszError, cbError);
            else if (!std::strncmp(pszAdjName, kszExtPackLicenseNamePrefix, sizeof(kszExtPackLicenseNamePrefix) - 1))
                rc = validateExtPackStandardMember(pszAdjName, enmType, Obj.slot(), nullptr, pszError, cbError);
        }
        // Every file goes through the digest once; what is not a standard member is never held.
        if (RT_SUCCESS(rc) && extPackIsFileKind(enmType))
        {
            ExtPackIosRef MemberIos;
            MemberIos.reset(RTVfsObjToIoStream(Obj.get()));
            rc = RTManifestEntryAddIoStream(OurManifest.get(), MemberIos.get(), pszAdjName,
                                            RTMANIFEST_ATTR_SIZE | RTMANIFEST_ATTR_SHA256);
            if (RT_FAILURE(rc))
                extPackError(rc, pszError, cbError, "RTManifestEntryAddIoStream failed on '%s': %Rrc", pszAdjName, rc);
        }
        if (RT_FAILURE(rc))
            return rc;
    }

    // Each missing one overwrites the text, so it names the last of them that is missing.
    if (!XmlFile.get())
        rc = extPackError(VERR_MISSING, pszError, cbError, "Mandator file '%s' is missing", kszExtPackDescriptionName);
    if (!ManifestFile.get())
        rc = extPackError(VERR_MISSING, pszError, cbError, "Mandator file '%s' is missing", kszExtPackManifestName);
    if (!SignatureFile.get())
        rc = extPackError(VERR_MISSING, pszError, cbError, "Mandator file '%s' is missing", kszExtPackSignatureName);
    if (RT_FAILURE(rc))
        return rc;

    rc = validateExtPackManifest(OurManifest.get(), ManifestFile.get(), pszError, cbError);
    if (RT_FAILURE(rc))
        return rc;
    rc = validateExtPackXml(XmlFile.get(), pszExpectedName, pszError, cbError);
    if (RT_FAILURE(rc))
        return rc;

    if (phValidManifest)
        *phValidManifest = OurManifest.detach();
    if (phXmlFile)
        *phXmlFile = XmlFile.detach();
    return VINF_SUCCESS;
}
