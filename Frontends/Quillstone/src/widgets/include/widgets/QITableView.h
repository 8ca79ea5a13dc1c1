// QITableView: a table view that reports a change of its current cell as a signal, before it
// updates itself.
#pragma once

#include <QTableView>

class QITableView : public QTableView
{
    Q_OBJECT

signals:
    void sigCurrentChanged(const QModelIndex &current, const QModelIndex &previous);

public:
    explicit QITableView(QWidget *pParent = nullptr)
        : QTableView(pParent)
    {
    }

protected slots:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
};
