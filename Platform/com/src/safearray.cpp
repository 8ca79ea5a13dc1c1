// SAFEARRAY: one heap block holds the element type and interface id in front of the
// descriptor (callers see only the descriptor); the elements live in a block of their own.
#include <com/bstr.h>
#include <com/dispatch.h>
#include <com/safearray.h>
#include <com/unknown.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Aligned like the descriptor, which makes its size a multiple of that alignment, so the SAFEARRAY
// placed directly behind it is aligned too.
struct alignas(alignof(SAFEARRAY)) ArrayExtra
{
    IID iid;
    VARTYPE vt;
};

// Counts from the start of the bounds, so the size is exact for any number of dimensions, whatever
// length rgsabound is declared with.
size_t descriptorSize(UINT cDims) noexcept
{
    return offsetof(SAFEARRAY, rgsabound) + cDims * sizeof(SAFEARRAYBOUND);
}

// Valid only for descriptors made by createArray; any other memory has no such header in front of
// it.
ArrayExtra *extraOf(SAFEARRAY *psa) noexcept
{
    return reinterpret_cast<ArrayExtra *>(reinterpret_cast<uint8_t *>(psa) - sizeof(ArrayExtra));
}

// The only list of supported element types; createArray fails for others. The feature flags decide
// later whether clearElements frees strings, releases interfaces or does nothing.
bool elementTraits(VARTYPE vt, ULONG *pcb, USHORT *pfFeatures) noexcept
{
    switch (vt)
    {
        case VT_I1:
        case VT_UI1: *pcb = 1; *pfFeatures = 0; return true;
        case VT_I4: *pcb = 4; *pfFeatures = 0; return true;
        case VT_UI8: *pcb = 8; *pfFeatures = 0; return true;
        case VT_BSTR: *pcb = sizeof(BSTR); *pfFeatures = FADF_BSTR; return true;
        case VT_UNKNOWN: *pcb = sizeof(IUnknown *); *pfFeatures = FADF_UNKNOWN | FADF_HAVEIID; return true;
        case VT_DISPATCH: *pcb = sizeof(IDispatch *); *pfFeatures = FADF_DISPATCH | FADF_HAVEIID; return true;
        default: return false;
    }
}

// The element count of all dimensions, or false when it or its byte size overflows.
bool totalElements(const SAFEARRAY *psa, size_t *pcElements) noexcept
{
    size_t c = 1;
    for (UINT i = 0; i < psa->cDims; i++)
    {
        size_t const cDim = psa->rgsabound[i].cElements;
        // Tests before multiplying, so the product never wraps. A dimension of 0 skips the
        // division and makes the total 0; bounds of 3 and 4 give 12.
        if (cDim != 0 && c > SIZE_MAX / cDim)
            return false;
        c *= cDim;
    }
    if (psa->cbElements && c > SIZE_MAX / psa->cbElements)
        return false;
    *pcElements = c;
    return true;
}

// Frees the strings or releases the interfaces of elements [iFirst, iEnd).
void clearElements(SAFEARRAY *psa, size_t iFirst, size_t iEnd) noexcept
{
    // An array without elements has no data block.
    if (!psa->pvData)
        return;
    // BSTR elements may be null, as SysFreeString accepts that; interface elements need the
    // explicit test below.
    if (psa->fFeatures & FADF_BSTR)
    {
        auto *pa = static_cast<BSTR *>(psa->pvData);
        for (size_t i = iFirst; i < iEnd; i++)
            SysFreeString(pa[i]);
    }
    else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH))
    {
        auto *pa = static_cast<IUnknown **>(psa->pvData);
        for (size_t i = iFirst; i < iEnd; i++)
            if (pa[i])
                pa[i]->Release();
    }
}

SAFEARRAY *createArray(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND *paBounds, const IID *pIid) noexcept
{
    ULONG cbElement = 0;
    USHORT fFeatures = 0;
    // The dimension count is stored in a USHORT, hence the upper limit of 0xFFFF.
    if (cDims == 0 || cDims > 0xFFFF || !paBounds || !elementTraits(vt, &cbElement, &fFeatures))
        return nullptr;
    // Zeroed memory gives the new array a lock count of 0 and a null data pointer.
    auto *pbBlock = static_cast<uint8_t *>(std::calloc(1, sizeof(ArrayExtra) + descriptorSize(cDims)));
    if (!pbBlock)
        return nullptr;
    auto *pExtra = new (pbBlock) ArrayExtra{};
    pExtra->vt = vt;
    // Without an id from the caller, the element type's base interface is recorded.
    if (fFeatures & FADF_HAVEIID)
        pExtra->iid = pIid ? *pIid : vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
    auto *psa = reinterpret_cast<SAFEARRAY *>(pbBlock + sizeof(ArrayExtra));
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = fFeatures | FADF_HAVEVARTYPE;
    psa->cbElements = cbElement;
    // Copied before the size check, because totalElements reads the bounds from the descriptor.
    std::memcpy(psa->rgsabound, paBounds, cDims * sizeof(SAFEARRAYBOUND));

    size_t cElements = 0;
    if (!totalElements(psa, &cElements))
    {
        std::free(pbBlock);
        return nullptr;
    }
    if (cElements)
    {
        // Zeroed so that elements start as null, which lets an array be destroyed when only partly
        // filled.
        psa->pvData = std::calloc(cElements, cbElement);
        if (!psa->pvData)
        {
            std::free(pbBlock);
            return nullptr;
        }
    }
    return psa;
}

} // namespace

SAFEARRAY *SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND *paBounds) noexcept
{
    return createArray(vt, cDims, paBounds, nullptr);
}

SAFEARRAY *SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) noexcept
{
    // The count comes first in a bound, the lower bound second, the reverse of this function's
    // parameters.
    SAFEARRAYBOUND Bound = {cElements, lLbound};
    return createArray(vt, 1, &Bound, nullptr);
}

SAFEARRAY *SafeArrayCreateVectorEx(VARTYPE vt, LONG lLbound, ULONG cElements, void *pvExtra) noexcept
{
    SAFEARRAYBOUND Bound = {cElements, lLbound};
    return createArray(vt, 1, &Bound, static_cast<const IID *>(pvExtra));
}

HRESULT SafeArrayDestroy(SAFEARRAY *psa) noexcept
{
    if (!psa)
        return E_INVALIDARG;
    // A lock means someone may still hold the data pointer, so nothing is freed and the caller
    // keeps the array.
    if (std::atomic_ref<ULONG>(psa->cLocks).load() != 0)
        return DISP_E_ARRAYISLOCKED;
    size_t cElements = 0;
    if (totalElements(psa, &cElements))
        clearElements(psa, 0, cElements);
    std::free(psa->pvData);
    // The allocation starts at the extra header, not at psa, so that is the address to free.
    // Elements go first, then their block, then this one.
    std::free(extraOf(psa));
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY *psa) noexcept
{
    if (!psa)
        return E_INVALIDARG;
    // The field is a plain integer in a public structure; atomic_ref lets several threads count on
    // it without a mutex.
    std::atomic_ref<ULONG> cLocks(psa->cLocks);
    ULONG c = cLocks.load();
    // A failed exchange loads the current count into c, so the limit is tested afresh on every
    // round.
    do
        if (c >= 0xFFFF)
            return E_UNEXPECTED;
    while (!cLocks.compare_exchange_weak(c, c + 1));
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY *psa) noexcept
{
    if (!psa)
        return E_INVALIDARG;
    std::atomic_ref<ULONG> cLocks(psa->cLocks);
    ULONG c = cLocks.load();
    // An unlock without a lock is reported instead of wrapping the count from 0 to its maximum,
    // which would leave the array locked.
    do
        if (c == 0)
            return E_UNEXPECTED;
    while (!cLocks.compare_exchange_weak(c, c - 1));
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY *psa, void **ppvData) noexcept
{
    // Tested before locking, so this failure leaves no lock behind.
    if (!ppvData)
        return E_INVALIDARG;
    // Each success must be paired with SafeArrayUnaccessData. An empty array succeeds too, with a
    // null data pointer.
    HRESULT hrc = SafeArrayLock(psa);
    *ppvData = SUCCEEDED(hrc) ? psa->pvData : nullptr;
    return hrc;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY *psa) noexcept
{
    return SafeArrayUnlock(psa);
}

UINT SafeArrayGetDim(SAFEARRAY *psa) noexcept
{
    return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY *psa) noexcept
{
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY *psa, VARTYPE *pvt) noexcept
{
    if (!psa || !pvt)
        return E_INVALIDARG;
    *pvt = extraOf(psa)->vt;
    return S_OK;
}

HRESULT SafeArrayGetIID(SAFEARRAY *psa, GUID *pGuid) noexcept
{
    // Only interface arrays have an id; for others the flag is missing and the call fails.
    if (!psa || !pGuid || !(psa->fFeatures & FADF_HAVEIID))
        return E_INVALIDARG;
    *pGuid = extraOf(psa)->iid;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY *psa, UINT nDim, LONG *plLbound) noexcept
{
    if (!psa || !plLbound)
        return E_INVALIDARG;
    // Dimensions are numbered from 1, so 0 is out of range and dimension 1 is rgsabound[0].
    if (nDim == 0 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[nDim - 1].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY *psa, UINT nDim, LONG *plUbound) noexcept
{
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    // Computed in 64 bits, since the count is unsigned and the lower bound may be negative. Lower
    // bound 0 with 5 elements gives 4; with none it gives -1.
    SAFEARRAYBOUND const &Bound = psa->rgsabound[nDim - 1];
    *plUbound = static_cast<LONG>(static_cast<int64_t>(Bound.lLbound) + Bound.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY *psa, SAFEARRAYBOUND *pNewBound) noexcept
{
    if (!psa || !pNewBound || psa->cDims != 1)
        return E_INVALIDARG;
    // Resizing replaces the data block, which would leave a pointer from SafeArrayAccessData
    // dangling.
    if (std::atomic_ref<ULONG>(psa->cLocks).load() != 0)
        return DISP_E_ARRAYISLOCKED;
    size_t const cOld = psa->rgsabound[0].cElements;
    size_t const cNew = pNewBound->cElements;
    if (cNew > SIZE_MAX / psa->cbElements)
        return E_OUTOFMEMORY;
    if (cNew == 0)
    {
        clearElements(psa, 0, cOld);
        std::free(psa->pvData);
        psa->pvData = nullptr;
    }
    else if (cNew != cOld)
    {
        // Allocate before dropping anything, so a failure leaves the array as it was.
        void *pvNew = std::malloc(cNew * psa->cbElements);
        if (!pvNew)
            return E_OUTOFMEMORY;
        // Going from 5 elements to 3 keeps 3 and clears elements 3 and 4; going from 3 to 5 keeps
        // 3 and zeroes two new ones.
        size_t const cKept = cNew < cOld ? cNew : cOld;
        if (cKept)
            std::memcpy(pvNew, psa->pvData, cKept * psa->cbElements);
        std::memset(static_cast<uint8_t *>(pvNew) + cKept * psa->cbElements, 0, (cNew - cKept) * psa->cbElements);
        // Kept elements were moved bit by bit and now belong to the new block, so only those
        // beyond cKept are freed.
        clearElements(psa, cKept, cOld);
        std::free(psa->pvData);
        psa->pvData = pvNew;
    }
    // With an unchanged count this is the only effect, and it can still move the lower bound.
    psa->rgsabound[0] = *pNewBound;
    return S_OK;
}
