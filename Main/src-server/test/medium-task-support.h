// What the in-process tests of storage operations on media share: registry records of QDI
// images, a file's bytes, a progress's outcome, and a medium object of another process.
#pragma once

#include "file-text.h"
#include "progress-outcome.h"

#include <settings/settings-records.h>

#include <glue/guid.h>
#include <QuilAPINotImpl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

/** The registry record of a QDI image. */
inline settings::Medium record(const com::Guid &id, const std::filesystem::path &path,
                               MediumType enmType = MediumType_Normal)
{
    settings::Medium rec;
    rec.uuid = id;
    rec.location = path.c_str();
    rec.format = "QDI";
    rec.type = enmType;
    return rec;
}

/** A medium of another process as the server would see it: not one of its own objects. */
struct ForeignMedium : quilapifake::IMediumNotImpl
{
    HRESULT QueryInterface(REFIID, void **ppv) override
    {
        *ppv = this;
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};
