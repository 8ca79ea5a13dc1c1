// SAFEARRAY: creation of every element type, locking, resizing and destruction that frees
// strings and releases interfaces.
#include <com/bstr.h>
#include <com/safearray.h>

#include "counted-object.h"

#include <gtest/gtest.h>

namespace {

// Differs from the ids of the interfaces used here, so reading it back proves that the array
// stored it and did not fall back to a default.
const IID g_iidElement = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(SafeArray, ElementTypesAndDescriptors)
{
    struct Case
    {
        VARTYPE vt;
        UINT cbElement;
    };
    static const Case s_aCases[] = {{VT_I4, 4}, {VT_I1, 1}, {VT_UI1, 1}, {VT_UI8, 8},
                                    {VT_BSTR, sizeof(BSTR)}, {VT_UNKNOWN, sizeof(void *)}, {VT_DISPATCH, sizeof(void *)}};
    for (auto const &c : s_aCases)
    {
        SAFEARRAY *psa = SafeArrayCreateVector(c.vt, 0, 3);
        ASSERT_NE(psa, nullptr) << c.vt;
        EXPECT_EQ(SafeArrayGetDim(psa), 1u);
        EXPECT_EQ(SafeArrayGetElemsize(psa), c.cbElement);
        VARTYPE vt = VT_EMPTY;
        EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
        EXPECT_EQ(vt, c.vt);
        LONG lUpper = 0;
        EXPECT_EQ(SafeArrayGetUBound(psa, 1, &lUpper), S_OK);
        // The upper bound is the last valid index: lower bound 0 and 3 elements give 2. Dimensions
        // are numbered from 1, so asking a vector for dimension 2 is out of range.
        EXPECT_EQ(lUpper, 2);
        EXPECT_EQ(SafeArrayGetUBound(psa, 2, &lUpper), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    }
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(5 /* a double */, 0, 1), nullptr);

    // Interface arrays carry the element IID; others have none.
    SAFEARRAY *psa = SafeArrayCreateVectorEx(VT_DISPATCH, 0, 0, const_cast<IID *>(&g_iidElement));
    GUID iid{};
    EXPECT_EQ(SafeArrayGetIID(psa, &iid), S_OK);
    EXPECT_EQ(iid, g_iidElement);
    SafeArrayDestroy(psa);
    // Created without an id of its own, an array of VT_UNKNOWN answers with IID_IUnknown.
    psa = SafeArrayCreateVector(VT_UNKNOWN, 0, 0);
    EXPECT_EQ(SafeArrayGetIID(psa, &iid), S_OK);
    EXPECT_EQ(iid, IID_IUnknown);
    SafeArrayDestroy(psa);
    psa = SafeArrayCreateVector(VT_I4, 0, 0);
    EXPECT_EQ(SafeArrayGetIID(psa, &iid), E_INVALIDARG);
    SafeArrayDestroy(psa);
}

TEST(SafeArray, TwoDimensionsCanBeMade)
{
    // Each bound is an element count followed by a lower index, so this is 2 x 3 = 6 elements, and
    // dimension 2 ends at index 3 - 1 = 2.
    SAFEARRAYBOUND aBounds[2] = {{2, 0}, {3, 0}};
    SAFEARRAY *psa = SafeArrayCreate(VT_BSTR, 2, aBounds);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 2u);
    LONG lUpper = 0;
    EXPECT_EQ(SafeArrayGetUBound(psa, 2, &lUpper), S_OK);
    EXPECT_EQ(lUpper, 2);
    SAFEARRAYBOUND NewBound = {1, 0};
    // Resizing is refused for this array of two dimensions; the vectors in the next test can be
    // resized.
    EXPECT_EQ(SafeArrayRedim(psa, &NewBound), E_INVALIDARG);
    // All six strings are freed with the array (the leak checker watches).
    BSTR *pa = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void **>(&pa)), S_OK);
    for (int i = 0; i < 6; i++)
        pa[i] = SysAllocString(u"cell");
    SafeArrayUnaccessData(psa);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, aBounds), nullptr);
    // Three dimensions of 2^32 - 1 elements make nearly 2^96 elements before the 8 bytes of each
    // are counted, more than a 64-bit size can hold.
    SAFEARRAYBOUND aHuger[3] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_UI8, 3, aHuger), nullptr); // the byte size overflows
}

TEST(SafeArray, LockedArraysStayAndDestroyReleasesTheInterfaces)
{
    CountedObject aObjects[3];
    SAFEARRAY *psa = SafeArrayCreateVectorEx(VT_UNKNOWN, 0, 3, const_cast<IID *>(&IID_IErrorInfo));
    ASSERT_NE(psa, nullptr);
    IUnknown **pa = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void **>(&pa)), S_OK);
    EXPECT_EQ(pa[0], nullptr); // new elements are null
    for (int i = 0; i < 3; i++)
    {
        // The array releases every interface it holds, so each stored pointer needs a reference of
        // its own. The count goes from 1 to 2 and must be back at 1 after the array is gone.
        aObjects[i].AddRef();
        pa[i] = &aObjects[i];
    }
    // SafeArrayAccessData already took one lock, so this is the second. Destroying and resizing
    // stay refused until both are given back, and one more unlock than that fails with
    // E_UNEXPECTED.
    EXPECT_EQ(SafeArrayLock(psa), S_OK);
    EXPECT_EQ(psa->cLocks, 2u);
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    SAFEARRAYBOUND Bound = {1, 0};
    EXPECT_EQ(SafeArrayRedim(psa, &Bound), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
    EXPECT_EQ(aObjects[0].refs(), 2u);

    // Shrinking releases what falls off, growing adds nulls.
    ASSERT_EQ(SafeArrayRedim(psa, &Bound), S_OK);
    // The new bound keeps only index 0, so objects 1 and 2 lose the array's reference while object
    // 0 keeps it.
    EXPECT_EQ(aObjects[1].refs(), 1u);
    EXPECT_EQ(aObjects[2].refs(), 1u);
    Bound.cElements = 4;
    ASSERT_EQ(SafeArrayRedim(psa, &Bound), S_OK);
    // Fetched again because resizing may have moved the elements, which would leave the earlier
    // pointer dangling.
    pa = static_cast<IUnknown **>(psa->pvData);
    EXPECT_EQ(pa[0], &aObjects[0]);
    EXPECT_EQ(pa[3], nullptr);

    // Object 0 gets its reference back only here; the null elements added by growing are passed
    // over.
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    for (auto const &Obj : aObjects)
        EXPECT_EQ(Obj.refs(), 1u);
}

} // namespace
