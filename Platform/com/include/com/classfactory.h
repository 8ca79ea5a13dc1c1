// IClassFactory: the class object that creates instances of one class, and the entry point
// through which an in-process module hands out its class objects.
#pragma once

#include <com/unknown.h>

struct IClassFactory : IUnknown
{
    /**
     * A new instance (or the class's one instance) as interface riid. pUnkOuter must be null:
     * no class of the system is aggregated by another.
     */
    virtual HRESULT CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) = 0;
    /** TRUE keeps the module alive until the matching FALSE. */
    virtual HRESULT LockServer(BOOL fLock) = 0;
};

inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
template <>
struct ComIIDOf<IClassFactory>
{
    static constexpr const IID &iid = IID_IClassFactory;
};

/** What an in-process module exports as "DllGetClassObject". */
using PFNDLLGETCLASSOBJECT = HRESULT (*)(REFCLSID rclsid, REFIID riid, void **ppv);
