// The progress of a download in a status bar: a small progress bar and a cancel button (which
// answers Escape), for the CD image and for the user manual.
#pragma once

#include <widgets/QIWithRetranslateUI.h>

#include <QWidget>

class QProgressBar;
class UIMiniCancelButton;

class UIMiniProcessWidget : public QWidget
{
    Q_OBJECT

public:
    explicit UIMiniProcessWidget(QWidget *pParent = nullptr);

    QProgressBar *progressBar() const { return m_pProgressBar; }
    UIMiniCancelButton *cancelButton() const { return m_pCancelButton; }
    QString source() const { return m_strSource; }

signals:
    void sigCancel();

public slots:
    void sltProcess(int iDone, int iTotal);

protected:
    void setSource(const QString &strSource) { m_strSource = strSource; }
    void setTexts(const QString &strButtonToolTip, const QString &strProgressToolTip);

private:
    QProgressBar *m_pProgressBar;
    UIMiniCancelButton *m_pCancelButton;
    QString m_strSource;
};

class UIMiniProcessWidgetAdditions : public QIWithRetranslateUI<UIMiniProcessWidget>
{
    Q_OBJECT

public:
    UIMiniProcessWidgetAdditions(const QString &strSource, QWidget *pParent = nullptr);

private:
    void retranslateUi() override;
};

class UIMiniProcessWidgetUserManual : public QIWithRetranslateUI<UIMiniProcessWidget>
{
    Q_OBJECT

public:
    explicit UIMiniProcessWidgetUserManual(QWidget *pParent = nullptr);

public slots:
    void sltSetSource(const QString &strSource);

private:
    void retranslateUi() override;
};
