// The parts between the description model and the editor widget's tree: the proxy that orders
// and hides entry rows, and the delegate that lets the items create their own editors.
#pragma once

#include "QuilGuiWrappers.h"

#include <QItemDelegate>
#include <QList>
#include <QSortFilterProxyModel>

class VirtualSystemSortProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit VirtualSystemSortProxyModel(QObject *pParent = nullptr);

protected:
    bool filterAcceptsRow(int iSourceRow, const QModelIndex &srcParentIdx) const override;
    bool lessThan(const QModelIndex &leftIdx, const QModelIndex &rightIdx) const override;

    QList<KVirtualSystemDescriptionType> m_filterList;
};

/** An export shows the name, product, vendor, version, description and licence rows. */
class ExportSortProxyModel : public VirtualSystemSortProxyModel
{
    Q_OBJECT

public:
    explicit ExportSortProxyModel(QObject *pParent = nullptr);
};

/** An import hides the licence, which its wizard shows in the licence viewer. */
class ImportSortProxyModel : public VirtualSystemSortProxyModel
{
    Q_OBJECT

public:
    explicit ImportSortProxyModel(QObject *pParent = nullptr);
};

class VirtualSystemDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    VirtualSystemDelegate(QSortFilterProxyModel *pProxy, QObject *pParent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &idx) const override;
    QWidget *createEditor(QWidget *pParent, const QStyleOptionViewItem &option, const QModelIndex &idx) const override;
    void setEditorData(QWidget *pEditor, const QModelIndex &idx) const override;
    void setModelData(QWidget *pEditor, QAbstractItemModel *pModel, const QModelIndex &idx) const override;
    void updateEditorGeometry(QWidget *pEditor, const QStyleOptionViewItem &option,
                              const QModelIndex &idx) const override;

private:
    class ModelItem *itemOf(const QModelIndex &idx) const;

    QSortFilterProxyModel *m_pProxy;
};
