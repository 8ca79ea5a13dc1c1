// com::SafeArray and com::SafeIfaceArray: own arrays, borrowed input arrays, arrays that read
// as empty, handing out, and the references interface arrays hold.
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/safearray.h>

#include "test-object.h"

#include <gtest/gtest.h>

#include <vector>

using com::SafeArray;
using com::SafeIfaceArray;

namespace {

// An input array as a caller would pass it; destroyed at the end of the test.
struct CallerArray
{
    SAFEARRAY *psa;
    explicit CallerArray(SAFEARRAY *p) : psa(p) {}
    ~CallerArray() { EXPECT_EQ(SafeArrayDestroy(psa), S_OK); } // fails if still locked
};

enum TestEnum : int32_t
{
    TestEnum_A = 1
};

TEST(SafeArrayGlue, OwnArraysResizeAndDetach)
{
    SafeArray<LONG> aNumbers(3);
    ASSERT_EQ(aNumbers.size(), 3u);
    aNumbers[2] = 42;
    ASSERT_TRUE(aNumbers.resize(5));
    EXPECT_EQ(aNumbers[2], 42);
    EXPECT_EQ(aNumbers[4], 0);

    SAFEARRAY *psaOut = nullptr;
    aNumbers.detachTo(&psaOut);
    ASSERT_NE(psaOut, nullptr);
    EXPECT_TRUE(aNumbers.isNull());
    EXPECT_EQ(psaOut->cLocks, 0u); // handed out unlocked
    EXPECT_EQ(SafeArrayDestroy(psaOut), S_OK);

    SafeArray<TestEnum> aEnums;
    EXPECT_TRUE(aEnums.resize(1)); // created by the first resize
    SafeArray<BSTR> aStrings(2);
    com::Bstr("one").detachTo(&aStrings[0]); // freed with the array
    SafeArray<BYTE> aBytes(size_t(0));
    EXPECT_FALSE(aBytes.isNull());
    EXPECT_EQ(aBytes.size(), 0u);
}

TEST(SafeArrayGlue, InputArraysAreBorrowedOrReadAsEmpty)
{
    CallerArray Good(SafeArrayCreateVector(VT_I4, 0, 2));
    static_cast<LONG *>(Good.psa->pvData)[1] = 7;
    {
        SafeArray<LONG> aIn(Good.psa);
        ASSERT_EQ(aIn.size(), 2u);
        EXPECT_EQ(aIn[1], 7);
        EXPECT_FALSE(aIn.resize(3));

        // A borrowed array stays with its caller: the out parameter is left as it was.
        SAFEARRAY *psaOut = reinterpret_cast<SAFEARRAY *>(0x1234);
        aIn.detachTo(&psaOut);
        EXPECT_EQ(psaOut, reinterpret_cast<SAFEARRAY *>(0x1234));
        EXPECT_EQ(aIn.size(), 2u);
    }
    EXPECT_EQ(Good.psa->cLocks, 0u); // forgotten, not destroyed

    SAFEARRAYBOUND aBounds[2] = {{2, 0}, {2, 0}};
    CallerArray TwoDims(SafeArrayCreate(VT_I4, 2, aBounds));
    CallerArray WrongType(SafeArrayCreateVector(VT_UI1, 0, 4)); // bytes must be VT_I1
    CallerArray Strings(SafeArrayCreateVector(VT_BSTR, 0, 1));
    EXPECT_EQ(SafeArray<LONG>(TwoDims.psa).size(), 0u);
    EXPECT_TRUE(SafeArray<LONG>(TwoDims.psa).isNull());
    EXPECT_EQ(SafeArray<BYTE>(WrongType.psa).size(), 0u);
    EXPECT_EQ(SafeArray<LONG>(Strings.psa).size(), 0u);
    EXPECT_EQ(SafeArray<LONG>(static_cast<SAFEARRAY *>(nullptr)).size(), 0u);

    // An array locked to its limit cannot be borrowed either.
    CallerArray Locked(SafeArrayCreateVector(VT_I4, 0, 1));
    Locked.psa->cLocks = 0xFFFF;
    EXPECT_TRUE(SafeArray<LONG>(Locked.psa).isNull());
    Locked.psa->cLocks = 0;
}

TEST(SafeArrayGlue, InterfaceArraysHoldReferences)
{
    bool fDestroyed = false;
    ComPtr<IErrorInfo> pObj;
    {
        auto *pNew = new TestObject(&fDestroyed);
        pObj = pNew;
        pNew->Release();
    }
    {
        std::vector<ComPtr<IErrorInfo>> vec{pObj, pObj};
        SafeIfaceArray<IErrorInfo> aIfaces(vec);
        ASSERT_EQ(aIfaces.size(), 2u);
        EXPECT_EQ(static_cast<TestObject *>(static_cast<IErrorInfo *>(pObj))->refs(), 5u);

        // As an input array it is accepted for its interface only.
        SAFEARRAY *psa = nullptr;
        aIfaces.detachTo(&psa);
        CallerArray Caller(psa);
        EXPECT_EQ(SafeIfaceArray<IErrorInfo>(psa).size(), 2u);
        EXPECT_TRUE(SafeIfaceArray<IDispatch>(psa).isNull());
    }
    EXPECT_EQ(static_cast<TestObject *>(static_cast<IErrorInfo *>(pObj))->refs(), 1u);
    pObj.setNull();
    EXPECT_TRUE(fDestroyed);

    CallerArray Unknowns(SafeArrayCreateVectorEx(VT_UNKNOWN, 0, 1, const_cast<IID *>(&IID_IErrorInfo)));
    EXPECT_EQ(SafeIfaceArray<IErrorInfo>(Unknowns.psa).size(), 1u);
    CallerArray Numbers(SafeArrayCreateVector(VT_I4, 0, 1));
    EXPECT_TRUE(SafeIfaceArray<IErrorInfo>(Numbers.psa).isNull());
}

} // namespace

namespace {

// What an API member does with an out array: stores a new one of cElements numbers.
HRESULT storeNumbers(SAFEARRAY **ppsa, ULONG cElements)
{
    *ppsa = SafeArrayCreateVector(VT_I4, 0, cElements);
    static_cast<LONG *>((*ppsa)->pvData)[0] = 7;
    return S_OK;
}

} // namespace

TEST(SafeArrayGlue, OutParamTakesTheStoredArrayAndResetStartsAfresh)
{
    SafeArray<LONG> aNumbers(2);
    storeNumbers(aNumbers.outParam(), 4); // the earlier array is destroyed, not leaked
    ASSERT_EQ(aNumbers.size(), 4u);
    EXPECT_EQ(aNumbers[0], 7);
    EXPECT_EQ(&aNumbers.self(), &aNumbers);

    ASSERT_TRUE(aNumbers.reset(1));
    EXPECT_EQ(aNumbers.size(), 1u);
    EXPECT_EQ(aNumbers[0], 0);

    // A call that stores nothing leaves the holder empty.
    [](SAFEARRAY **) {}(aNumbers.outParam());
    EXPECT_TRUE(aNumbers.isNull());
    EXPECT_EQ(aNumbers.size(), 0u);

    // A borrowed input array is only let go by reset.
    CallerArray caller(SafeArrayCreateVector(VT_I4, 0, 3));
    SafeArray<LONG> aBorrowed(caller.psa);
    ASSERT_EQ(aBorrowed.array(), caller.psa);
    ASSERT_TRUE(aBorrowed.reset(2));
    EXPECT_NE(aBorrowed.array(), caller.psa);
}
