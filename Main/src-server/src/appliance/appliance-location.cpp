// Appliance locations: the prefixes of local files and S3 storage, the credentials and server
// of an S3 location, and the bucket at the start of an S3 path.
#include "appliance-data.h"

#include <glue/result-codes.h>

#include <cstring>

void Appliance::parseLocation(const com::Utf8Str &aLocation, ApplianceLocation &aRecord)
{
    static const struct
    {
        const char *pcszPrefix;
        int32_t iStorageKind;
    } s_aPrefixes[] = {
        {"file://", VFSType_File},
        {"MolCloud://", VFSType_S3}, // that cloud speaks S3
        {"S3://", VFSType_S3},
    };
    com::Utf8Str strRest = aLocation;
    bool fPrefixed = false;
    for (const auto &rPrefix : s_aPrefixes)
        if (aLocation.startsWith(rPrefix.pcszPrefix, RTCString::CaseInsensitive))
        {
            aRecord.storageKind = rPrefix.iStorageKind;
            strRest = aLocation.substr(strlen(rPrefix.pcszPrefix));
            fPrefixed = true;
            break;
        }
    if (!fPrefixed && aLocation.startsWith("webdav://", RTCString::CaseInsensitive))
        throw E_NOTIMPL;

    if (aRecord.storageKind != VFSType_File)
    {
        size_t const offAt = strRest.find("@");
        if (offAt != com::Utf8Str::npos)
        {
            com::Utf8Str strUser = strRest.substr(0, offAt);
            strRest = strRest.substr(offAt + 1);
            size_t const offColon = strUser.find(":");
            if (offColon != com::Utf8Str::npos)
            {
                aRecord.password = strUser.substr(offColon + 1);
                strUser = strUser.substr(0, offColon);
            }
            aRecord.username = strUser;
        }
        size_t const offSlash = strRest.find("/");
        if (offSlash != com::Utf8Str::npos)
        {
            aRecord.hostname = strRest.substr(0, offSlash);
            // The slash stays on the path because splitBucket insists on it.
            strRest = strRest.substr(offSlash);
        }
    }
    aRecord.path = strRest;
}

void Appliance::splitBucket(com::Utf8Str &aPath, com::Utf8Str &aBucket)
{
    if (!aPath.startsWith("/"))
        throw setError(E_INVALIDARG, "The path '%s' must start with /", aPath.c_str());
    // The search starts after the leading slash: "/bkt/a.ovf" gives bucket "bkt" and leaves
    // "/a.ovf".
    size_t const offSlash = aPath.find("/", 1);
    if (offSlash != com::Utf8Str::npos)
    {
        aBucket = aPath.substr(1, offSlash - 1);
        aPath = aPath.substr(offSlash);
    }
    if (aBucket.isEmpty())
        throw setError(E_INVALIDARG, "You doesn't provide a bucket name in the URI '%s'", aPath.c_str());
}
