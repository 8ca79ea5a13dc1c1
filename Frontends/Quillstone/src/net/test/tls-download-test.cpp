// Downloads over TLS from a loopback server whose certificate a CA made for the test signed
// (with the openssl program): trusted, not trusted, and a redirect that would leave TLS.
#include "download-fixture.h"

#include <net/UIDownloaderAdditions.h>

#include <QProcess>
#include <QSslConfiguration>
#include <QSslError>

namespace {

// Serves as the last part of the server's path, as the name in the checksum list and as the name
// of the target file.
constexpr char kTlsImageName[] = "QuilGuestAdditions_4.1.0.iso";

// Two servers take part: m_tls speaks TLS, while the inherited m_server stays on plain HTTP and
// serves as the forbidden target of a redirect.
class TlsDownloadTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        // The default TLS configuration belongs to the whole process. It is saved before a test
        // can add its CA, and TearDown puts it back so that later tests do not trust that CA.
        m_savedTls = QSslConfiguration::defaultConfiguration();
        ASSERT_TRUE(m_certs.isValid());
        // A fatal assertion leaves only the function it stands in. This wrapper, used around each
        // openssl call too, stops the caller as well, so no test goes on with half-made
        // certificates.
        ASSERT_NO_FATAL_FAILURE(makeCertificates());
        m_tls.setTls(m_serverCert, m_serverKey);
        publishTls();
    }
    void TearDown() override
    {
        QSslConfiguration::setDefaultConfiguration(m_savedTls);
        DownloadTest::TearDown();
    }

    void openssl(const QStringList &args)
    {
        QProcess process;
        process.setWorkingDirectory(m_certs.path());
        // openssl explains its failures on the error channel; merged, that text appears in the
        // message of the exit code check.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("openssl", args);
        // False both when the program cannot be started and when it runs for more than two
        // minutes.
        ASSERT_TRUE(process.waitForFinished(120000)) << "openssl did not run";
        ASSERT_EQ(process.exitCode(), 0) << process.readAll().constData();
    }
    void makeCertificates()
    {
        // An elliptic curve key is made quickly, and -nodes leaves it unencrypted, so it can be
        // loaded without a passphrase.
        const QStringList ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        // The order matters: the CA comes first, then the server's request, and last the signing,
        // which reads the files of both.
        ASSERT_NO_FATAL_FAILURE(openssl(QStringList({"req", "-x509"}) + ecKey
                                        + QStringList({"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                                       "/CN=Loopback Test CA", "-addext",
                                                       "basicConstraints=critical,CA:TRUE", "-addext",
                                                       "keyUsage=critical,keyCertSign,cRLSign"})));
        ASSERT_NO_FATAL_FAILURE(openssl(QStringList({"req"}) + ecKey
                                        + QStringList({"-keyout", "server.key", "-out", "server.csr", "-subj",
                                                       "/CN=127.0.0.1"})));
        // The URL names the server by its address, so the certificate needs that address as an IP
        // entry among its alternative names for the host check to succeed.
        QFile ext(m_certs.filePath("server.ext"));
        ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        // Closing flushes the text to disk before openssl, a separate process, reads it.
        ext.close();
        ASSERT_NO_FATAL_FAILURE(openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                                         "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile",
                                         "server.ext"}));
        m_ca = QSslCertificate(contentOf(m_certs.filePath("ca.pem")));
        m_serverCert = QSslCertificate(contentOf(m_certs.filePath("server.pem")));
        // The algorithm has to match the key made above; with another one the key would be null.
        m_serverKey = QSslKey(contentOf(m_certs.filePath("server.key")), QSsl::Ec);
        ASSERT_FALSE(m_ca.isNull());
        ASSERT_FALSE(m_serverCert.isNull());
        ASSERT_FALSE(m_serverKey.isNull());
    }
    // Call this before the download starts, since a socket takes over the default configuration
    // when it is created. The CA is added to those already trusted.
    void trustTheCa()
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(m_ca);
        QSslConfiguration::setDefaultConfiguration(config);
    }
    void publishTls()
    {
        m_tls.reply(QByteArray("/quillstone/4.1.0/") + kTlsImageName, 200, imageContent());
        // One line in the format of sha256sum: the hex digest, two spaces and the file name.
        m_tls.reply("/quillstone/4.1.0/SHA256SUMS", 200, sha256Hex(imageContent()) + "  " + kTlsImageName + "\n");
    }
    // Runs one download to its end and returns the file reported by downloadFinished, or an empty
    // string if that signal never came. The lambda writes to a local variable, so the method must
    // not return while the downloader is alive; it waits until current() is null.
    QString run(const QString &strSource)
    {
        UIDownloaderAdditions *pDownloader = UIDownloaderAdditions::create();
        pDownloader->setSourceUrl(strSource);
        pDownloader->setTargetPath(m_home.filePath(kTlsImageName));
        pDownloader->setParentWidget(&m_window);
        QString strMounted;
        QObject::connect(pDownloader, QOverload<const QString &>::of(&UIDownloaderAdditions::downloadFinished),
                         [&](const QString &strFile) { strMounted = strFile; });
        pDownloader->start();
        EXPECT_TRUE(waitFor([] { return UIDownloaderAdditions::current() == nullptr; }));
        return strMounted;
    }
    // Takes the last paragraph of the latest message: "<p>A</p><p>B</p>" gives "B", as 3
    // characters are skipped for the opening tag and 4 cut for the closing one. It relies on the
    // text ending with that tag.
    QString failureReason() const
    {
        const QString strText = m_pRecorder->shown.empty() ? QString() : m_pRecorder->shown.back().strText;
        const int iStart = strText.lastIndexOf("<p>");
        return iStart < 0 ? QString() : strText.mid(iStart + 3).chopped(4);
    }

    QTemporaryDir m_certs;
    LoopbackServer m_tls;
    QSslCertificate m_ca;
    QSslCertificate m_serverCert;
    QSslKey m_serverKey;
    QSslConfiguration m_savedTls;
};

TEST_F(TlsDownloadTest, ATrustedServerDeliversTheImage)
{
    trustTheCa();
    const QString strSource = m_tls.url(QString("/quillstone/4.1.0/") + kTlsImageName);
    ASSERT_TRUE(strSource.startsWith("https://127.0.0.1:"));
    EXPECT_EQ(run(strSource), m_home.filePath(kTlsImageName));
    EXPECT_EQ(contentOf(m_home.filePath(kTlsImageName)), imageContent());
    // The server also records requests for paths without a handler, so the count covers everything
    // the downloader asked for.
    EXPECT_EQ(m_tls.requests.size(), 3);
}

TEST_F(TlsDownloadTest, AnUntrustedServerFailsWithTheTlsErrorAndWritesNothing)
{
    const QString strSource = m_tls.url(QString("/quillstone/4.1.0/") + kTlsImageName);
    EXPECT_TRUE(run(strSource).isEmpty());
    // Which of these errors comes first depends on how the TLS library checks the chain, so any
    // one is accepted. The texts are escaped because the message they are compared with is HTML.
    QStringList tlsTexts;
    for (QSslError::SslError enmError : {QSslError::UnableToGetLocalIssuerCertificate,
                                         QSslError::UnableToVerifyFirstCertificate, QSslError::CertificateUntrusted,
                                         QSslError::SelfSignedCertificateInChain})
        tlsTexts << QSslError(enmError).errorString().toHtmlEscaped();
    EXPECT_TRUE(tlsTexts.contains(failureReason())) << failureReason().toStdString();
    // The client gives up during the handshake, before it sends a request.
    EXPECT_TRUE(m_tls.requests.isEmpty());
    EXPECT_TRUE(filesIn(m_home.path()).isEmpty());
}

TEST_F(TlsDownloadTest, ARedirectFromTlsToPlainHttpIsRefused)
{
    // The CA must be trusted here, or the download would fail at the certificate and never see the
    // redirect.
    trustTheCa();
    const QString strPlain = m_server.url(QString("/quillstone/4.1.0/") + kTlsImageName);
    m_tls.redirect("/quillstone/4.1.0/x.iso", strPlain.toLatin1());
    EXPECT_TRUE(run(m_tls.url("/quillstone/4.1.0/x.iso")).isEmpty());
    EXPECT_EQ(failureReason(), "The server redirected the download to an address that is not allowed: " + strPlain);
    // The address is refused before any request goes to it, so the plain server records nothing.
    EXPECT_TRUE(m_server.requests.isEmpty());
    EXPECT_TRUE(filesIn(m_home.path()).isEmpty());
}

} // namespace
