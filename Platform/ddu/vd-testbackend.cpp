// Scripted back ends for tests: records and behaviour set by the test, opens and creates that
// wait on a latch while reporting progress, scripted errors, configuration keys and a TCP
// connection through the caller's interfaces.
#include "vd-image-open.h"

#include <ddu/vd-testhooks.h>
#include <rt/strtonum.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct VDTESTBACKEND
{
    VDTESTBACKENDSCRIPT Script;
    VDBackend Backend;
    std::mutex Mtx;
    std::condition_variable Cond;
    bool fLatchOpen = true;
    unsigned cWaiting = 0;
    std::map<std::string, std::string> Values;
};

namespace {

constexpr uint64_t SCRIPTED_BLOCK = 64 * 1024;

/** An image held in memory, in blocks that exist once written. */
class ScriptedImage : public VDImage
{
public:
    ScriptedImage(uint64_t cbSize, unsigned fFlags) : m_cbSize(cbSize), m_fFlags(fFlags) {}

    int read(uint64_t off, void *pv, size_t cb, size_t *pcbRun) override
    {
        uint64_t const offIn = off % SCRIPTED_BLOCK;
        *pcbRun = size_t(std::min<uint64_t>(cb, SCRIPTED_BLOCK - offIn));
        auto const It = m_Blocks.find(off / SCRIPTED_BLOCK);
        if (It == m_Blocks.end())
            return VERR_VD_BLOCK_FREE;
        memcpy(pv, &It->second[offIn], *pcbRun);
        return VINF_SUCCESS;
    }

    int write(uint64_t off, const void *pv, size_t cb, size_t *pcbRun, uint64_t *poffBlock, size_t *pcbBlock) override
    {
        uint64_t const iBlock = off / SCRIPTED_BLOCK;
        uint64_t const offIn = off % SCRIPTED_BLOCK;
        *pcbRun = size_t(std::min<uint64_t>(cb, SCRIPTED_BLOCK - offIn));
        auto It = m_Blocks.find(iBlock);
        if (It == m_Blocks.end())
        {
            size_t const cbBlock = size_t(std::min(SCRIPTED_BLOCK, m_cbSize - iBlock * SCRIPTED_BLOCK));
            if (offIn != 0 || *pcbRun < cbBlock)
            {
                *poffBlock = iBlock * SCRIPTED_BLOCK;
                *pcbBlock = cbBlock;
                return VERR_VD_BLOCK_FREE;
            }
            It = m_Blocks.emplace(iBlock, std::vector<uint8_t>(SCRIPTED_BLOCK, 0)).first;
        }
        memcpy(&It->second[offIn], pv, *pcbRun);
        return VINF_SUCCESS;
    }

    int flush() override { return VINF_SUCCESS; }
    uint64_t size() const override { return m_cbSize; }
    unsigned imageFlags() const override
    {
        return RTUuidIsNull(&m_ParentUuid) ? m_fFlags : m_fFlags | VD_IMAGE_FLAGS_DIFF;
    }
    bool hasStorage() const override { return m_fStorage; }
    int setUuid(const RTUUIDVALUE &Uuid) override
    {
        m_Uuid = Uuid;
        return VINF_SUCCESS;
    }
    int setParentUuid(const RTUUIDVALUE &Uuid, VDImage *) override
    {
        m_ParentUuid = Uuid;
        return VINF_SUCCESS;
    }

    /** Called for creates and opens alike. */
    void init(const RTUUIDVALUE &Uuid, const RTUUIDVALUE &ParentUuid, std::unique_ptr<VDStorage> pStorage)
    {
        m_Uuid = Uuid;
        m_ParentUuid = ParentUuid;
        m_fStorage = pStorage != nullptr;
        m_pStorage = std::move(pStorage);
    }

private:
    uint64_t m_cbSize;
    unsigned m_fFlags;
    bool m_fStorage = false;
    std::map<uint64_t, std::vector<uint8_t>> m_Blocks;
};

/** Reports rising progress while the latch is closed; a failing callback ends the wait. */
int waitAtLatch(VDTESTBACKEND &B, const VDProgress &Progress)
{
    int rc = Progress.report(0);
    std::unique_lock<std::mutex> Lock(B.Mtx);
    unsigned uPercent = 0;
    while (RT_SUCCESS(rc) && !B.fLatchOpen)
    {
        B.cWaiting++;
        B.Cond.notify_all();
        B.Cond.wait_for(Lock, std::chrono::milliseconds(10));
        B.cWaiting--;
        if (B.fLatchOpen)
            break;
        uPercent = std::min(uPercent + 1, 99u);
        Lock.unlock();
        rc = Progress.report(uPercent);
        Lock.lock();
    }
    return rc;
}

/** Checks the back end's keys with the configuration interface and reads each one. */
int readKeys(VDTESTBACKEND &B, const VDOpenParams &Params)
{
    std::map<std::string, std::string> Values;
    const VDINTERFACECONFIG *pCfg = Params.Ifs.pConfig;
    if (pCfg && B.Script.paKeys)
    {
        std::string strValid;
        for (const VDCONFIGINFO *pKey = B.Script.paKeys; pKey->pszKey; pKey++)
            strValid.append(pKey->pszKey).push_back('\0');
        strValid.push_back('\0');
        if (!pCfg->pfnAreKeysValid(Params.Ifs.pvConfigUser, strValid.data()))
            return VD_ERROR(Params.Err, VERR_INVALID_PARAMETER, "The configuration of '%s' has unknown keys",
                            Params.pszFilename);
        for (const VDCONFIGINFO *pKey = B.Script.paKeys; pKey->pszKey; pKey++)
        {
            size_t cbValue = 0;
            int rc = pCfg->pfnQuerySize(Params.Ifs.pvConfigUser, pKey->pszKey, &cbValue);
            if (rc == VERR_CFGM_VALUE_NOT_FOUND)
                continue;
            if (RT_FAILURE(rc))
                return rc;
            // One byte more than asked: sizes may or may not count the terminator.
            std::vector<char> achValue(cbValue + 1, '\0');
            rc = pCfg->pfnQuery(Params.Ifs.pvConfigUser, pKey->pszKey, achValue.data(), achValue.size());
            if (RT_FAILURE(rc))
                return VD_ERROR(Params.Err, rc, "Could not read the configuration key '%s'", pKey->pszKey);
            Values[pKey->pszKey] = achValue.data();
        }
    }
    std::lock_guard<std::mutex> Lock(B.Mtx);
    B.Values = std::move(Values);
    return VINF_SUCCESS;
}

/** Connects to the "host:port" the connect key holds, sends the location and a newline. */
int connectOut(VDTESTBACKEND &B, const VDOpenParams &Params)
{
    if (!B.Script.pszConnectKey)
        return VINF_SUCCESS;
    std::string strTarget;
    {
        std::lock_guard<std::mutex> Lock(B.Mtx);
        auto const It = B.Values.find(B.Script.pszConnectKey);
        if (It != B.Values.end())
            strTarget = It->second;
    }
    size_t const offColon = strTarget.rfind(':');
    uint32_t uPort = 0;
    if (offColon == std::string::npos
        || RT_FAILURE(RTStrToUInt32Full(strTarget.c_str() + offColon + 1, 10, &uPort)) || uPort == 0 || uPort > 65535)
        return VD_ERROR(Params.Err, VERR_INVALID_PARAMETER, "The key '%s' holds no \"host:port\" ('%s')",
                        B.Script.pszConnectKey, strTarget.c_str());
    const VDINTERFACETCPNET *pTcp = Params.Ifs.pTcp;
    if (!pTcp)
        return VD_ERROR(Params.Err, VERR_INVALID_PARAMETER, "The image list of '%s' has no TCP interface",
                        Params.pszFilename);
    VDSOCKET Sock = nullptr;
    int rc = pTcp->pfnSocketCreate(0, &Sock);
    if (RT_FAILURE(rc))
        return VD_ERROR(Params.Err, rc, "Could not create a socket");
    rc = pTcp->pfnClientConnect(Sock, strTarget.substr(0, offColon).c_str(), uPort);
    if (RT_SUCCESS(rc))
    {
        std::string const strLine = std::string(Params.pszFilename) + "\n";
        rc = pTcp->pfnWrite(Sock, strLine.data(), strLine.size());
        int const rc2 = pTcp->pfnClientClose(Sock);
        if (RT_SUCCESS(rc))
            rc = rc2;
    }
    pTcp->pfnSocketDestroy(Sock);
    if (RT_FAILURE(rc))
        return VD_ERROR(Params.Err, rc, "Could not talk to %s", strTarget.c_str());
    return VINF_SUCCESS;
}

/** The steps open and create share, up to the scripted status. */
int runScript(VDTESTBACKEND &B, const VDOpenParams &Params, int rcScripted)
{
    int rc = waitAtLatch(B, Params.Progress);
    if (RT_SUCCESS(rc))
        rc = readKeys(B, Params);
    if (RT_SUCCESS(rc))
        rc = connectOut(B, Params);
    if (RT_SUCCESS(rc) && RT_FAILURE(rcScripted))
        rc = VD_ERROR(Params.Err, rcScripted, "%s", B.Script.pszError ? B.Script.pszError : "");
    return rc;
}

int scriptedOpen(const VDOpenParams &Params, std::unique_ptr<VDImage> *ppImage)
{
    VDTESTBACKEND &B = *Params.pBackend->pScript;
    int rc = runScript(B, Params, B.Script.rcOpen);
    std::unique_ptr<VDStorage> pStorage;
    if (RT_SUCCESS(rc) && (B.Script.fCaps & VD_CAP_FILE))
        rc = vdOpenImageStorage(Params, &pStorage);
    if (RT_SUCCESS(rc))
        rc = Params.Progress.report(100);
    if (RT_FAILURE(rc))
        return rc;
    auto pImage = std::make_unique<ScriptedImage>(B.Script.cbOpenSize, 0);
    pImage->init(B.Script.OpenUuid, B.Script.OpenParentUuid, std::move(pStorage));
    *ppImage = std::move(pImage);
    return VINF_SUCCESS;
}

int scriptedCreate(const VDCreateParams &Params, std::unique_ptr<VDImage> *ppImage)
{
    VDTESTBACKEND &B = *Params.pBackend->pScript;
    if (Params.cbSize == 0 || Params.cbSize % 512)
        return VERR_VD_INVALID_SIZE;
    int rc = runScript(B, Params, B.Script.rcCreate);
    std::unique_ptr<VDStorage> pStorage;
    if (RT_SUCCESS(rc) && (B.Script.fCaps & VD_CAP_FILE))
        rc = vdCreateImageStorage(Params, &pStorage);
    if (RT_SUCCESS(rc))
        rc = Params.Progress.report(100);
    if (RT_FAILURE(rc))
    {
        vdAbandonCreated(Params, pStorage);
        return rc;
    }
    auto pImage = std::make_unique<ScriptedImage>(Params.cbSize, Params.uImageFlags & ~VD_IMAGE_FLAGS_DIFF);
    pImage->init(Params.Uuid, Params.ParentUuid, std::move(pStorage));
    *ppImage = std::move(pImage);
    return VINF_SUCCESS;
}

} // namespace

VDTESTBACKEND *VDTestBackendCreate(const VDTESTBACKENDSCRIPT &Script) noexcept
{
    auto *pBackend = new (std::nothrow) VDTESTBACKEND();
    if (!pBackend)
        return nullptr;
    pBackend->Script = Script;
    pBackend->fLatchOpen = Script.fLatchOpen;
    pBackend->Backend = VDBackend{Script.pszName, Script.fCaps,  Script.paExtensions, Script.paKeys, nullptr,
                                  scriptedOpen,   scriptedCreate, pBackend};
    return pBackend;
}

void VDTestBackendDestroy(VDTESTBACKEND *pBackend) noexcept
{
    delete pBackend;
}

void VDTestBackendOpenLatch(VDTESTBACKEND *pBackend) noexcept
{
    std::lock_guard<std::mutex> Lock(pBackend->Mtx);
    pBackend->fLatchOpen = true;
    pBackend->Cond.notify_all();
}

void VDTestBackendCloseLatch(VDTESTBACKEND *pBackend) noexcept
{
    std::lock_guard<std::mutex> Lock(pBackend->Mtx);
    pBackend->fLatchOpen = false;
}

bool VDTestBackendWaitForWaiter(VDTESTBACKEND *pBackend, uint32_t cMillies) noexcept
{
    std::unique_lock<std::mutex> Lock(pBackend->Mtx);
    return pBackend->Cond.wait_for(Lock, std::chrono::milliseconds(cMillies),
                                   [pBackend] { return pBackend->cWaiting > 0; });
}

const char *VDTestBackendValue(VDTESTBACKEND *pBackend, const char *pszKey) noexcept
{
    std::lock_guard<std::mutex> Lock(pBackend->Mtx);
    auto const It = pBackend->Values.find(pszKey);
    return It == pBackend->Values.end() ? nullptr : It->second.c_str();
}

const VDBackend *vdTestBackendRecord(VDTESTBACKEND *pBackend) noexcept
{
    return &pBackend->Backend;
}
