// UIVMListView: the manager's machine list. Exactly one row stays selected; Control with the
// cursor keys or a drag moves the current machine; files dropped from outside go to the main
// window through sigUrlsDropped.
#pragma once

#include <widgets/QIListView.h>

#include <QList>
#include <QUrl>

class UIVMItem;
class UIVMItemModel;

class UIVMListView : public QIListView
{
    Q_OBJECT

signals:
    void currentChanged();
    void activated();
    void sigUrlsDropped(QList<QUrl> list);

public:
    UIVMListView(QAbstractListModel *pModel, QWidget *pParent = nullptr);

    UIVMItem *selectedItem() const;
    void selectRow(int iRow);
    void selectItemWithId(const QString &strId);
    /** When nothing is selected: the row clamped into the list, else row 0. */
    void ensureSelection(int iRow);
    /** Moves the current machine to the row (Control+cursor keys); an invalid index when it cannot. */
    QModelIndex moveItemTo(const QModelIndex &index, int iRow);

protected slots:
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles = QVector<int>()) override;
    void sltRowsAboutToBeInserted(const QModelIndex &parent, int iStart, int iEnd);

protected:
    void dragEnterEvent(QDragEnterEvent *pEvent) override;
    void dragMoveEvent(QDragMoveEvent *pEvent) override;
    void dropEvent(QDropEvent *pEvent) override;
    void rowsInserted(const QModelIndex &parent, int iStart, int iEnd) override;
    QModelIndex moveCursor(QAbstractItemView::CursorAction enmAction, Qt::KeyboardModifiers modifiers) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void checkDragEvent(QDragMoveEvent *pEvent);
    void keepCurrentSelected();
    QPixmap dragPixmap(const QModelIndex &index) const;

    bool m_fItemInMotion = false;
};
