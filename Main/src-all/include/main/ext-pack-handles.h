// Holders of the runtime's counted stream and manifest handles, for the code that reads pack
// files (the checks, the pack file object and the install helper program).
#pragma once

#include <rt/manifest.h>
#include <rt/string.h>
#include <rt/vfs.h>

#include <cstdint>
#include <memory>

/** Owns one reference of a runtime handle and releases it when it goes. */
template <typename THandle, uint32_t (*pfnRelease)(THandle) noexcept>
class ExtPackVfsRef
{
public:
    ExtPackVfsRef() noexcept = default;
    explicit ExtPackVfsRef(THandle h) noexcept : m_h(h) {}
    ~ExtPackVfsRef() { pfnRelease(m_h); }
    ExtPackVfsRef(const ExtPackVfsRef &) = delete;
    ExtPackVfsRef &operator=(const ExtPackVfsRef &) = delete;

    THandle get() const noexcept { return m_h; }
    /** For an output argument: releases what is held first. */
    THandle *put() noexcept
    {
        reset(nullptr);
        return &m_h;
    }
    /** For an in-and-out argument, which may replace the handle (giving the old one back). */
    THandle *slot() noexcept { return &m_h; }
    void reset(THandle h) noexcept
    {
        pfnRelease(m_h);
        m_h = h;
    }
    THandle detach() noexcept
    {
        THandle h = m_h;
        m_h = nullptr;
        return h;
    }

private:
    THandle m_h = nullptr;
};

using ExtPackObjRef = ExtPackVfsRef<RTVFSOBJ, RTVfsObjRelease>;
using ExtPackIosRef = ExtPackVfsRef<RTVFSIOSTREAM, RTVfsIoStrmRelease>;
using ExtPackVfsFileRef = ExtPackVfsRef<RTVFSFILE, RTVfsFileRelease>;
using ExtPackFssRef = ExtPackVfsRef<RTVFSFSSTREAM, RTVfsFsStrmRelease>;
using ExtPackManifestRef = ExtPackVfsRef<RTMANIFEST, RTManifestRelease>;

/** Frees a member name that a stream of members handed out. */
struct ExtPackNameFree
{
    void operator()(char *psz) const noexcept { RTStrFree(psz); }
};
using ExtPackMemberName = std::unique_ptr<char, ExtPackNameFree>;
