// The medium descriptor on the fake API: names, sizes, usage, tool tips, icons and details,
// with and without the no-differencing view.
#include "reporter-test.h"

#include <globals/QuilMedium.h>

#include <QImage>

namespace mediumtest {

class MediumTest : public ReporterTest
{
protected:
    static CMedium wrap(fakeapi::Medium *p) { return CMedium(static_cast<IMedium *>(p)); }
    fakeapi::Medium *disk(const char16_t *pszName, const char16_t *pszId)
    {
        fakeapi::Medium *p = m_pRoot->addMedium(DeviceType_HardDisk, pszName, pszId);
        p->cbSize = 1536;
        p->cbLogicalSize = 1048576;
        return p;
    }
};

TEST_F(MediumTest, TextsOfTheKindsAndStates)
{
    fakeapi::Medium *pDrive = m_pRoot->host()->addDrive(DeviceType_DVD, u"sr0", u"", u"30000000-0000-0000-0000-000000000001");
    fakeapi::Medium *pBase = disk(u"base.qdi", u"10000000-0000-0000-0000-000000000001");
    fakeapi::Medium *pIso = m_pRoot->addMedium(DeviceType_DVD, u"a.iso", u"20000000-0000-0000-0000-000000000001");
    pIso->cbSize = 2048;

    struct Row
    {
        const char *pszWhat;
        QuilMedium medium;
        QString strSize, strLogicalSize, strDetails;
    };
    const Row rows[] = {
        {"host drive", QuilMedium(wrap(pDrive), QuilDefs::MediumType_DVD, KMediumState_Created), "--", "--",
         "Host Drive '/dev/sr0'"},
        {"unchecked disk", QuilMedium(wrap(pBase), QuilDefs::MediumType_HardDisk), "--", "--",
         "base.qdi (Normal, Checking...)"},
        {"inaccessible disk", QuilMedium(wrap(pBase), QuilDefs::MediumType_HardDisk, KMediumState_Inaccessible), "--",
         "--", "base.qdi (Normal, Inaccessible)"},
        {"checked disk", QuilMedium(wrap(pBase), QuilDefs::MediumType_HardDisk, KMediumState_Created), "1.50 KB",
         "1.00 MB", "base.qdi (Normal, 1.00 MB)"},
        {"checked image", QuilMedium(wrap(pIso), QuilDefs::MediumType_DVD, KMediumState_Created), "2.00 KB", "2.00 KB",
         "a.iso (2.00 KB)"},
        {"no medium", QuilMedium(), "--", "--", "Empty"},
    };
    for (const Row &row : rows)
    {
        SCOPED_TRACE(row.pszWhat);
        EXPECT_EQ(row.medium.size(), row.strSize);
        EXPECT_EQ(row.medium.logicalSize(), row.strLogicalSize);
        EXPECT_EQ(row.medium.details(), row.strDetails);
    }

    /* The drive's tool tip names it; nobody uses the disk; checking shows in the tip. */
    EXPECT_TRUE(rows[0].medium.toolTip().startsWith("<table><tr><td><p style=white-space:pre><b>Host Drive '/dev/sr0'</b>"));
    EXPECT_EQ(rows[0].medium.location(), "--");
    EXPECT_TRUE(rows[1].medium.toolTip().contains("<tr><td><p>Attached to:  <i>Not Attached</i></p></td></tr>"));
    EXPECT_TRUE(rows[1].medium.toolTip().contains("<tr><td><p style=white-space:pre>Type (Format):  Normal (QDI)</p></td></tr>"));
    EXPECT_TRUE(rows[1].medium.toolTip().contains("<i>Checking accessibility...</i>"));
    EXPECT_FALSE(rows[1].medium.isUsed());
    EXPECT_EQ(rows[3].medium.detailsHtml(), "base.qdi (<nobr>Normal, 1.00 MB</nobr>)");

    /* The no-medium item's tips. */
    EXPECT_EQ(rows[5].medium.toolTip(false, false, true),
              "<table><tr><td><b>No medium selected</b></td></tr><tr><td>You can also change this while the machine is "
              "running.</td></tr></table>");
    EXPECT_TRUE(rows[5].medium.toolTip().contains("<b>No media available</b>"));
}

TEST_F(MediumTest, TheNoDiffsViewShowsTheBaseAndAnInaccessibleAncestor)
{
    fakeapi::Medium *pBase = disk(u"base.qdi", u"10000000-0000-0000-0000-000000000001");
    fakeapi::Medium *pDiff = pBase->addChild(u"diff.qdi", u"10000000-0000-0000-0000-000000000002");
    pDiff->cbSize = 512;
    fakeapi::Machine *pMachine = m_pRoot->addMachine(u"vm");
    pMachine->strId = u"50000000-0000-0000-0000-000000000001";
    pBase->machineIds = {pMachine->strId};
    pBase->snapshotIds[pMachine->strId] = {pMachine->strId};

    QuilMedium base(wrap(pBase), QuilDefs::MediumType_HardDisk, KMediumState_Created);
    QuilMedium diff(wrap(pDiff), QuilDefs::MediumType_HardDisk, &base);
    diff.queryState();
    EXPECT_EQ(diff.hardDiskType(), "Differencing");
    EXPECT_EQ(diff.name(true), "base.qdi");
    EXPECT_EQ(diff.size(true), "1.50 KB");
    EXPECT_EQ(diff.size(), "512 B");
    EXPECT_EQ(diff.usage(true), "vm");
    EXPECT_TRUE(diff.usage().isNull());
    EXPECT_EQ(diff.details(true), "base.qdi (Normal, 1.00 MB)");
    EXPECT_EQ(diff.detailsHtml(true), "base.qdi (<nobr><i>Normal</i>, 1.00 MB</nobr>)");
    EXPECT_TRUE(diff.toolTip(true).contains("This base hard disk is indirectly attached using the following differencing hard disk:"));
    EXPECT_TRUE(diff.icon(true).isNull());

    /* An ancestor whose check failed: its result, and the error pixmap. */
    pBase->refreshScript = {E_FAIL, {}};
    base.queryState();
    diff.refresh();
    EXPECT_EQ(diff.state(true), KMediumState_Inaccessible);
    EXPECT_EQ(diff.state(), KMediumState_Created);
    EXPECT_EQ(diff.result(true).rc(), E_FAIL);
    EXPECT_TRUE(diff.toolTip(true).contains("Some of the media in this hard disk chain are inaccessible."));
    EXPECT_EQ(diff.icon(true).toImage(), QuilGlobal::instance().errorIcon().toImage());
    EXPECT_EQ(diff.details(true), "base.qdi (Normal, Inaccessible)");

    /* Inaccessible by the server's word: the warning pixmap and the server's reason. */
    pBase->refreshScript = {};
    pBase->enmState = MediumState_Inaccessible;
    pBase->strLastAccessError = u"file missing";
    base.queryState();
    EXPECT_EQ(base.icon().toImage(), QuilGlobal::instance().warningIcon().toImage());
    EXPECT_TRUE(base.toolTip().contains("file missing"));
}

TEST_F(MediumTest, CheckROAddsTheNoteAndTheBadge)
{
    fakeapi::Medium *pBase = disk(u"base.qdi", u"10000000-0000-0000-0000-000000000001");
    pBase->fReadOnly = 1;
    const QuilMedium medium(wrap(pBase), QuilDefs::MediumType_HardDisk, KMediumState_Created);
    const QString strNote = "Attaching this hard disk will be performed indirectly using a newly created differencing hard disk.";
    EXPECT_FALSE(medium.toolTip().contains(strNote));
    EXPECT_TRUE(medium.toolTip(false, true).endsWith("<tr><td><hr></td></tr><tr><td>" + strNote + "</td></tr></table>"));
    EXPECT_TRUE(medium.icon().isNull());
    /* An accessible medium: the badge alone, pixel for pixel. */
    const QImage badge = QPixmap(":/new_16px.png").toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage icon = medium.icon(false, true).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(icon.size(), badge.size());
    EXPECT_EQ(icon, badge);
    /* A read-only ordinary image has no such flag. */
    const QuilMedium iso(wrap(pBase), QuilDefs::MediumType_DVD, KMediumState_Created);
    EXPECT_FALSE(iso.isReadOnly());
}

TEST_F(MediumTest, UsageNamesMachinesAndSnapshotsAndMarksAnySnapshotUse)
{
    fakeapi::Medium *pBase = disk(u"base.qdi", u"10000000-0000-0000-0000-000000000001");
    fakeapi::Machine *pA = m_pRoot->addMachine(u"A");
    pA->strId = u"50000000-0000-0000-0000-00000000000a";
    fakeapi::Machine *pB = m_pRoot->addMachine(u"B");
    pB->strId = u"50000000-0000-0000-0000-00000000000b";
    for (const char16_t *pszName : {u"S1", u"S2"})
    {
        auto *pSnapshot = fakeapi::make<fakeapi::Snapshot>();
        pSnapshot->strName = pszName;
        pSnapshot->strId = std::u16string(u"60000000-0000-0000-0000-0000000000") + (pszName[1] == u'1' ? u"01" : u"02");
        pA->snapshots.push_back(pSnapshot);
    }
    /* A uses the medium in two snapshots, B in its current state only. */
    pBase->machineIds = {pA->strId, pB->strId};
    pBase->snapshotIds[pA->strId] = {u"60000000-0000-0000-0000-000000000001", u"60000000-0000-0000-0000-000000000002"};
    pBase->snapshotIds[pB->strId] = {pB->strId};
    const QuilMedium medium(wrap(pBase), QuilDefs::MediumType_HardDisk, KMediumState_Created);
    EXPECT_EQ(medium.usage(), "A (S1, S2), B");
    EXPECT_TRUE(medium.isUsedInSnapshots());
    EXPECT_EQ(medium.currentStateMachineIds(), QStringList{QString::fromStdU16String(pB->strId)});
    EXPECT_TRUE(medium.toolTip().contains("<p>Attached to:  A (S1, S2), B</p>"));

    pBase->snapshotIds[pA->strId] = {pA->strId};
    const QuilMedium current(wrap(pBase), QuilDefs::MediumType_HardDisk, KMediumState_Created);
    EXPECT_EQ(current.usage(), "A, B");
    EXPECT_FALSE(current.isUsedInSnapshots());
}

} // namespace mediumtest
