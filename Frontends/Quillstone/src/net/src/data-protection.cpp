// Per-user protection of settings secrets. The key file must be a regular file of the current
// user, not reached through a symbolic link, readable by nobody else (mode 0600 in a folder of
// mode 0700); a key that fails a check is never used and never replaced, so that a planted or
// exposed key cannot protect anything.
//
// Linux notes:
// - The host has no per-user protection service that works without a desktop session: the
//   secret is sealed with a key file of the user's own instead, checked for owner and mode on
//   every read.
#include <net/data-protection.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int g_cbProtectKey = 32;
constexpr int g_cbProtectNonce = 12;
constexpr int g_cbProtectTag = 16;

/** A file descriptor closed on scope exit. */
class ProtectFd
{
public:
    explicit ProtectFd(int fd) : m_fd(fd) {}
    ~ProtectFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ProtectFd(const ProtectFd &) = delete;
    ProtectFd &operator=(const ProtectFd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

struct ProtectCipherFree
{
    void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
};
using ProtectCipher = std::unique_ptr<EVP_CIPHER_CTX, ProtectCipherFree>;

bool protectFail(QString *pstrError, const QString &strText)
{
    if (pstrError)
        *pstrError = strText;
    return false;
}

QString protectErrno(const char *pszWhat, const QString &strPath)
{
    return QStringLiteral("%1 '%2': %3").arg(QLatin1String(pszWhat), strPath, QString::fromLocal8Bit(std::strerror(errno)));
}

QString protectionFolder()
{
    QString strBase = qEnvironmentVariable("XDG_DATA_HOME");
    if (strBase.isEmpty() || !QDir::isAbsolutePath(strBase))
        strBase = QDir::homePath() + QLatin1String("/.local/share");
    return strBase + QLatin1String("/Quillstone");
}

/** The folder exists (made 0700 when missing), is ours, no link, and nobody else may write in it. */
bool ensureProtectionFolder(const QString &strFolder, QString *pstrError)
{
    const QByteArray path = QFile::encodeName(strFolder);
    if (!QDir().mkpath(QFileInfo(strFolder).path()))
        return protectFail(pstrError, QStringLiteral("Cannot create the folder of '%1'").arg(strFolder));
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return protectFail(pstrError, protectErrno("Cannot create", strFolder));
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return protectFail(pstrError, protectErrno("Cannot examine", strFolder));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return protectFail(pstrError, QStringLiteral("The folder '%1' is not a private folder of this user").arg(strFolder));
    return true;
}

/** Reads the key after checking the open file: regular, ours, mode without group or other bits. */
bool readProtectionKey(const QByteArray &path, unsigned char *pbKey, QString *pstrError)
{
    const QString strPath = QFile::decodeName(path);
    ProtectFd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return protectFail(pstrError, protectErrno("Cannot open the key", strPath));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return protectFail(pstrError, protectErrno("Cannot examine the key", strPath));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return protectFail(pstrError, QStringLiteral("The key '%1' does not belong to this user").arg(strPath));
    if ((st.st_mode & 077) != 0)
        return protectFail(pstrError, QStringLiteral("The key '%1' is readable by others (mode %2)")
                                          .arg(strPath).arg(st.st_mode & 0777, 4, 8, QLatin1Char('0')));
    if (st.st_size != g_cbProtectKey || ::read(fd.get(), pbKey, g_cbProtectKey) != g_cbProtectKey)
        return protectFail(pstrError, QStringLiteral("The key '%1' is damaged").arg(strPath));
    return true;
}

/**
 * The user's key: read, or made when there is none yet. A new key is written to a temporary
 * file and linked into place, so a reader never sees half a key and two makers agree on one.
 */
bool userProtectionKey(bool fCreate, unsigned char *pbKey, QString *pstrError)
{
    const QString strFolder = protectionFolder();
    if (!ensureProtectionFolder(strFolder, pstrError))
        return false;
    const QByteArray path = QFile::encodeName(protectionKeyPath());
    struct stat st;
    if (::lstat(path.constData(), &st) == 0 || errno != ENOENT || !fCreate)
        return readProtectionKey(path, pbKey, pstrError);

    QByteArray tmpl = QFile::encodeName(strFolder + QLatin1String("/protect.key.XXXXXX"));
    ProtectFd fd(::mkostemp(tmpl.data(), O_CLOEXEC)); /* mode 0600 */
    if (fd.get() < 0)
        return protectFail(pstrError, protectErrno("Cannot create the key in", strFolder));
    unsigned char abKey[g_cbProtectKey];
    const bool fWritten = RAND_bytes(abKey, sizeof(abKey)) == 1
                       && ::write(fd.get(), abKey, sizeof(abKey)) == static_cast<ssize_t>(sizeof(abKey))
                       && ::fsync(fd.get()) == 0;
    const bool fLinked = fWritten && ::link(tmpl.constData(), path.constData()) == 0;
    const int iLinkErrno = errno;
    ::unlink(tmpl.constData());
    OPENSSL_cleanse(abKey, sizeof(abKey));
    if (!fWritten)
        return protectFail(pstrError, QStringLiteral("Cannot write the key in '%1'").arg(strFolder));
    if (!fLinked && iLinkErrno != EEXIST)
        return protectFail(pstrError, QStringLiteral("Cannot store the key in '%1'").arg(strFolder));
    /* Ours or the one another process linked first: read it back through the same checks. */
    return readProtectionKey(path, pbKey, pstrError);
}

/** Wipes the key when the operation ends. */
class ProtectKey
{
public:
    ~ProtectKey() { OPENSSL_cleanse(m_ab, sizeof(m_ab)); }
    unsigned char *data() { return m_ab; }

private:
    unsigned char m_ab[g_cbProtectKey];
};

} // namespace

QString protectionKeyPath()
{
    return protectionFolder() + QLatin1String("/protect.key");
}

bool protectString(const QString &strClear, QString &strProtected, QString *pstrError)
{
    ProtectKey key;
    if (!userProtectionKey(true, key.data(), pstrError))
        return false;
    QByteArray clear = strClear.toUtf8();
    QByteArray sealed(g_cbProtectNonce + clear.size() + g_cbProtectTag, Qt::Uninitialized);
    auto *pbOut = reinterpret_cast<unsigned char *>(sealed.data());
    ProtectCipher ctx(EVP_CIPHER_CTX_new());
    int cbOut = 0;
    int cbFinal = 0;
    const bool fOk = ctx && RAND_bytes(pbOut, g_cbProtectNonce) == 1
                  && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), pbOut) == 1
                  && EVP_EncryptUpdate(ctx.get(), pbOut + g_cbProtectNonce, &cbOut,
                                       reinterpret_cast<const unsigned char *>(clear.constData()), clear.size()) == 1
                  && EVP_EncryptFinal_ex(ctx.get(), pbOut + g_cbProtectNonce + cbOut, &cbFinal) == 1
                  && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, g_cbProtectTag,
                                         pbOut + g_cbProtectNonce + clear.size()) == 1;
    OPENSSL_cleanse(clear.data(), clear.size());
    if (!fOk)
        return protectFail(pstrError, QStringLiteral("The text could not be protected"));
    strProtected = QLatin1String(g_szProtectedPrefix) + QString::fromLatin1(sealed.toBase64());
    return true;
}

bool unprotectString(const QString &strProtected, QString &strClear, QString *pstrError)
{
    if (!strProtected.startsWith(QLatin1String(g_szProtectedPrefix)))
        return protectFail(pstrError, QStringLiteral("Not a protected text"));
    const QByteArray sealed = QByteArray::fromBase64(strProtected.mid(int(std::strlen(g_szProtectedPrefix))).toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    if (sealed.size() < g_cbProtectNonce + g_cbProtectTag)
        return protectFail(pstrError, QStringLiteral("Not a protected text"));
    ProtectKey key;
    if (!userProtectionKey(false, key.data(), pstrError))
        return false;
    const int cbCipher = sealed.size() - g_cbProtectNonce - g_cbProtectTag;
    const auto *pbIn = reinterpret_cast<const unsigned char *>(sealed.constData());
    QByteArray clear(cbCipher, Qt::Uninitialized);
    ProtectCipher ctx(EVP_CIPHER_CTX_new());
    int cbOut = 0;
    int cbFinal = 0;
    const bool fOk = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), pbIn) == 1
                  && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(clear.data()), &cbOut,
                                       pbIn + g_cbProtectNonce, cbCipher) == 1
                  && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, g_cbProtectTag,
                                         const_cast<unsigned char *>(pbIn + g_cbProtectNonce + cbCipher)) == 1
                  && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(clear.data()) + cbOut, &cbFinal) == 1;
    if (!fOk)
    {
        OPENSSL_cleanse(clear.data(), clear.size());
        return protectFail(pstrError, QStringLiteral("The protected text was changed or made with another key"));
    }
    strClear = QString::fromUtf8(clear);
    OPENSSL_cleanse(clear.data(), clear.size());
    return true;
}
