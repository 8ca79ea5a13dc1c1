// The fixture of the download tests: a home folder of the test's own, files published on the
// loopback server with their "SHA256SUMS", and a window with a status bar for the progress.
#pragma once

#include "net-gui-fixture.h"

#include <net/UIDownloader.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QStatusBar>
#include <QTemporaryDir>

class DownloadTest : public NetGuiTest
{
protected:
    void SetUp() override
    {
        NetGuiTest::SetUp();
        ASSERT_TRUE(m_home.isValid());
        m_pRoot->strHomeFolder = m_home.path().toStdU16String();
        m_window.resize(400, 300);
    }
    void TearDown() override
    {
        UIDownloader::setFolderChooser({});
        NetGuiTest::TearDown();
    }

    static QByteArray sha256Hex(const QByteArray &data)
    {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    }
    /** A file of the folder, with its line in the folder's checksum list (none when fListed is false). */
    void publish(const QByteArray &folder, const QByteArray &name, const QByteArray &content, bool fChunked = false,
                 const QByteArray &listedContent = QByteArray())
    {
        m_server.reply(folder + name, 200, content, {}, fChunked);
        m_sums[folder] += sha256Hex(listedContent.isNull() ? content : listedContent) + "  " + name + "\n";
        m_server.reply(folder + "SHA256SUMS", 200, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef  other.iso\n"
                                                       + m_sums[folder]);
    }
    static QByteArray imageContent()
    {
        QByteArray data;
        for (int i = 0; i < 50000; ++i)
            data += char(i * 7 % 251);
        return data;
    }
    /** The files the folder holds, temporary ones included. */
    static QStringList filesIn(const QString &strFolder)
    {
        return QDir(strFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    static QByteArray contentOf(const QString &strFile)
    {
        QFile file(strFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_home;
    QMainWindow m_window;
    QMap<QByteArray, QByteArray> m_sums;
};
