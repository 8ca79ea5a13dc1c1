// Names an appliance makes up or hands out: unique machine names and disk paths, the texts of
// network attachments, and the warnings of interpretations.
//
// Linux notes:
// - A unique disk path joins its directory and file name with '/', the separator of this host.
#include "appliance-data.h"

#include <server/machine/machine-file-name.h>
#include <server/root/quillstone.h>

#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>

#include <rt/path.h>

#include <cstdarg>

void Appliance::addWarning(const char *aFormat, ...)
{
    va_list va;
    va_start(va, aFormat);
    com::Utf8Str strWarning;
    strWarning.printfV(aFormat, va);
    va_end(va);
    m->warnings.push_back(strWarning);
}

void Appliance::makeUniqueMachineName(com::Utf8Str &aName)
{
    // The lookups' "not found" errors are not the caller's business.
    com::ErrorInfoKeeper eik;
    com::Utf8Str strCandidate = aName;
    for (int i = 1;; i++)
    {
        ComPtr<IMachine> pMachine;
        if (mRoot->FindMachine(com::Bstr(strCandidate).raw(), pMachine.asOutParam()) == QUIL_E_OBJECT_NOT_FOUND)
            break;
        strCandidate = com::Utf8StrFmt("%s_%d", aName.c_str(), i);
    }
    aName = strCandidate;
}

com::Utf8Str Appliance::ownMachineName(const com::Utf8Str &aElementName, const com::Utf8Str &aSystemId,
                                       const com::Utf8Str &aOsType, com::Utf8Str &aWhy)
{
    // A name given is a machine name as any other: one of blanks alone is refused, not taken
    // for no name.
    com::Utf8Str const &strGiven = aElementName.isNotEmpty() ? aElementName : aSystemId;
    return strGiven.isNotEmpty() ? machineNameFrom(strGiven, aWhy) : aOsType;
}

void Appliance::makeUniqueDiskPath(com::Utf8Str &aPath, const std::set<com::Utf8Str> &aTaken)
{
    com::ErrorInfoKeeper eik;
    com::Utf8Str strDir = aPath;
    if (strDir.isEmpty())
        strDir = ".";
    RTPathStripFilename(strDir.mutableRaw());
    strDir.jolt();
    const char *pcszFile = RTPathFilename(aPath.c_str());
    com::Utf8Str strName = pcszFile ? pcszFile : "";
    const char *pcszExt = RTPathExt(strName.c_str());
    com::Utf8Str const strExt = pcszExt ? pcszExt : "";
    strName = strName.substr(0, strName.length() - strExt.length());

    com::Utf8Str strCandidate = aPath;
    for (int i = 1;; i++)
    {
        ComPtr<IMedium> pMedium;
        if (   !aTaken.count(strCandidate) && !RTPathExists(strCandidate.c_str())
            && mRoot->FindMedium(com::Bstr(strCandidate).raw(), DeviceType_HardDisk, pMedium.asOutParam())
                   == QUIL_E_OBJECT_NOT_FOUND)
            break;
        strCandidate = com::Utf8StrFmt("%s%c%s_%d%s", strDir.c_str(), '/', strName.c_str(), i, strExt.c_str());
    }
    aPath = strCandidate;
}

const char *Appliance::networkAttachmentName(uint32_t aType) noexcept
{
    switch (aType)
    {
        case NetworkAttachmentType_Null: return "Null";
        case NetworkAttachmentType_NAT: return "NAT";
        case NetworkAttachmentType_Bridged: return "Bridged";
        case NetworkAttachmentType_Internal: return "Internal";
        case NetworkAttachmentType_HostOnly: return "HostOnly";
        case NetworkAttachmentType_Generic: return "Generic";
        default: return "";
    }
}
