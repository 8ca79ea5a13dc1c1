// SAFEARRAY: the self-describing array of the COM interfaces.
//
// What the API uses: arrays of any number of dimensions can be made, one-dimensional ones
// resized; elements are 32-bit integers (VT_I4), bytes (VT_I1, VT_UI1), 64-bit values
// (VT_UI8), strings (VT_BSTR, freed with the array) and interface pointers (VT_UNKNOWN,
// VT_DISPATCH, released with the array; the array records the elements' interface id).
// New elements are zero: null strings and null pointers.
#pragma once

#include <com/guid.h>
#include <com/hresult.h>
#include <com/types.h>

using VARTYPE = USHORT;

enum : VARTYPE
{
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI8 = 21,
};

struct SAFEARRAYBOUND
{
    ULONG cElements;
    LONG lLbound;
};

// fFeatures bits.
inline constexpr USHORT FADF_HAVEIID = 0x0040;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;

struct SAFEARRAY
{
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void *pvData;
    SAFEARRAYBOUND rgsabound[1]; ///< cDims entries, the first dimension first
};

/** Null for an unsupported type, no dimensions, too many elements, or no memory. */
SAFEARRAY *SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND *paBounds) noexcept;
SAFEARRAY *SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) noexcept;
/** For VT_UNKNOWN and VT_DISPATCH, pvExtra is the elements' IID (null: IUnknown's or IDispatch's). */
SAFEARRAY *SafeArrayCreateVectorEx(VARTYPE vt, LONG lLbound, ULONG cElements, void *pvExtra) noexcept;
/** Frees the strings, releases the interfaces and the array. DISP_E_ARRAYISLOCKED while locked. */
HRESULT SafeArrayDestroy(SAFEARRAY *psa) noexcept;

HRESULT SafeArrayLock(SAFEARRAY *psa) noexcept;
/** E_UNEXPECTED when the array is not locked. */
HRESULT SafeArrayUnlock(SAFEARRAY *psa) noexcept;
/** Locks the array and hands out its element data. */
HRESULT SafeArrayAccessData(SAFEARRAY *psa, void **ppvData) noexcept;
HRESULT SafeArrayUnaccessData(SAFEARRAY *psa) noexcept;

/** 0 for null. */
UINT SafeArrayGetDim(SAFEARRAY *psa) noexcept;
UINT SafeArrayGetElemsize(SAFEARRAY *psa) noexcept;
HRESULT SafeArrayGetVartype(SAFEARRAY *psa, VARTYPE *pvt) noexcept;
/** E_INVALIDARG for an array of anything other than interfaces. */
HRESULT SafeArrayGetIID(SAFEARRAY *psa, GUID *pGuid) noexcept;
/** nDim counts from 1; DISP_E_BADINDEX outside the dimensions. */
HRESULT SafeArrayGetLBound(SAFEARRAY *psa, UINT nDim, LONG *plLbound) noexcept;
HRESULT SafeArrayGetUBound(SAFEARRAY *psa, UINT nDim, LONG *plUbound) noexcept;
/**
 * Gives a one-dimensional array new bounds: dropped elements are freed or released, new ones
 * are zero. DISP_E_ARRAYISLOCKED while locked; E_INVALIDARG for more dimensions.
 */
HRESULT SafeArrayRedim(SAFEARRAY *psa, SAFEARRAYBOUND *pNewBound) noexcept;
