// UIVMItemModel: the ordered machine items of the manager's list, served through the data roles
// below. It owns the items; the user's order is kept as machine ids under
// "GUI/SelectorVMPositions" by the main window.
#pragma once

#include <QAbstractListModel>
#include <QStringList>

class CMachine;
class UIVMItem;

class UIVMItemModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum
    {
        SnapshotNameRole = Qt::UserRole,
        SnapshotFontRole,
        MachineStateTextRole,
        MachineStateIconRole,
        MachineStateFontRole,
        SessionStateTextRole,
        GuestOSTypeRole,
        ItemPointerRole
    };

    explicit UIVMItemModel(QObject *pParent = nullptr);
    /** Leaves the items alone: the owner deletes them first (deleteAllItems). */
    ~UIVMItemModel() override = default;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int iRole) const override;
    QVariant headerData(int iSection, Qt::Orientation enmOrientation, int iRole = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool dropMimeData(const QMimeData *pData, Qt::DropAction enmAction, int iRow, int iColumn,
                      const QModelIndex &parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    bool removeRows(int iRow, int cRows, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void addItem(const CMachine &machine);
    /**
     * An item for each machine, added to those there are, and all of them in the order of
     * reorderByIds: one pass over each machine and one reset of the model, so that a view lays
     * the rows out once.
     */
    void addItemsInOrder(const QVector<CMachine> &machines, const QStringList &ids);
    void insertItem(UIVMItem *pItem, int iRow);
    void removeItem(UIVMItem *pItem);
    void reloadItem(UIVMItem *pItem);
    void notifyItemChanged(UIVMItem *pItem);
    UIVMItem *findItemById(const QString &strId) const;
    int rowOfId(const QString &strId) const;
    QModelIndex indexOfId(const QString &strId) const;
    QStringList idsInOrder() const;
    /** The listed ids first in that order, the other machines after them by lower-case name. */
    void reorderByIds(const QStringList &ids);
    void deleteAllItems();

private:
    static QList<UIVMItem *> orderedByIds(QList<UIVMItem *> items, const QStringList &ids);

    QList<UIVMItem *> m_items;
};
