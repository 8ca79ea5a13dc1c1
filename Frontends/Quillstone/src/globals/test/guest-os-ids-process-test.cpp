// The GUI's guest OS tables against the server's catalogue: the server program runs in a
// private home and the root is reached through the transport, as the program reaches it.
#include "quilsvc-home.h"

#include <globals/QuilGlobal.h>
#include <globals/static-data.h>

#include <QSet>

#include <gtest/gtest.h>

namespace {

TEST(GuestOSIdsProcess, IconTableAndNamePatternsUseTheServersIds)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QStringList serverIds;
    {
        CQuillstone root = svc.activate();
        ASSERT_TRUE(root.succeeded()) << std::hex << root.lastResult();
        for (const CGuestOSType &type : root.GetGuestOSTypes())
            serverIds << type.GetId();
        ASSERT_TRUE(root.succeeded());
    }
    ASSERT_FALSE(serverIds.isEmpty());

    /* The same ids, each once (the icon table keeps an order of its own). */
    const QStringList iconIds = QuilGlobal::osTypeIconIds();
    const QSet<QString> known(serverIds.begin(), serverIds.end());
    const QSet<QString> icons(iconIds.begin(), iconIds.end());
    EXPECT_EQ(known.size(), serverIds.size());
    EXPECT_EQ(icons.size(), iconIds.size());
    EXPECT_EQ(QStringList((icons - known).values()).join(' ').toStdString(), "") << "icons the server lacks";
    EXPECT_EQ(QStringList((known - icons).values()).join(' ').toStdString(), "") << "types without an icon";
    for (const OSTypePattern &row : gOSTypePatterns())
        EXPECT_TRUE(known.contains(row.pszTypeId)) << row.pszTypeId;
}

} // namespace
