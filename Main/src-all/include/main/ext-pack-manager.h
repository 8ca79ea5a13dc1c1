// ExtPackManager: the registry of the installed extension packs. It finds the packs below its
// base folder and loads them, answers which packs exist and which are usable, hands out their
// remote display modules and tells them when the server, a console or a VM is at a given point.
//
// The server and the console library both build it: the server's manager (ServerProcess) gets
// the root object, the one in a VM process (VmProcess) none, and may not open or install pack
// files.
#pragma once

#include <main/ext-pack-module.h>
#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>
#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

class ExtPack;
class ExtPackFile;
class ProgressRegistry;
namespace util {
class AutoLockBase;
class AutoWriteLock;
}

class ExtPackManager : public QuillstoneBase, public com::DispatchImpl<IExtPackManager>
{
public:
    QUIL_API_OBJECT(ExtPackManager, IExtPackManager)

    /** Aggregates nothing: the manager carries no free-threaded marshaler. */
    HRESULT FinalConstruct() noexcept { return S_OK; }

    /** The server's form: aRoot is the root object, for the packs' hooks and for progress objects. */
    template <class TRoot>
        requires std::is_convertible_v<TRoot *, IQuillstone *> && std::is_convertible_v<TRoot *, ProgressRegistry *>
    HRESULT initExtPackManager(TRoot *aRoot, ExtPackContext aContext)
    {
        return initExtPackManager(aRoot, aRoot, aContext);
    }
    /** A VM process's form: no root object. */
    HRESULT initExtPackManager(std::nullptr_t, ExtPackContext aContext)
    {
        return initExtPackManager(nullptr, nullptr, aContext);
    }
    /**
     * Finds and loads the packs of "ExtensionPacks" beside the program; none when that folder
     * is missing. A pack that fails its checks is kept as unusable; internal failures fail.
     */
    HRESULT initExtPackManager(IQuillstone *aRoot, ProgressRegistry *aProgressRegistry, ExtPackContext aContext);
    /** The same over the base and certificate folders given (tests). */
    HRESULT initExtPackManager(IQuillstone *aRoot, ProgressRegistry *aProgressRegistry, ExtPackContext aContext,
                               const com::Utf8Str &aBaseDir, const com::Utf8Str &aCertificateDir);
    void uninit() override;

    const com::Utf8Str &baseDir() const noexcept { return mBaseDir; }
    const com::Utf8Str &certificateDir() const noexcept { return mCertificateDir; }
    ExtPackContext context() const noexcept { return mContext; }

    /**
     * The first pack whose name has aName's length and equals it ignoring case; null when
     * none. The caller holds the manager's lock and keeps the pointer no longer.
     */
    ExtPack *findExtPack(const com::Utf8Str &aName);
    /** Drops the pack of that name from the list; the caller holds the write lock. */
    void removeExtPack(const com::Utf8Str &aName);
    /**
     * Brings one pack in line with the disk (the caller holds the write lock): a known pack
     * is refreshed, or dropped when its folder is gone; an unknown one is looked for (also in
     * other letter case) and added. *aExtPack (optional, not counted) is the pack or null.
     * With aUnusableIsError an unusable pack is E_FAIL with its reason.
     */
    HRESULT refreshExtPack(const com::Utf8Str &aName, bool aUnusableIsError, ExtPack **aExtPack);
    /** QUIL_E_OBJECT_NOT_FOUND "No extension pack by the name '%s' was found", or the pack's checkQrde. */
    HRESULT checkQrdeExtPack(const com::Utf8Str &aName);
    /** checkQrdeExtPack, then the full path of the pack's remote display module in aPath. */
    HRESULT getQrdeLibraryPathForExtPack(const com::Utf8Str &aName, com::Utf8Str *aPath);
    /** The first usable pack, in list order, with a remote display module; empty when none. */
    HRESULT findDefaultQrdeExtPack(com::Utf8Str &aName);
    bool isExtPackUsable(const com::Utf8Str &aName);
    /** The list of packs in the release log. */
    void logInstalledPacks();

    // The packs' hooks, each called with the manager's lock given back. The ready broadcasts
    // tell each loaded pack once; the others reach every usable pack with that hook.

    void callAllServerReadyHooks();
    void callAllConsoleReadyHooks(IConsole *aConsole);
    void callAllVmCreatedHooks(IMachine *aMachine);
    /** The first failing hook's status ends the walk and is returned; VINF_SUCCESS otherwise. */
    int callAllVmConfigureVmmHooks(IConsole *aConsole, UVM *aVM);
    int callAllVmPowerOnHooks(IConsole *aConsole, UVM *aVM);
    void callAllVmPowerOffHooks(IConsole *aConsole, UVM *aVM);

    // Installation and removal, on the jobs' threads (the server's manager only installs). Each
    // job holds the write lock from its start to the pack's reload, and gives it back around the
    // pack's hooks and for the closing server-ready broadcast.

    /** Runs the helper on aFile ("--replace" after the old pack's uninstall hook), then loads the pack. */
    HRESULT performInstall(ExtPackFile *aFile, bool aReplace, const com::Utf8Str &aDisplayInfo);
    /** The pack's uninstall hook (unless aForced) and unloading, then the helper removes it. */
    HRESULT performUninstall(const com::Utf8Str &aName, bool aForced, const com::Utf8Str &aDisplayInfo);
    /**
     * Runs the install helper program beside the program with aCommand and aOptions, after the
     * display information pair when aDisplayInfo is given and not empty, and reads its standard
     * error: S_OK when it ends with status 0 and the success marker, else its message.
     */
    HRESULT runSetUidToRootHelper(const com::Utf8Str *aDisplayInfo, const char *aCommand,
                                  const std::vector<const char *> &aOptions);

    // The jobs' threads. A job completes its progress through the root object, so the
    // manager's uninit, which the root object's runs, waits until every job has ended.

    /** Counts a job whose thread is about to start; the caller is a caller of the manager. */
    void jobStarting() noexcept;
    /** The job's thread is done with its job: called before it lets go of the manager. */
    void jobEnded() noexcept;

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
    /** aBaseDir and aCertificateDir null: beside the program. */
    HRESULT initCommon(IQuillstone *aRoot, ProgressRegistry *aProgressRegistry, ExtPackContext aContext,
                       const com::Utf8Str *aBaseDir, const com::Utf8Str *aCertificateDir);
    /** Creates and checks a pack of that name and folder, and appends it to the list. */
    HRESULT addExtPack(const char *aName, const char *aDir, ExtPack **aExtPack = nullptr);
    /**
     * A ready broadcast over the live list: fnCall tells one pack and answers whether it gave
     * the lock back, after which the walk starts again (the list may have changed).
     */
    template <class Fn>
    void walkReadyHooks(Fn &&fnCall);
    /** The configure or power-on broadcast: aCall for each pack until one fails. */
    int callAllVmStatusHooks(bool (ExtPack::*aCall)(IConsole *, UVM *, util::AutoLockBase *, int *), IConsole *aConsole,
                             UVM *aVM);
    /** A broadcast over a copy of the list, under the write lock; stops when fnCall says so. */
    template <class Fn>
    void walkCopyOfPacks(Fn &&fnCall);

    com::Utf8Str mBaseDir;
    com::Utf8Str mCertificateDir;
    std::vector<ComObjPtr<ExtPack>> mInstalledExtPacks;
    IQuillstone *mRoot = nullptr; // not counted: the root object owns the manager
    ProgressRegistry *mProgressRegistry = nullptr;
    ExtPackContext mContext = ExtPackContext::Invalid;
    std::atomic<uint32_t> mcRunningJobs{0};
};
