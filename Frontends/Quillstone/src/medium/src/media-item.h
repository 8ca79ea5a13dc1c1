// The media manager's rows, its progress bar and the event that carries dropped files to the
// list they were dropped on.
#pragma once

#include <globals/QuilMedium.h>

#include <QEvent>
#include <QList>
#include <QTreeWidgetItem>
#include <QUrl>
#include <QWidget>

class QLabel;
class QProgressBar;
class QuilMediaManagerDlg;

/** One row: a copy of the global list's descriptor of the medium, shown as itself. */
class MediaItem : public QTreeWidgetItem
{
public:
    static constexpr int s_iItemType = QTreeWidgetItem::UserType + 1;

    MediaItem(MediaItem *pParent, const QuilMedium &medium, const QuilMediaManagerDlg *pManager);
    MediaItem(QTreeWidget *pParent, const QuilMedium &medium, const QuilMediaManagerDlg *pManager);

    void assignMedium(const QuilMedium &medium);
    void rereadMedium();
    void updateView();

    const QuilMedium &medium() const { return m_medium; }
    QString id() const { return m_medium.id(); }
    QuilDefs::MediumType kind() const { return m_medium.type(); }
    KMediumState state() const { return m_medium.state(false); }
    QString location() const { return m_medium.location(false); }
    QString format() const { return m_medium.hardDiskFormat(false); }
    QString type() const { return m_medium.hardDiskType(false); }
    QString details() const { return m_medium.storageDetails(); }
    QString usage() const { return m_medium.usage(false); }
    bool hasParentMedium() const { return m_medium.parent() != nullptr; }
    bool isUsedInSnapshots() const { return m_medium.isUsedInSnapshots(); }

    /** Sizes sort by their byte counts, other texts as texts. */
    bool operator<(const QTreeWidgetItem &other) const override;

private:
    QuilMedium m_medium;
    const QuilMediaManagerDlg *m_pManager;
};

/** The label and bar shown while the media are checked. */
class QuilProgressBar : public QWidget
{
    Q_OBJECT

public:
    explicit QuilProgressBar(QWidget *pParent = nullptr);
    void setText(const QString &strText);
    void setMaximum(int iMaximum);
    void setValue(int iValue);
    int value() const;

private:
    QLabel *m_pText;
    QProgressBar *m_pProgressBar;
};

/** Dropped files, posted to the list they were dropped on and opened there. */
class AddVDMUrlsEvent : public QEvent
{
public:
    static constexpr QEvent::Type s_enmType = QEvent::Type(QEvent::User + 108);

    explicit AddVDMUrlsEvent(const QList<QUrl> &urls)
        : QEvent(s_enmType)
        , m_urls(urls)
    {
    }
    const QList<QUrl> &urls() const { return m_urls; }

private:
    QList<QUrl> m_urls;
};
