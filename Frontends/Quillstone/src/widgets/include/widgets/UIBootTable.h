// UIBootTable: the boot-order list of the machine's System settings: one checkable row per boot
// device, reordered by drag and drop, by Ctrl with the cursor keys, or by the page's up and down
// buttons. An item moves as a copy, so it keeps its check state, icon, text and device type.
#pragma once

#include <widgets/QIWithRetranslateUI.h>

#include <QListWidget>

#include <cstdint>

enum KDeviceType : int32_t;

class UIBootTableItem : public QListWidgetItem
{
public:
    /** Unchecked, with the device's icon and name. */
    explicit UIBootTableItem(KDeviceType enmType);
    UIBootTableItem(const UIBootTableItem &other) = default;

    KDeviceType type() const { return m_enmType; }

private:
    KDeviceType m_enmType;
};

class UIBootTable : public QIWithRetranslateUI<QListWidget>
{
    Q_OBJECT

signals:
    /** The current row changed, or an item was dropped. */
    void sigRowChanged(int iRow);

public:
    explicit UIBootTable(QWidget *pParent = nullptr);

    /** Fixes the size to the rows and their widest text. */
    void adjustSizeToFitContent();

public slots:
    void sltMoveItemUp();
    void sltMoveItemDown();

protected:
    void retranslateUi() override;
    void dropEvent(QDropEvent *pEvent) override;
    /** With Ctrl the current item moves instead of the cursor. */
    QModelIndex moveCursor(QAbstractItemView::CursorAction enmAction, Qt::KeyboardModifiers modifiers) override;

private:
    /** Moves the index's item to the target row (the row count is the end); invalid when it cannot. */
    QModelIndex moveItemTo(const QModelIndex &index, int iRow);
};
