// A handler of URLs for QDesktopServices::setUrlHandler that notes every URL it is given, on
// whichever thread the desktop services call it.
#pragma once

#include <QDesktopServices>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QUrl>

#include <functional>

class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    /** Handles the scheme for as long as the recorder lives. */
    explicit UrlRecorder(const QString &strScheme) : m_strScheme(strScheme)
    {
        QDesktopServices::setUrlHandler(strScheme, this, "open");
    }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(m_strScheme); }

    QList<QUrl> urls() const
    {
        QMutexLocker locker(&m_mutex);
        return m_urls;
    }
    /** Runs on the calling thread of the desktop services, before the URL is noted. */
    std::function<void()> onOpen;

public slots:
    void open(const QUrl &url)
    {
        if (onOpen)
            onOpen();
        QMutexLocker locker(&m_mutex);
        m_urls << url;
    }

private:
    QString m_strScheme;
    mutable QMutex m_mutex;
    QList<QUrl> m_urls;
};
