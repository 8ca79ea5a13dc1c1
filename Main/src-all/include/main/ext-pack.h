// ExtPack: one installed extension pack, a folder below the manager's base folder. It reads and
// checks the pack's descriptor and files, loads the pack's main module when every check passes
// (the pack is then usable; otherwise it says why not), calls the module's hooks, and answers
// the pack's attributes and licences. Nothing of an unusable pack's module stays loaded.
//
// The manager creates the packs and runs their checks under its write lock; the API getters
// take the pack's read lock, refresh its write lock (after the manager's).
#pragma once

#include <main/ext-pack-module.h>
#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>
#include <glue/utf8str.h>

#include <memory>

struct ExtPackDesc;
struct RTFSOBJINFO;
namespace util {
class AutoLockBase;
}

class ExtPack : public QuillstoneBase, public com::DispatchImpl<IExtPack>
{
public:
    QUIL_COM_UNKNOWN;
    /** ISupportErrorInfo, IExtPack, IDispatch, IMarshal (no marshaler: the query fails), IExtPackBase. */
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
    const IID &getClassIID() const override { return comIIDOf<IExtPack>(); }
    const char *getComponentName() const override { return "ExtPack"; }

    /** Aggregates nothing: pack objects carry no free-threaded marshaler. */
    HRESULT FinalConstruct() noexcept { return S_OK; }

    /**
     * The pack in aDir named aName (the folder's unmangled name): checks it and, when it
     * passes, loads its main module. Succeeds usable or not; E_FAIL only when already done.
     */
    HRESULT initFromDirectory(ExtPackContext aContext, const char *aName, const char *aDir);
    /** Calls the unload hook and unloads the main module, then forgets everything. */
    void uninit() override;

    /**
     * Checks the pack against the disk again (the manager's write lock held). *aCanDelete
     * tells that the folder is gone. A usable pack keeps its loaded module; an unusable one is
     * checked again when the descriptor, the main module or the folder changed.
     */
    HRESULT refresh(bool *aCanDelete);

    /** S_OK for a usable pack with a remote display module, else E_FAIL with the reason. */
    HRESULT checkQrde();
    /** checkQrde, then the remote display module's full path. */
    HRESULT getQrdeModulePath(com::Utf8Str *aPath);
    bool offersDefaultQrde() const;

    /**
     * A module file of the pack: in the native build folder with the kind's suffix, else with
     * ".rel" in the compiler-and-architecture or the architecture folder (*aNative false); with
     * aExt given, aName is the whole file name. Only a regular file reached without a link
     * counts, and only a name of letters, digits, '-' and '_' is looked for.
     */
    bool findModule(const char *aName, const char *aExt, ExtPackModuleKind aKind, com::Utf8Str *aPath,
                    bool *aNative = nullptr, RTFSOBJINFO *aInfo = nullptr) const;

    // The hooks. Each returns whether the hook ran. aLock (may be null) is the caller's scoped
    // lock, given back around the call into the module; the pack is held meanwhile.

    /** Needs the loaded module, usable or not; the hook's status goes into aErrInfo->rc. */
    bool callInstalledHook(IQuillstone *aRoot, util::AutoLockBase *aLock, ExtPackErrorInfo *aErrInfo);
    /**
     * Unless aForced, the uninstall hook (no lock given back): its failure keeps the module
     * loaded, E_FAIL "pfnUninstall returned %Rrc". Then the module is unloaded without the
     * unload hook.
     */
    HRESULT callUninstallHookAndUnload(IQuillstone *aRoot, bool aForced);
    /** Once per loading of a usable pack. */
    bool callServerReadyHook(IQuillstone *aRoot, util::AutoLockBase *aLock);
    bool callConsoleReadyHook(IConsole *aConsole, util::AutoLockBase *aLock);
    bool callVmCreatedHook(IQuillstone *aRoot, IMachine *aMachine, util::AutoLockBase *aLock);
    /** *aStatus is the hook's status, 0 when it did not run; a failure is logged. */
    bool callVmConfigureVmmHook(IConsole *aConsole, UVM *aVM, util::AutoLockBase *aLock, int *aStatus);
    bool callVmPowerOnHook(IConsole *aConsole, UVM *aVM, util::AutoLockBase *aLock, int *aStatus);
    bool callVmPowerOffHook(IConsole *aConsole, UVM *aVM, util::AutoLockBase *aLock);

    // For the manager, under its lock: the pack's verdict and texts change only under it.

    bool hasData() const noexcept { return m != nullptr; }
    /** Requires data. */
    const ExtPackDesc &desc() const noexcept;
    bool isUsable() const noexcept;
    const com::Utf8Str &whyUnusable() const noexcept;
    /** Fixed from initialisation on. */
    const com::Utf8Str &packDir() const noexcept;
    ExtPackContext context() const noexcept;

    // IExtPackBase
    HRESULT get_Name(BSTR *a_pbstrName) override;
    HRESULT get_Description(BSTR *a_pbstrDescription) override;
    HRESULT get_Version(BSTR *a_pbstrVersion) override;
    HRESULT get_Revision(ULONG *a_puRevision) override;
    HRESULT get_QRDEModule(BSTR *a_pbstrQrdeModule) override;
    HRESULT get_PlugIns(SAFEARRAY **a_ppPlugIns) override;
    HRESULT get_Usable(BOOL *a_pfUsable) override;
    HRESULT get_WhyUnusable(BSTR *a_pbstrWhy) override;
    HRESULT get_ShowLicense(BOOL *a_pfShowIt) override;
    HRESULT get_License(BSTR *a_pbstrHtmlLicense) override;
    HRESULT QueryLicense(BSTR a_bstrPreferredLocale, BSTR a_bstrPreferredLanguage, BSTR a_bstrFormat,
                         BSTR *a_pbstrLicense) override;
    // IExtPack
    HRESULT QueryObject(BSTR a_bstrObjectId, IUnknown **a_ppUnknown) override;

    struct Data;

protected:
    ExtPack();
    ~ExtPack() override;

private:
    /** Every check and, when all pass, the main module's loading; the verdict in m. */
    void checkAndLoad();
    /** The last step of the check: find, verify, load and register the main module. */
    void loadMainModule();
    using VmStatusHook = int (*)(const ExtPackRegistration *, IConsole *, UVM *);
    /** The configure or power-on hook: its status, logged by aHookName when it is a failure. */
    bool callVmStatusHook(VmStatusHook ExtPackRegistration::*aHook, const char *aHookName, IConsole *aConsole,
                          UVM *aVM, util::AutoLockBase *aLock, int *aStatus);
    /** Unloads the main module and forgets its registration. */
    void unloadMainModule() noexcept;

    std::unique_ptr<Data> m;
};
