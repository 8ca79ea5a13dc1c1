// The string cache: a hash map from text to one reference-counted copy, under the cache's
// lock; the copy carries a header that names its cache and holds its count.
#include <rt/err.h>
#include <rt/strcache.h>
#include <rt/string.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

struct Entry
{
    static constexpr uint32_t kMagic = 0x19560405;
    uint32_t u32Magic;
    std::atomic<uint32_t> cRefs;
    RTSTRCACHEINT *pCache;
    size_t cch;

    char *text() noexcept { return reinterpret_cast<char *>(this + 1); }
    static Entry *fromText(const char *psz) noexcept
    {
        auto *pEntry = reinterpret_cast<Entry *>(const_cast<char *>(psz)) - 1;
        return pEntry->u32Magic == kMagic ? pEntry : nullptr;
    }
};
static_assert(sizeof(Entry) % 8 == 0);

std::mutex g_DefaultMtx;
RTSTRCACHEINT *g_pDefault = nullptr;

} // namespace

struct RTSTRCACHEINT
{
    static constexpr uint32_t kMagic = 0x19581012;
    uint32_t u32Magic = kMagic;
    std::string strName;
    std::mutex Mtx;
    std::unordered_map<std::string_view, Entry *> Map;

    ~RTSTRCACHEINT()
    {
        for (auto &[sv, pEntry] : Map)
        {
            pEntry->u32Magic = ~Entry::kMagic;
            std::free(pEntry);
        }
        u32Magic = ~kMagic;
    }
};

namespace {

RTSTRCACHEINT *resolve(RTSTRCACHE hStrCache) noexcept
{
    if (hStrCache == RTSTRCACHE_DEFAULT)
    {
        std::lock_guard Lock(g_DefaultMtx);
        if (!g_pDefault)
        {
            try
            {
                g_pDefault = new RTSTRCACHEINT;
                g_pDefault->strName = "default";
            }
            catch (...)
            {
                delete g_pDefault;
                g_pDefault = nullptr;
            }
        }
        return g_pDefault;
    }
    if (!RT_VALID_PTR(hStrCache) || hStrCache->u32Magic != RTSTRCACHEINT::kMagic)
        return nullptr;
    return hStrCache;
}

} // namespace

int RTStrCacheCreate(PRTSTRCACHE phStrCache, const char *pszName) noexcept
{
    if (!phStrCache)
        return VERR_INVALID_POINTER;
    *phStrCache = NIL_RTSTRCACHE;
    try
    {
        auto *pCache = new RTSTRCACHEINT;
        pCache->strName = pszName ? pszName : "";
        *phStrCache = pCache;
        return VINF_SUCCESS;
    }
    catch (...)
    {
        return VERR_NO_MEMORY;
    }
}

int RTStrCacheDestroy(RTSTRCACHE hStrCache) noexcept
{
    if (hStrCache == NIL_RTSTRCACHE)
        return VINF_SUCCESS;
    if (hStrCache == RTSTRCACHE_DEFAULT)
    {
        std::lock_guard Lock(g_DefaultMtx);
        delete g_pDefault;
        g_pDefault = nullptr;
        return VINF_SUCCESS;
    }
    if (!RT_VALID_PTR(hStrCache) || hStrCache->u32Magic != RTSTRCACHEINT::kMagic)
        return VERR_INVALID_HANDLE;
    delete hStrCache;
    return VINF_SUCCESS;
}

const char *RTStrCacheEnterN(RTSTRCACHE hStrCache, const char *pchString, size_t cchString) noexcept
{
    RTSTRCACHEINT *pCache = resolve(hStrCache);
    if (!pCache || !pchString)
        return nullptr;
    std::string_view const svKey(pchString, RTStrNLen(pchString, cchString));
    std::lock_guard Lock(pCache->Mtx);
    if (auto it = pCache->Map.find(svKey); it != pCache->Map.end())
    {
        it->second->cRefs.fetch_add(1);
        return it->second->text();
    }
    if (svKey.size() > SIZE_MAX - sizeof(Entry) - 1)
        return nullptr;
    void *pvEntry = std::malloc(sizeof(Entry) + svKey.size() + 1);
    if (!pvEntry)
        return nullptr;
    auto *pEntry = new (pvEntry) Entry{Entry::kMagic, 1, pCache, svKey.size()};
    std::memcpy(pEntry->text(), svKey.data(), svKey.size());
    pEntry->text()[svKey.size()] = '\0';
    try
    {
        pCache->Map.emplace(std::string_view(pEntry->text(), pEntry->cch), pEntry);
    }
    catch (...)
    {
        std::free(pEntry);
        return nullptr;
    }
    return pEntry->text();
}

const char *RTStrCacheEnter(RTSTRCACHE hStrCache, const char *psz) noexcept
{
    return RTStrCacheEnterN(hStrCache, psz, RTSTR_MAX);
}

uint32_t RTStrCacheRetain(const char *psz) noexcept
{
    Entry *pEntry = psz ? Entry::fromText(psz) : nullptr;
    if (!pEntry)
        return UINT32_MAX;
    return pEntry->cRefs.fetch_add(1) + 1;
}

uint32_t RTStrCacheRelease(RTSTRCACHE hStrCache, const char *psz) noexcept
{
    if (!psz)
        return 0;
    Entry *pEntry = Entry::fromText(psz);
    if (!pEntry)
        return UINT32_MAX;
    RTSTRCACHEINT *pCache = pEntry->pCache;
    if (hStrCache != NIL_RTSTRCACHE && resolve(hStrCache) != pCache)
        return UINT32_MAX;
    std::lock_guard Lock(pCache->Mtx);
    uint32_t const cRefs = pEntry->cRefs.fetch_sub(1) - 1;
    if (cRefs == 0)
    {
        pCache->Map.erase(std::string_view(pEntry->text(), pEntry->cch));
        pEntry->u32Magic = ~Entry::kMagic;
        std::free(pEntry);
    }
    return cRefs;
}

size_t RTStrCacheLength(const char *psz) noexcept
{
    Entry *pEntry = psz ? Entry::fromText(psz) : nullptr;
    return pEntry ? pEntry->cch : 0;
}
