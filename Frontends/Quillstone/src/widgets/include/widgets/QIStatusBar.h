// QIStatusBar: the status bar of the VM window in its normal mode; it remembers the last
// message shown and draws its permanent items without frames.
#pragma once

#include <QStatusBar>

class QIStatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit QIStatusBar(QWidget *pParent = nullptr);

    /** The text of the last message change; empty once the message was cleared. */
    QString lastMessage() const { return m_strMessage; }

protected slots:
    void rememberLastMessage(const QString &strMsg) { m_strMessage = strMsg; }

protected:
    QString m_strMessage;
};
