// QuilEmptyFileSelector: a path shown in a word-wrapped label, or typed into a line edit, with a
// "Choose..." button beside it that opens a file or folder chooser.
#pragma once

#include <widgets/QIWithRetranslateUI.h>
#include <widgets/QuilPathChooser.h>

#include <QWidget>

class QHBoxLayout;
class QILabel;
class QILineEdit;
class QPushButton;

class QuilEmptyFileSelector : public QIWithRetranslateUI<QWidget>, public QuilPathChooser
{
    Q_OBJECT

public:
    /** In OpenFile mode, with the label. */
    explicit QuilEmptyFileSelector(QWidget *pParent = nullptr);

    /** A line edit to type into, or a label; switching keeps the path and the button position. */
    void setEditable(bool aOn);
    bool isEditable() const { return !mLabel; }

    /** 0: the button comes first; anything else: last. */
    void setButtonPosition(int aPos);
    int buttonPosition() const;

    void setChooseButtonVisible(bool aVisible);
    bool isChooseButtonVisible() const;

    QString path() const { return mPath; }

signals:
    void pathChanged(QString);

public slots:
    /** Shows and stores the path; tells pathChanged when it differs from the stored one. */
    void setPath(const QString &aPath);

protected:
    void retranslateUi() override;

private slots:
    void choose();
    void textChanged(const QString &aPath);

private:
    QHBoxLayout *mMainLayout = nullptr;
    QWidget *mPathWgt = nullptr;
    QILabel *mLabel = nullptr;
    QILineEdit *mLineEdit = nullptr;
    QPushButton *mSelectButton = nullptr;
    QString mPath;
};
