// ApplianceLocation: an appliance location string taken apart (a local file, or a path in an S3
// bucket with its server and credentials), shared by the appliance and the explorer.
#pragma once

#include <glue/utf8str.h>

#include <cstdint>

struct ApplianceLocation
{
    /** A VFSType value: parsing gives only 1 (file) and 3 (S3). */
    int32_t storageKind = 1;
    com::Utf8Str path;
    com::Utf8Str hostname;
    com::Utf8Str username;
    /** Held for the S3 calls only: never logged, shown or returned. */
    com::Utf8Str password;
};
