// The per-thread error slot: set, take-and-clear, and the reference it holds.
#include "counted-object.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ErrorSlot, GetTakesAndClears)
{
    CountedObject Obj;
    ASSERT_EQ(SetErrorInfo(0, &Obj), S_OK);
    EXPECT_EQ(Obj.refs(), 2u);

    IErrorInfo *pInfo = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &pInfo), S_OK);
    EXPECT_EQ(pInfo, &Obj);
    EXPECT_EQ(Obj.refs(), 2u); // the slot's reference moved to us
    pInfo->Release();

    EXPECT_EQ(GetErrorInfo(0, &pInfo), S_FALSE);
    EXPECT_EQ(pInfo, nullptr);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);

    // Replacing and clearing give the old reference back.
    CountedObject Other;
    SetErrorInfo(0, &Obj);
    SetErrorInfo(0, &Other);
    EXPECT_EQ(Obj.refs(), 1u);
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(Other.refs(), 1u);
}

TEST(ErrorSlot, EachThreadHasItsOwnAndGivesItBackAtTheEnd)
{
    CountedObject Obj;
    std::thread Thread([&] {
        SetErrorInfo(0, &Obj);
        EXPECT_EQ(Obj.refs(), 2u);
    });
    Thread.join();
    EXPECT_EQ(Obj.refs(), 1u);

    IErrorInfo *pInfo = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &pInfo), S_FALSE);
}

} // namespace
