// The tree variant of the category selector. Column 0 shows the text and icon; the hidden
// columns 1 and 2 hold the padded id and the link, for lookups and for sorting.
#include <settings/QuilSettingsTreeViewSelector.h>
#include <settings/UISettingsPage.h>

#include <widgets/QITreeWidget.h>

#include <QHeaderView>
#include <QLayout>

namespace {
// Lists categories as rows of a flat tree and reports the selected one through categoryChanged().
// The hidden id column links a row to its record: ids are written by idString(), found by
// findTreeItem() and read back as numbers. Call polishSelector() after the texts are set, since it
// measures them to fix the width and then sorts the rows.
enum TreeSelectorColumn : int
{
    TreeSelectorColumn_Name = 0,
    TreeSelectorColumn_Id = 1,
    TreeSelectorColumn_Link = 2,
};
} // namespace

QuilSettingsTreeViewSelector::QuilSettingsTreeViewSelector(QWidget *pParent)
    : QuilSettingsSelector(pParent)
    , m_pTreeWidget(new QITreeWidget(pParent))
{
    QSizePolicy sizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    sizePolicy.setHeightForWidth(m_pTreeWidget->sizePolicy().hasHeightForWidth());
    m_pTreeWidget->setSizePolicy(sizePolicy);
    // Scroll bars are off because polishSelector() makes the tree exactly as wide as its longest
    // entry.
    m_pTreeWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pTreeWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pTreeWidget->setRootIsDecorated(false);
    m_pTreeWidget->setUniformRowHeights(true);
    m_pTreeWidget->setColumnCount(3);
    m_pTreeWidget->setHeaderLabels({"Category", "[id]", "[link]"});
    m_pTreeWidget->header()->hide();
    m_pTreeWidget->hideColumn(TreeSelectorColumn_Id);
    m_pTreeWidget->hideColumn(TreeSelectorColumn_Link);
    connect(m_pTreeWidget, &QTreeWidget::currentItemChanged, this,
            &QuilSettingsTreeViewSelector::settingsGroupChanged);
}

QWidget *QuilSettingsTreeViewSelector::selectorWidget() const
{
    return m_pTreeWidget;
}

QWidget *QuilSettingsTreeViewSelector::addCategory(const QString &, const QString &, const QString &strSmallIcon,
                                                   const QString &strSmallIconDisabled, int iId,
                                                   const QString &strLink, UISettingsPage *pPage, int iParentId)
{
    /* A group without a page of its own is not listed; its children show as top-level entries. */
    if (!pPage)
        return nullptr;

    QIcon icon(strSmallIcon);
    if (!strSmallIconDisabled.isEmpty())
        icon.addFile(strSmallIconDisabled, QSize(), QIcon::Disabled);
    m_list << new SelectorCategory(icon, iId, strLink, pPage, iParentId);

    // Passing the tree as parent appends a top-level row, whatever the parent id says, and gives
    // the tree ownership of it.
    auto *pItem = new QTreeWidgetItem(m_pTreeWidget, QStringList{QString(""), idString(iId), strLink});
    pItem->setIcon(TreeSelectorColumn_Name, icon);

    pPage->setContentsMargins(0, 0, 0, 0);
    if (pPage->layout())
        pPage->layout()->setContentsMargins(0, 0, 0, 0);
    return pPage;
}

void QuilSettingsTreeViewSelector::setCategoryText(int iId, const QString &strText)
{
    QuilSettingsSelector::setCategoryText(iId, strText);
    if (QTreeWidgetItem *pItem = findTreeItem(idString(iId), TreeSelectorColumn_Id))
        pItem->setText(TreeSelectorColumn_Name, QString(" %1 ").arg(strText));
}

QString QuilSettingsTreeViewSelector::categoryText(int iId) const
{
    QString strText;
    QTreeWidgetItem *pItem = findTreeItem(idString(iId), TreeSelectorColumn_Id);
    if (!pItem)
        return strText;
    strText = pItem->text(TreeSelectorColumn_Name).simplified();
    // Ancestors are put in front, giving "Parent: Child"; a top-level row returns its bare text.
    for (QTreeWidgetItem *pParent = pItem->parent(); pParent; pParent = pParent->parent())
        strText = QString("%1: %2").arg(pParent->text(TreeSelectorColumn_Name).simplified(), strText);
    return strText;
}

int QuilSettingsTreeViewSelector::currentCategoryId() const
{
    const QTreeWidgetItem *pItem = m_pTreeWidget->currentItem();
    // The padded text converts cleanly, "07" to 7. Without a current row the result is -1.
    return pItem ? pItem->text(TreeSelectorColumn_Id).toInt() : -1;
}

int QuilSettingsTreeViewSelector::categoryIdByLink(const QString &strLink) const
{
    const QTreeWidgetItem *pItem = findTreeItem(strLink, TreeSelectorColumn_Link);
    return pItem ? pItem->text(TreeSelectorColumn_Id).toInt() : -1;
}

void QuilSettingsTreeViewSelector::selectCategoryById(int iId)
{
    if (QTreeWidgetItem *pItem = findTreeItem(idString(iId), TreeSelectorColumn_Id))
        m_pTreeWidget->setCurrentItem(pItem);
}

void QuilSettingsTreeViewSelector::setCategoryVisible(int iId, bool fVisible)
{
    QTreeWidgetItem *pItem = findTreeItem(idString(iId), TreeSelectorColumn_Id);
    if (pItem && pItem->treeWidget())
        pItem->setHidden(!fVisible);
}

void QuilSettingsTreeViewSelector::polishSelector()
{
    /* Public through the view base only. */
    const int iWidth = static_cast<const QAbstractItemView *>(m_pTreeWidget)->sizeHintForColumn(TreeSelectorColumn_Name);
    // A row is at least as high as a 16 pixel icon, plus 8 for spacing: a font height of 13 gives
    // 24, one of 20 gives 28.
    const int iHeight = qMax(m_pTreeWidget->fontMetrics().height(), 16);
    m_pTreeWidget->setSizeHintForItems(QSize(iWidth, iHeight + 8));
    m_pTreeWidget->setFixedWidth(iWidth + 2 * m_pTreeWidget->frameWidth());
    // The column is sorted as text, which matches numeric order only because idString() pads the
    // ids.
    m_pTreeWidget->sortItems(TreeSelectorColumn_Id, Qt::AscendingOrder);
    m_pTreeWidget->resizeColumnToContents(TreeSelectorColumn_Name);
}

void QuilSettingsTreeViewSelector::clearCategories()
{
    /* The records stay: the frame still hands their pages to the serializer. */
    m_pTreeWidget->clear();
}

void QuilSettingsTreeViewSelector::settingsGroupChanged(QTreeWidgetItem *aItem, QTreeWidgetItem *)
{
    // There is no item when the tree loses its current row, for example while being cleared.
    if (aItem)
        emit categoryChanged(aItem->text(TreeSelectorColumn_Id).toInt());
}

QString QuilSettingsTreeViewSelector::idString(int iId)
{
    // Pads to two digits: 3 becomes "03" and sorts before "12". An id of 100 stays "100" and would
    // sort before "20", so order holds up to 99.
    return QString("%1").arg(iId, 2, 10, QLatin1Char('0'));
}

QTreeWidgetItem *QuilSettingsTreeViewSelector::findTreeItem(const QString &strText, int iColumn) const
{
    // Without the recursive flag only top-level rows are searched, which suffices because
    // addCategory() creates no others. The first match wins.
    const QList<QTreeWidgetItem *> items = m_pTreeWidget->findItems(strText, Qt::MatchExactly, iColumn);
    return items.isEmpty() ? nullptr : items.first();
}
