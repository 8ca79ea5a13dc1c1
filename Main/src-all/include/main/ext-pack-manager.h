// ExtPackManager: the registry of the installed extension packs. It knows where packs live,
// answers which packs exist and which are usable, and tells them when the server is ready.
// Installing, removing and loading packs come with the pack objects; until then the manager
// knows no packs. The server and the console library both build it: the server's manager
// serves the per-user daemon, the console library's the VM process, which may not open or
// install pack files.
#pragma once

#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>
#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <vector>

/** Which process a manager serves; also handed to the packs. */
enum class ExtPackContext : uint32_t
{
    Invalid = 0,
    ServerProcess = 1,
    VmProcess = 2,
};

class ExtPackManager : public QuillstoneBase, public com::DispatchImpl<IExtPackManager>
{
public:
    QUIL_API_OBJECT(ExtPackManager, IExtPackManager)

    /** aRoot is null in a VM process. */
    HRESULT initExtPackManager(IQuillstone *aRoot, ExtPackContext aContext);
    void uninit() override;

    const com::Utf8Str &baseDir() const noexcept { return mBaseDir; }
    const com::Utf8Str &certificateDir() const noexcept { return mCertificateDir; }

    /** The caller holds the manager's lock and keeps the pointer no longer. */
    IExtPack *findExtPack(const com::Utf8Str &aName);
    /** The caller holds the write lock. */
    void removeExtPack(const com::Utf8Str &aName);
    /** QUIL_E_OBJECT_NOT_FOUND "No extension pack by the name '%s' was found", or the pack's reason. */
    HRESULT checkQrdeExtPack(const com::Utf8Str &aName);
    /** checkQrdeExtPack, then the full path of the pack's remote-display module in aPath;
     *  E_FAIL "Failed to locate the QRDE module ..." when its file is not in the pack. */
    HRESULT getQrdeLibraryPathForExtPack(const com::Utf8Str &aName, com::Utf8Str *aPath);
    /** The first usable pack with a remote-display module; empty when none. */
    HRESULT findDefaultQrdeExtPack(com::Utf8Str &aName);
    bool isExtPackUsable(const com::Utf8Str &aName);
    /** The list of packs in the release log. */
    void logInstalledPacks();
    void callAllServerReadyHooks();
    void callAllVmCreatedHooks(IMachine *aMachine);

    // IExtPackManager
    HRESULT get_InstalledExtPacks(SAFEARRAY **a_paExtPacks) override;
    HRESULT Find(BSTR a_bstrName, IExtPack **a_pExtPack) override;
    HRESULT OpenExtPackFile(BSTR a_bstrTarball, IExtPackFile **a_ppExtPackFile) override;
    HRESULT Uninstall(BSTR a_bstrName, BOOL a_fForcedRemoval, BSTR a_bstrDisplayInfo,
                      IProgress **a_ppProgress) override;
    HRESULT Cleanup() override;
    HRESULT QueryAllPlugInsForFrontend(BSTR a_bstrFrontend, SAFEARRAY **a_pabstrPlugInModules) override;
    HRESULT IsExtPackUsable(BSTR a_bstrExtPack, BOOL *aUsable) override;

protected:
    ExtPackManager();
    ~ExtPackManager() override;

private:
    /** The pack's usability and module checks; the caller holds the lock. */
    HRESULT checkQrdeLocked(IExtPack *aPack, const com::Utf8Str &aName);

    com::Utf8Str mBaseDir;
    com::Utf8Str mCertificateDir;
    std::vector<ComPtr<IExtPack>> mInstalledExtPacks;
    IQuillstone *mRoot = nullptr; // not counted: the root object owns the manager
    ExtPackContext mContext = ExtPackContext::Invalid;
};
