// The header of an HTTP request or response as the client of the GUI reads and writes it: the
// first line and the fields in their order, looked up without regard to case.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

class QHttpHeader
{
public:
    /** The first field of that name (any case); empty when there is none. */
    QString value(const QString &strKey) const;
    bool hasKey(const QString &strKey) const;
    /** Replaces every field of that name with one of that value. */
    void setValue(const QString &strKey, const QString &strValue);
    void addValue(const QString &strKey, const QString &strValue) { m_values.append({strKey, strValue}); }
    const QList<QPair<QString, QString>> &values() const { return m_values; }

    bool hasContentLength() const { return hasKey(QStringLiteral("content-length")); }
    /** The Content-Length field; 0 without one or when it is not a number. */
    qulonglong contentLength() const { return value(QStringLiteral("content-length")).trimmed().toULongLong(); }

private:
    QList<QPair<QString, QString>> m_values;
};

class QHttpRequestHeader : public QHttpHeader
{
public:
    QHttpRequestHeader() = default;
    QHttpRequestHeader(const QString &strMethod, const QString &strPath, int iMajor = 1, int iMinor = 1)
        : m_strMethod(strMethod), m_strPath(strPath), m_iMajor(iMajor), m_iMinor(iMinor)
    {
    }
    QString method() const { return m_strMethod; }
    /** The request target as it is sent: the client of the GUI sends the complete URL. */
    QString path() const { return m_strPath; }
    int majorVersion() const { return m_iMajor; }
    int minorVersion() const { return m_iMinor; }

private:
    QString m_strMethod;
    QString m_strPath;
    int m_iMajor = 1;
    int m_iMinor = 1;
};

class QHttpResponseHeader : public QHttpHeader
{
public:
    QHttpResponseHeader() = default;
    QHttpResponseHeader(int iStatusCode, const QString &strReason) : m_iStatusCode(iStatusCode), m_strReason(strReason) {}
    /** 0 until a status line was read. */
    int statusCode() const { return m_iStatusCode; }
    QString reasonPhrase() const { return m_strReason; }
    bool isValid() const { return m_iStatusCode != 0; }

private:
    int m_iStatusCode = 0;
    QString m_strReason;
};
