// ComPtr and ComObjPtr: references across assignment, self-assignment, queries.
#include <glue/com-ptr.h>

#include "test-object.h"

#include <gtest/gtest.h>

namespace {

TEST(ComPtr, SelfAssignmentKeepsTheObject)
{
    bool fDestroyed = false;
    TestObject *pObj = new TestObject(&fDestroyed);
    ComPtr<IErrorInfo> p;
    p = pObj;
    pObj->Release(); // p holds the only reference now
    ASSERT_EQ(pObj->refs(), 1u);

    p = p;
    p = static_cast<IErrorInfo *>(p);
    ComPtr<IUnknown> pUnknown(static_cast<IUnknown *>(p));
    p = static_cast<IUnknown *>(pUnknown); // another interface: queried before the old one goes
    pUnknown.setNull();
    EXPECT_FALSE(fDestroyed);
    EXPECT_EQ(pObj->refs(), 1u);

    ComObjPtr<TestObject> pImpl(pObj);
    pImpl = pImpl;
    EXPECT_EQ(pObj->refs(), 2u);
    pImpl.setNull();
    p.setNull();
    EXPECT_TRUE(fDestroyed);
}

TEST(ComPtr, QueryInterfaceTo)
{
    ComPtr<IErrorInfo> pEmpty;
    IUnknown *pOut = reinterpret_cast<IUnknown *>(0x1);
    EXPECT_EQ(pEmpty.queryInterfaceTo(&pOut), S_OK);
    EXPECT_EQ(pOut, nullptr);
    EXPECT_EQ(pEmpty.queryInterfaceTo(static_cast<IUnknown **>(nullptr)), E_INVALIDARG);

    TestObject *pObj = new TestObject;
    ComPtr<IErrorInfo> p(pObj);
    pObj->Release();
    EXPECT_EQ(p.queryInterfaceTo(&pOut), S_OK);
    EXPECT_EQ(pObj->refs(), 2u);
    pOut->Release();
    IDispatch *pDispatch = nullptr;
    EXPECT_EQ(p.queryInterfaceTo(&pDispatch), E_NOINTERFACE);
    EXPECT_EQ(pDispatch, nullptr);

    // A pointer of an interface the object lacks holds nothing.
    ComPtr<IDispatch> pNone(static_cast<IUnknown *>(p));
    EXPECT_TRUE(pNone.isNull());
}

} // namespace
