// The generated proxies and stubs of the whole API: every interface is known to the
// transport, and every slot of the summary reaches a method of that name.
#include "api-summary.h"

#include <QuilAPINames.h>
#include <QuilAPIProxies.h>
#include <com/rpc/interface-desc.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

// Registers the proxies, then walks the API's name table, finds each interface by its IID and
// compares every slot in the loaded summary with the method description at the same index. The
// size check comes first, because the walk itself follows only the name table.
TEST(ApiProxiesTest, EverySlotOfEveryInterfaceHasItsMethodDescription)
{
    registerQuilAPIProxies();
    ApiSummary const summary = ApiSummary::load(QUIL_API_SUMMARY);
    ASSERT_EQ(g_cQuilInterfaceNames, summary.interfaces.size());
    int cSlots = 0;
    for (const QUILINTERFACENAME &entry : g_aQuilInterfaceNames)
    {
        SCOPED_TRACE(entry.pszName);
        const com::rpc::InterfaceDesc *pDesc = com::rpc::findInterface(entry.iid);
        ASSERT_NE(pDesc, nullptr);
        EXPECT_STREQ(pDesc->pszName, entry.pszName);
        const ApiSummary::Interface &iface = summary.interfaces.at(entry.pszName);
        for (const auto &[iSlot, slot] : iface.slots)
        {
            const com::rpc::MethodDesc *pMethod = com::rpc::methodAt(*pDesc, static_cast<unsigned>(iSlot));
            ASSERT_NE(pMethod, nullptr) << iSlot;
            // A slot of kind "get" with member Name, declared in IFoo, must read "IFoo::get_Name";
            // kind "method" adds no prefix.
            std::string const strName = slot.declaredIn + "::" + (slot.kind == "method" ? "" : slot.kind + "_") + slot.member;
            EXPECT_EQ(pMethod->pszName, strName) << iSlot;
            ++cSlots;
        }
        // With 7 as the last slot, index 8 must give no method; an interface without slots is
        // asked at 0.
        unsigned const uAfterLast = iface.slots.empty() ? 0 : static_cast<unsigned>(iface.slots.rbegin()->first) + 1;
        EXPECT_EQ(com::rpc::methodAt(*pDesc, uAfterLast), nullptr);
    }
    EXPECT_GT(cSlots, summary.cMembers) << "bases' slots are reached through every derived interface";
}

} // namespace
