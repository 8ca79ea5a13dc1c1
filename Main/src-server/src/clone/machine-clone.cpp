// Machine cloning: IMachine::CloneTo's checks, and the cloner's plan: which images and saved
// states of which machine states are copied, the progress's operations and weights, and the
// start of the "MachineClone" thread.
#include "machine-clone.h"

#include <server/root/quillstone.h>
#include <server/snapshot/snapshot-machine.h>

#include "machine/machine-data.h"

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>
#include <rt/file.h>

#include <algorithm>
#include <memory>

namespace {

/** The size in bytes of the file at pszPath. */
int cloneQueryFileSize(const char *pszPath, uint64_t *pcb)
{
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    int vrc = RTFileOpen(&hFile, pszPath, RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_NONE);
    if (RT_FAILURE(vrc))
        return vrc;
    vrc = RTFileGetSize(hFile, pcb);
    RTFileClose(hFile);
    return vrc;
}

/** Whole MiB, rounded up, as the plan weighs an image. */
uint32_t cloneImageWeight(LONG64 cbSize)
{
    return static_cast<uint32_t>((cbSize + 1048575) / 1048576);
}

} // namespace

HRESULT Machine::CloneTo(IMachine *aTarget, CloneMode aMode, SAFEARRAY *aOptions, IProgress **aProgress)
{
    if (!aTarget)
        return setError(E_INVALIDARG, "Argument %s is NULL", "pTarget");
    HRESULT hrc = outPointerCheck(aProgress, "pProgress");
    if (FAILED(hrc))
        return hrc;
    if (aMode == CloneMode_MachineAndChildStates)
        return setError(QUIL_E_NOT_SUPPORTED, "The clone mode \"Machine and child states\" is not yet supported. "
                                              "Please try again in the next Quillstone maintenance update");
    std::vector<CloneOptions> llOptions;
    {
        com::SafeArray<CloneOptions> options(aOptions);
        llOptions.assign(options.raw(), options.raw() + options.size());
    }
    auto const fnHas = [&](CloneOptions enm) {
        return std::find(llOptions.begin(), llOptions.end(), enm) != llOptions.end();
    };
    if (fnHas(CloneOptions_Link))
    {
        if (!isSnapshotMachine())
            return setError(E_INVALIDARG, "Linked clone can only be created from a snapshot");
        if (aMode != CloneMode_MachineState)
            return setError(E_INVALIDARG, "Linked clone can only be created for a single machine state");
    }
    if (fnHas(CloneOptions_KeepAllMACs) && fnHas(CloneOptions_KeepNATMACs))
        return E_INVALIDARG;

    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // The target must be another plain machine of this server: one sharing this machine's lock
    // (the machine itself, its session or snapshot machines) would make the run take that lock
    // for reading and then for writing on one thread.
    Machine *const pTarget = dynamic_cast<Machine *>(aTarget);
    if (!pTarget || pTarget->isSnapshotMachine() || pTarget->isSessionMachine()
        || pTarget->lockHandle() == lockHandle())
        return argumentConditionCheck(false, "pTarget", "another machine");
    AutoCaller targetCaller(pTarget);
    if (FAILED(targetCaller.rc()))
        return targetCaller.rc();

    auto pCloner = std::make_unique<MachineCloneVM>(this, pTarget, aMode, std::move(llOptions));
    hrc = pCloner->begin(aProgress);
    if (SUCCEEDED(hrc))
        pCloner.release(); // the thread owns it
    return hrc;
}

MachineCloneVM::MachineCloneVM(Machine *aMachine, Machine *aTarget, CloneMode aMode,
                               std::vector<CloneOptions> aOptions)
    : m_pCalled(aMachine), m_pSource(aMachine), m_pTarget(aTarget), m_mode(aMode), m_options(std::move(aOptions))
{
}

bool MachineCloneVM::hasOption(CloneOptions aOption) const
{
    return std::find(m_options.begin(), m_options.end(), aOption) != m_options.end();
}

HRESULT MachineCloneVM::collectSnapshotMachines(ISnapshot *aSnapshot, std::vector<ComPtr<IMachine>> &rMachines)
{
    com::Bstr bstrName;
    HRESULT hrc = aSnapshot->get_Name(bstrName.asOutParam());
    if (FAILED(hrc))
        return hrc;
    ComPtr<IMachine> pMachine;
    hrc = aSnapshot->get_Machine(pMachine.asOutParam());
    if (FAILED(hrc))
        return hrc;
    rMachines.push_back(pMachine);
    com::SafeIfaceArray<ISnapshot> children;
    hrc = aSnapshot->get_Children(children.outParam());
    for (size_t i = 0; SUCCEEDED(hrc) && i < children.size(); ++i)
        hrc = collectSnapshotMachines(children[i], rMachines);
    return hrc;
}

HRESULT MachineCloneVM::planMachineStates(const std::vector<ComPtr<IMachine>> &llMachines, ULONG &cOperations,
                                          ULONG &uTotalWeight)
{
    bool const fLinked = hasOption(CloneOptions_Link);
    for (const ComPtr<IMachine> &pMachine : llMachines)
    {
        com::SafeIfaceArray<IMediumAttachment> attachments;
        HRESULT hrc = pMachine->get_MediumAttachments(attachments.outParam());
        if (FAILED(hrc))
            return hrc;
        for (size_t i = 0; i < attachments.size(); ++i)
        {
            DeviceType enmType = DeviceType_Null;
            hrc = attachments[i]->get_Type(&enmType);
            if (FAILED(hrc))
                return hrc;
            if (enmType != DeviceType_HardDisk)
                continue;
            ComPtr<IMedium> pMedium;
            hrc = attachments[i]->get_Medium(pMedium.asOutParam());
            if (FAILED(hrc))
                return hrc;
            if (!pMedium)
                continue;

            CloneMediumChain chain;
            chain.fLinked = fLinked;
            MediumState enmState = MediumState_NotCreated;
            if (m_mode == CloneMode_MachineState)
            {
                LONG64 cbSize = 0;
                ComPtr<IMedium> pBase;
                com::Bstr bstrBaseName;
                hrc = pMedium->RefreshState(&enmState);
                if (SUCCEEDED(hrc))
                    hrc = pMedium->get_Size(&cbSize);
                if (SUCCEEDED(hrc))
                    hrc = pMedium->get_Base(pBase.asOutParam());
                if (SUCCEEDED(hrc))
                    hrc = pBase->get_Name(bstrBaseName.asOutParam());
                if (FAILED(hrc))
                    return hrc;
                chain.llItems.push_back({com::Utf8Str(bstrBaseName), pMedium, fLinked ? 0 : cloneImageWeight(cbSize)});
            }
            else
            {
                for (ComPtr<IMedium> p = pMedium; p;)
                {
                    LONG64 cbSize = 0;
                    hrc = p->RefreshState(&enmState);
                    if (SUCCEEDED(hrc))
                        hrc = p->get_Size(&cbSize);
                    if (FAILED(hrc))
                        return hrc;
                    chain.llItems.push_back({com::Utf8Str(), p, cloneImageWeight(cbSize)});
                    ComPtr<IMedium> pParent;
                    hrc = p->get_Parent(pParent.asOutParam());
                    if (FAILED(hrc))
                        return hrc;
                    p = pParent;
                }
            }
            if (fLinked)
            {
                ++cOperations;
                ++uTotalWeight;
            }
            else
            {
                // An image's weight includes its parents': copying it reads the whole chain below.
                uint32_t uLargest = 0;
                for (auto it = chain.llItems.rbegin(); it != chain.llItems.rend(); ++it)
                {
                    it->uWeight += uLargest;
                    uLargest = std::max(uLargest, it->uWeight);
                    ++cOperations;
                    uTotalWeight += it->uWeight;
                }
            }
            m_llMedia.push_back(std::move(chain));
        }

        com::Bstr bstrStateFile;
        hrc = pMachine->get_StateFilePath(bstrStateFile.asOutParam());
        if (FAILED(hrc))
            return hrc;
        if (!bstrStateFile.isEmpty())
        {
            com::Utf8Str const strFile(bstrStateFile);
            uint64_t cbFile = 0;
            int const vrc = cloneQueryFileSize(strFile.c_str(), &cbFile);
            if (RT_FAILURE(vrc))
                return m_pCalled->setError(QUIL_E_RUNTIME_ERROR, "Could not query file size of '%s' (%Rrc)",
                                           strFile.c_str(), vrc);
            uint32_t const uWeight = static_cast<uint32_t>((2 * cbFile + 2097150) / 1048576);
            SnapshotMachine *const pSnapshotMachine = dynamic_cast<SnapshotMachine *>(static_cast<IMachine *>(pMachine));
            m_llSaveStateFiles.push_back(
                {pSnapshotMachine ? pSnapshotMachine->getSnapshotId() : com::Guid(), strFile, uWeight});
            ++cOperations;
            uTotalWeight += uWeight;
        }
    }
    return S_OK;
}

HRESULT MachineCloneVM::begin(IProgress **aProgress)
{
    if (m_pSource->isSessionMachine())
        return E_FAIL;
    HRESULT hrc = S_OK;
    if (m_mode == CloneMode_AllStates && m_pSource->isSnapshotMachine())
    {
        com::Bstr bstrId;
        hrc = m_pSource->get_Id(bstrId.asOutParam());
        if (FAILED(hrc))
            return hrc;
        ComObjPtr<Machine> pOwner;
        hrc = m_pSource->getParent()->findMachine(com::Guid(bstrId), false /*fPermitInaccessible*/,
                                                  true /*aSetError*/, &pOwner);
        if (FAILED(hrc))
            return hrc;
        m_pSource = pOwner;
    }

    ComObjPtr<Machine> const pTarget = m_pTarget;
    util::AutoWriteLock trgLock(pTarget);
    if (m_pSource->isSnapshotMachine())
        m_snapshotId = static_cast<SnapshotMachine *>(static_cast<Machine *>(m_pSource))->getSnapshotId();

    std::vector<ComPtr<IMachine>> llMachines{ComPtr<IMachine>(static_cast<IMachine *>(m_pSource))};
    if (m_mode == CloneMode_AllStates)
    {
        ULONG cSnapshots = 0;
        hrc = m_pSource->get_SnapshotCount(&cSnapshots);
        if (SUCCEEDED(hrc) && cSnapshots > 0)
        {
            ComPtr<ISnapshot> pFirst;
            hrc = m_pSource->FindSnapshot(com::Bstr("").raw(), pFirst.asOutParam());
            if (SUCCEEDED(hrc))
                hrc = collectSnapshotMachines(pFirst, llMachines);
        }
        if (FAILED(hrc))
            return hrc;
    }

    ULONG cOperations = 2; // "Initialize Cloning" and the final step
    ULONG uTotalWeight = 2;
    hrc = planMachineStates(llMachines, cOperations, uTotalWeight);
    if (FAILED(hrc))
        return hrc;

    ComObjPtr<Progress> pProgress;
    hrc = pProgress.createObject();
    if (SUCCEEDED(hrc))
        hrc = pProgress->init(m_pSource->getParent(), static_cast<IMachine *>(m_pSource),
                              com::Bstr("Cloning Machine").raw(), TRUE /*aCancelable*/, cOperations, uTotalWeight,
                              com::Bstr("Initialize Cloning").raw(), 1);
    if (FAILED(hrc))
        return hrc;
    m_pProgress = pProgress;

    // From here on the thread owns the cloner: only locals are used below. A stop of the server
    // waits for the clone from now until the thread's end.
    ComObjPtr<Machine> const pCalled = m_pCalled;
    Quillstone *const pRoot = pCalled->getParent();
    pRoot->beginClone();
    int const vrc = RTThreadCreate(nullptr, threadEntry, this, 0, RTTHREADTYPE_USER_NORMAL_6, 0, "MachineClone");
    if (RT_FAILURE(vrc))
    {
        pRoot->endClone();
        hrc = pCalled->setError(QUIL_E_RUNTIME_ERROR, "Could not create machine clone thread (%Rrc)", vrc);
        pProgress->notifyComplete(hrc); // registered with the root object: it must not stay open
        return hrc;
    }
    pProgress.queryInterfaceTo(aProgress);
    return S_OK;
}

int MachineCloneVM::threadEntry(RTTHREAD /*hThread*/, void *pvUser)
{
    std::unique_ptr<MachineCloneVM> pCloner(static_cast<MachineCloneVM *>(pvUser));
    if (!pCloner)
        return VERR_INVALID_POINTER;
    Quillstone *const pRoot = pCloner->m_pCalled->getParent();
    HRESULT hrc = pCloner->run();
    // A cancel ends the run at its next step (or its copy) with whatever that step said, often
    // nothing: the caller is told what ended.
    BOOL fCanceled = FALSE;
    if (FAILED(hrc) && SUCCEEDED(pCloner->m_pProgress->get_Canceled(&fCanceled)) && fCanceled)
        hrc = pCloner->m_pCalled->setError(E_FAIL, "The clone of the machine '%s' to '%s' was cancelled",
                                           pCloner->m_pCalled->getName().c_str(), pCloner->m_pTarget->getName().c_str());
    pCloner->m_pProgress->notifyComplete(hrc);
    pCloner.reset();
    pRoot->endClone();
    return VINF_SUCCESS;
}
