// What the in-process tests of storage operations on media share: registry records of QDI
// images, a file's bytes, and a medium object of another process.
#pragma once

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

inline std::string fileText(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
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
