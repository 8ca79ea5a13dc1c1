// The OS type selectors over the fake API's guest OS types: what a host without 64-bit support
// is offered, the preferred and remembered types of each family, setType, the layout, and the
// menu button.
#include <widgets/QuilOSTypeSelectorButton.h>
#include <widgets/QuilOSTypeSelectorWidget.h>

#include "fake-root.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "qstring-print.h"

#include <gtest/gtest.h>

#include <vector>

namespace os_type_selector_test {

// The tests register guest OS types on a fake root and build the selectors on top, reading the
// expected icons and types from QuilGlobal. The root must be installed before a selector is
// created, because the selector takes its types and the host's features from there. In the widget,
// the family list decides what the type list holds, and the selected type drives the icon and the
// change signal. The button shows the same families as submenus, but does not filter them by what
// the host can run.
QStringList itemTexts(const QComboBox *pCombo)
{
    QStringList texts;
    for (int i = 0; i < pCombo->count(); ++i)
        texts << pCombo->itemText(i);
    return texts;
}

class OSTypeSelectorTest : public ::testing::Test
{
protected:
    /** The types in the API's order; the first one, "Other", goes last in its family. */
    void installTypes(std::vector<ProcessorFeature> features)
    {
        m_root.host().features = std::move(features);
        m_root.addType(u"Other", u"Other");
        m_root.addType(u"WindowsXP", u"Windows");
        // The third argument marks a 64-bit type; types without it are offered on any host.
        m_root.addType(u"WindowsServerDatacenterEdition_64", u"Windows", true);
        m_root.addType(u"Windows7", u"Windows");
        m_root.addType(u"Linux26", u"Linux");
        m_root.addType(u"Ubuntu", u"Linux");
        m_root.addType(u"Ubuntu_64", u"Linux", true);
        m_root.addType(u"Solaris_64", u"Solaris", true);
        m_root.addType(u"QNX", u"Other");
        m_root.install();
    }
    // The two lists are told apart only by their order among the widget's children: family first,
    // type second.
    static QComboBox *familyCombo(QWidget &widget) { return widget.findChildren<QComboBox *>().at(0); }
    static QComboBox *typeCombo(QWidget &widget) { return widget.findChildren<QComboBox *>().at(1); }
    static QLabel *iconLabel(QWidget &widget)
    {
        // The captions have text; the label without any is the one that shows the icon.
        for (QLabel *pLabel : widget.findChildren<QLabel *>())
            if (pLabel->text().isEmpty())
                return pLabel;
        return nullptr;
    }

    FakeRoot m_root;
};

TEST_F(OSTypeSelectorTest, AHostWithoutLongModeIsOffered32BitTypesOnly)
{
    // Host features and the Windows types then offered. Either feature alone is not enough: the
    // 64-bit type appears only when the host has both.
    const std::pair<std::vector<ProcessorFeature>, QStringList> cases[] = {
        {{}, {"WindowsXP description", "Windows7 description"}},
        {{ProcessorFeature_HWVirtEx}, {"WindowsXP description", "Windows7 description"}},
        {{ProcessorFeature_LongMode}, {"WindowsXP description", "Windows7 description"}},
        {{ProcessorFeature_HWVirtEx, ProcessorFeature_LongMode},
         {"WindowsXP description", "WindowsServerDatacenterEdition_64 description", "Windows7 description"}},
    };
    for (const auto &c : cases)
    {
        // Each case has a root of its own instead of m_root. It is declared before the widget, so
        // the widget is destroyed first.
        FakeRoot root;
        root.host().features = c.first;
        root.addType(u"Other", u"Other");
        root.addType(u"WindowsXP", u"Windows");
        root.addType(u"WindowsServerDatacenterEdition_64", u"Windows", true);
        root.addType(u"Windows7", u"Windows");
        root.install();
        QuilOSTypeSelectorWidget widget;
        EXPECT_EQ(itemTexts(typeCombo(widget)), c.second) << c.first.size();
        /* The widths account for the longest type, offered or not. */
        const int cxLongest = typeCombo(widget)->fontMetrics().horizontalAdvance(
            "WindowsServerDatacenterEdition_64 description");
        // In the first three cases the longest type is not in the list, so the width cannot come
        // from the visible items.
        EXPECT_GT(typeCombo(widget)->minimumWidth(), cxLongest);
        EXPECT_EQ(familyCombo(widget)->minimumWidth(), typeCombo(widget)->minimumWidth());
    }
}

TEST_F(OSTypeSelectorTest, FamiliesPreselectTheirPreferredOrRememberedType)
{
    // Without long mode, the 64-bit types exist but are not offered.
    installTypes({ProcessorFeature_HWVirtEx});
    QuilOSTypeSelectorWidget widget;
    // Created after the widget, so the initial selection is not counted.
    QSignalSpy changed(&widget, &QuilOSTypeSelectorWidget::osTypeChanged);
    QComboBox *pFamilies = familyCombo(widget);
    QComboBox *pTypes = typeCombo(widget);
    // "Other" was registered first but comes last; the remaining families keep the order of
    // registration.
    ASSERT_EQ(itemTexts(pFamilies),
              QStringList({"Windows family", "Linux family", "Solaris family", "Other family"}));

    /* A new widget already has a type. */
    EXPECT_EQ(widget.type().GetId(), "WindowsXP");
    EXPECT_EQ(widget.property("type").value<CGuestOSType>().GetId(), "WindowsXP");
    // Compared as images, since QPixmap has no comparison of its own.
    EXPECT_TRUE(iconLabel(widget)->pixmap(Qt::ReturnByValue).toImage() ==
                QuilGlobal::instance().vmGuestOSTypeIcon("WindowsXP").toImage());

    struct Step
    {
        const char *pszWhat;
        int iFamily;    ///< -1: leave the family
        QString strPick; ///< a type to pick in the type list, or null
        QString strType; ///< the selected type id then (empty: none)
    };
    // The order matters, as each step builds on the choices before it: Linux26, picked in the
    // second step, is what the fifth finds again instead of the preferred Ubuntu.
    const Step steps[] = {
        {"Linux prefers Ubuntu", 1, QString(), "Ubuntu"},
        {"another Linux type", -1, "Linux26", "Linux26"},
        {"others start at their first type", 3, QString(), "QNX"},
        {"a family of 64-bit types only", 2, QString(), ""},
        {"back to Linux: the type chosen there", 1, QString(), "Linux26"},
        {"Windows prefers XP", 0, QString(), "WindowsXP"},
    };
    for (const Step &step : steps)
    {
        // Makes the count apply to one step. Changing the family refills the type list and selects
        // a type, yet may signal only once.
        changed.clear();
        if (step.iFamily >= 0)
            pFamilies->setCurrentIndex(step.iFamily);
        // The type id is stored with each item under Qt::UserRole + 1, while the visible text is
        // the description.
        if (!step.strPick.isNull())
            pTypes->setCurrentIndex(pTypes->findData(step.strPick, Qt::UserRole + 1));
        EXPECT_EQ(widget.type().GetId(), step.strType) << step.pszWhat;
        EXPECT_EQ(changed.count(), 1) << step.pszWhat;
        EXPECT_EQ(iconLabel(widget)->pixmap(Qt::ReturnByValue).isNull(), step.strType.isEmpty()) << step.pszWhat;
    }
    // The last step left the Windows family selected: XP and Windows7, without the 64-bit server
    // edition.
    EXPECT_EQ(pTypes->count(), 2);

    /* A 64-bit type the host cannot run selects its family, with the family's remembered type. */
    widget.setType(QuilGlobal::instance().vmGuestOSType("Ubuntu_64"));
    EXPECT_EQ(pFamilies->currentIndex(), 1);
    EXPECT_EQ(widget.type().GetId(), "Linux26");
    // A type the host can run is selected itself, even though XP was the one remembered for the
    // family.
    widget.setProperty("type", QVariant::fromValue(QuilGlobal::instance().vmGuestOSType("Windows7")));
    EXPECT_EQ(widget.type().GetId(), "Windows7");
}

TEST_F(OSTypeSelectorTest, TheLayoutIsPlacedOnceAtItsRow)
{
    installTypes({});
    QWidget page;
    auto *pGrid = new QGridLayout(&page);
    pGrid->addWidget(new QLabel("Name:"), 0, 0);
    pGrid->addWidget(new QLabel("vm"), 0, 1);
    auto *pWidget = new QuilOSTypeSelectorWidget(&page);
    // The order counts: the grid must be there and the row be set before activateLayout() places
    // the controls. With position 2, the family list lands in row 2 and the type list in row 3.
    pWidget->setLayout(new QGridLayout); /* the widget's own grid */
    pWidget->setLayoutPosition(2);
    pWidget->activateLayout();
    auto *pLayout = qobject_cast<QGridLayout *>(pWidget->layout());
    ASSERT_NE(pLayout, nullptr);
    EXPECT_EQ(pLayout->count(), 5);
    int iRow = -1, iColumn = -1, cRows = 0, cColumns = 0;
    pLayout->getItemPosition(pLayout->indexOf(familyCombo(*pWidget)), &iRow, &iColumn, &cRows, &cColumns);
    EXPECT_EQ(iRow, 2);
    EXPECT_EQ(iColumn, 1);
    pLayout->getItemPosition(pLayout->indexOf(typeCombo(*pWidget)), &iRow, &iColumn, &cRows, &cColumns);
    EXPECT_EQ(iRow, 3);
    EXPECT_EQ(iColumn, 1);
    EXPECT_EQ(pLayout->contentsMargins(), QMargins());

    pGrid->addWidget(pWidget, 1, 0, 1, 2);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Showing the widget must not place the controls a second time; the count would then exceed 5.
    EXPECT_EQ(pLayout->count(), 5);

    /* Without a layout of its own, the widget makes one when it is first shown. */
    QuilOSTypeSelectorWidget alone;
    alone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
    ASSERT_NE(qobject_cast<QGridLayout *>(alone.layout()), nullptr);
    EXPECT_EQ(alone.layout()->count(), 5);
}

TEST_F(OSTypeSelectorTest, TheButtonOffersEveryTypeByFamily)
{
    installTypes({});
    QWidget parent;
    auto *pButton = new QuilOSTypeSelectorButton(&parent);
    EXPECT_TRUE(pButton->osTypeId().isEmpty());
    QMenu *pMenu = pButton->menu();
    ASSERT_NE(pMenu, nullptr);
    // The menu belongs to the button's parent widget, not to the button.
    EXPECT_EQ(pMenu->parent(), &parent);
    QStringList families;
    QStringList linuxTypes;
    for (QAction *pAction : pMenu->actions())
    {
        families << pAction->text();
        if (pAction->text() == "Linux family")
            for (QAction *pType : pAction->menu()->actions())
                linuxTypes << pType->text();
    }
    EXPECT_EQ(families, QStringList({"Windows family", "Linux family", "Solaris family", "Other family"}));
    // Ubuntu_64 is listed although the host was given no features at all.
    EXPECT_EQ(linuxTypes, QStringList({"Linux26 description", "Ubuntu description", "Ubuntu_64 description"}));

    // Second family, third type: Linux, then Ubuntu_64.
    pMenu->actions().at(1)->menu()->actions().at(2)->trigger();
    EXPECT_EQ(pButton->osTypeId(), "Ubuntu_64");
    EXPECT_EQ(pButton->text(), "Ubuntu_64 description");
    EXPECT_TRUE(pButton->icon().pixmap(16).toImage() ==
                QIcon(QuilGlobal::instance().vmGuestOSTypeIcon("Ubuntu_64")).pixmap(16).toImage());
    EXPECT_FALSE(pButton->isMenuShown());

    /* A language change builds the menu again, in place of the old one. */
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(pButton, &change);
    // The menu object itself is kept, so pMenu stays valid; only its contents are replaced. Four
    // submenus among its children show that the old ones were deleted, not just removed from view.
    EXPECT_EQ(pMenu->actions().size(), 4);
    EXPECT_EQ(pMenu->findChildren<QMenu *>().size(), 4);
    // The new entries must be connected as well, not merely listed.
    pMenu->actions().at(0)->menu()->actions().at(0)->trigger();
    EXPECT_EQ(pButton->osTypeId(), "WindowsXP");
}

} // namespace os_type_selector_test
