// Expected slot runs of an interface, checked against the generated summary.
#pragma once

#include "api-summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/** One expected slot: its number, kind (get, put or method) and member. */
struct SlotRow
{
    int iSlot;
    const char *pszKind;
    const char *pszMember;
};

inline const ApiSummary &summary()
{
    return ApiSummary::get();
}

/** Checks that the interface has exactly these slots, in this order, starting at the first row's. */
inline void expectSlots(const std::string &iface, const std::vector<SlotRow> &rows)
{
    SCOPED_TRACE(iface);
    ASSERT_TRUE(summary().interfaces.count(iface));
    const auto &slots = summary().interfaces.at(iface).slots;
    for (const SlotRow &row : rows)
    {
        SCOPED_TRACE(row.iSlot);
        ASSERT_TRUE(slots.count(row.iSlot));
        EXPECT_EQ(slots.at(row.iSlot).kind, row.pszKind);
        EXPECT_EQ(slots.at(row.iSlot).member, row.pszMember);
    }
}
