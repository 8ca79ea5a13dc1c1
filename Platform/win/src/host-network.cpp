// The host network configuration over the interfaces in /sys/class/net.
//
// Linux notes:
// - An adapter is a network interface; its bind name is the interface name and its instance
//   GUID a name-based (version 5) UUID of it, so the same interface always has the same GUID.
// - Wireless means the interface has a "wireless" or "phy80211" entry in /sys/class/net/<name>;
//   a name that does not exist there cannot be asked (E_FAIL).
#include <win/host-network.h>

#include <rt/sha1.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The namespace of the interface GUIDs.
constexpr uint8_t g_abHostNetIfNamespace[16] = {0x3b, 0x9e, 0x52, 0x17, 0x6c, 0x0a, 0x4d, 0x84,
                                                0xa1, 0xf3, 0x2e, 0x7d, 0x58, 0xc6, 0x90, 0x4b};

std::atomic<const std::vector<QuilHostNetTestInterface> *> g_pHostNetTestTable{nullptr};

std::filesystem::path hostNetSysPath(const std::string &strName)
{
    return std::filesystem::path("/sys/class/net") / strName;
}

} // namespace

struct QuilNetCfgComponent
{
    std::string strName;
};

struct QuilNetCfg
{
    std::vector<std::string> names;
    std::vector<std::unique_ptr<QuilNetCfgComponent>> components;
};

const RTUUIDVALUE GUID_DEVCLASS_NET = {0x4d36e972, 0xe325, 0x11ce, 0xbf, 0xc1, {0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

RTUUIDVALUE QuilHostNetInterfaceGuid(const char *pszName) noexcept
{
    RTSHA1CONTEXT ctx;
    uint8_t abDigest[RTSHA1_HASH_SIZE] = {};
    if (RT_SUCCESS(RTSha1Init(&ctx)))
    {
        RTSha1Update(&ctx, g_abHostNetIfNamespace, sizeof(g_abHostNetIfNamespace));
        RTSha1Update(&ctx, pszName, std::strlen(pszName));
        RTSha1Final(&ctx, abDigest);
    }
    abDigest[6] = static_cast<uint8_t>((abDigest[6] & 0x0f) | 0x50); // version 5
    abDigest[8] = static_cast<uint8_t>((abDigest[8] & 0x3f) | 0x80); // the standard variant
    RTUUIDVALUE uuid{};
    uuid.u32TimeLow = (uint32_t(abDigest[0]) << 24) | (uint32_t(abDigest[1]) << 16) | (uint32_t(abDigest[2]) << 8)
                    | abDigest[3];
    uuid.u16TimeMid = static_cast<uint16_t>((abDigest[4] << 8) | abDigest[5]);
    uuid.u16TimeHiAndVersion = static_cast<uint16_t>((abDigest[6] << 8) | abDigest[7]);
    uuid.u8ClockSeqHiAndReserved = abDigest[8];
    uuid.u8ClockSeqLow = abDigest[9];
    std::memcpy(uuid.au8Node, &abDigest[10], sizeof(uuid.au8Node));
    return uuid;
}

HRESULT QuilNetCfgWinQueryINetCfg(QuilNetCfg **ppNetCfg, bool, const char16_t *, unsigned, char16_t **ppwszLockedBy) noexcept
{
    if (ppwszLockedBy)
        *ppwszLockedBy = nullptr;
    try
    {
        auto pNetCfg = std::make_unique<QuilNetCfg>();
        if (const auto *pTable = g_pHostNetTestTable.load())
            for (QuilHostNetTestInterface const &rIf : *pTable)
                pNetCfg->names.push_back(rIf.strName);
        else
        {
            std::error_code ec;
            for (auto const &rEntry : std::filesystem::directory_iterator("/sys/class/net", ec))
                pNetCfg->names.push_back(rEntry.path().filename().string());
        }
        *ppNetCfg = pNetCfg.release();
        return S_OK;
    }
    catch (const std::bad_alloc &)
    {
        *ppNetCfg = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT QuilNetCfgWinFreeINetCfg(QuilNetCfg *pNetCfg, bool) noexcept
{
    delete pNetCfg;
    return S_OK;
}

HRESULT QuilNetCfgWinGetComponentByGuid(QuilNetCfg *pNetCfg, const RTUUIDVALUE &rClassGuid,
                                        const RTUUIDVALUE &rComponentGuid, QuilNetCfgComponent **ppComponent) noexcept
{
    *ppComponent = nullptr;
    if (!pNetCfg)
        return E_POINTER;
    if (std::memcmp(&rClassGuid, &GUID_DEVCLASS_NET, sizeof(RTUUIDVALUE)) != 0)
        return S_FALSE;
    for (std::string const &rName : pNetCfg->names)
    {
        RTUUIDVALUE const guid = QuilHostNetInterfaceGuid(rName.c_str());
        if (std::memcmp(&guid, &rComponentGuid, sizeof(guid)) == 0)
        {
            try
            {
                pNetCfg->components.push_back(std::make_unique<QuilNetCfgComponent>(QuilNetCfgComponent{rName}));
            }
            catch (const std::bad_alloc &)
            {
                return E_OUTOFMEMORY;
            }
            *ppComponent = pNetCfg->components.back().get();
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT QuilNetCfgWinGetBindName(QuilNetCfgComponent *pComponent, char16_t **ppwszBindName) noexcept
{
    *ppwszBindName = nullptr;
    if (!pComponent)
        return E_POINTER;
    return RT_SUCCESS(RTStrToUtf16(pComponent->strName.c_str(), ppwszBindName)) ? S_OK : E_OUTOFMEMORY;
}

HRESULT QuilHostNetIsWireless(const char *pszBindName, bool *pfWireless) noexcept
{
    *pfWireless = false;
    if (const auto *pTable = g_pHostNetTestTable.load())
    {
        for (QuilHostNetTestInterface const &rIf : *pTable)
            if (rIf.strName == pszBindName)
            {
                if (rIf.fQueryFails)
                    return E_FAIL;
                *pfWireless = rIf.fWireless;
                return S_OK;
            }
        return E_FAIL;
    }
    std::error_code ec;
    std::filesystem::path const dir = hostNetSysPath(pszBindName);
    if (!std::filesystem::exists(dir, ec))
        return E_FAIL;
    *pfWireless = std::filesystem::exists(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec);
    return S_OK;
}

void QuilHostNetSetTestTable(const std::vector<QuilHostNetTestInterface> *pTable) noexcept
{
    g_pHostNetTestTable.store(pTable);
}
