// The record of an installed pack, shared by the sources of ExtPack.
#pragma once

#include <main/ext-pack-util.h>
#include <main/ext-pack.h>

#include <rt/err.h>
#include <rt/fs.h>
#include <rt/ldr.h>

#include <memory>

/** The services table handed to the main module and, right behind it, its pack. */
struct ExtPackHelpersWithSelf
{
    ExtPackHelpers helpers;
    ExtPack *self;
};

/** Closes a loaded module. */
struct ExtPackModuleCloser
{
    void operator()(RTLDRHANDLE hMod) const noexcept { RTLdrClose(hMod); }
};
using ExtPackModuleHandle = std::unique_ptr<RTLDRMODINTERNAL, ExtPackModuleCloser>;

struct ExtPack::Data
{
    /** The descriptor; its name is the folder's until the descriptor is read and matches. */
    ExtPackDesc desc;
    /** "ExtPack.xml" as last read. */
    RTFSOBJINFO descInfo{};
    bool usable = false;
    /** Empty when usable. */
    com::Utf8Str whyUnusable;
    com::Utf8Str packDir;
    RTFSOBJINFO packDirInfo{};
    com::Utf8Str mainModulePath;
    RTFSOBJINFO mainModuleInfo{};
    ExtPackModuleHandle mainModule;
    ExtPackHelpersWithSelf helpers{};
    /** The module's hook table, valid while mainModule is loaded. */
    const ExtPackRegistration *registration = nullptr;
    ExtPackContext context = ExtPackContext::Invalid;
    /** The server-ready or console-ready hook was due in this loading. */
    bool readyHookCalled = false;
};

/** A 3072-byte error-information record of the runtime's on the caller's stack. */
struct ExtPackStaticErrInfo : RTERRINFOSTATIC
{
    ExtPackStaticErrInfo() : RTERRINFOSTATIC{}
    {
        Core.fFlags = RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_STATIC;
        Core.cbMsg = sizeof(szMsg);
        Core.pszMsg = szMsg;
    }
};

/** Fills the services table from its template and points it at its pack. */
void initExtPackHelpers(ExtPackHelpersWithSelf &rHelpers, ExtPack *pSelf) noexcept;
