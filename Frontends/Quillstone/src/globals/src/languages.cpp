// Languages: the GUI's translation file and Qt's, loaded as a pair from "<private data>/nls",
// the current language id and the marker texts every translation file carries.
#include <globals/QuilGlobal.h>
#include <globals/QuilTranslator.h>
#include <globals/extra-data-keys.h>
#include <globals/static-data.h>

#include <messages/QuilProblemReporter.h>

#include <rt/err.h>
#include <rt/path.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegExp>

namespace {

// Switches the GUI's language by replacing the installed translators, and answers questions about
// the current one. loadLanguage() turns the wanted id into a file under languagePath(), loads it
// through QuilTranslator::loadFile(), adds Qt's own translation for the same id and records the
// result here. The name functions look up marker texts through the installed translators, so their
// answers change with each successful switch.
QString g_strCurrentLanguageId = QLatin1String(gBuiltInLanguageName);
// Null until the first loadLanguage(). Qt's translator is made its child, so deleting this one
// object retires the pair.
QuilTranslator *g_pTranslator = nullptr;

// The source text and the comment together form the lookup key, so changing either one loses the
// match in existing translation files. Without a match the source text itself comes back, such as
// "English" or "--".
QString marker(const char *pszSource, const char *pszComment)
{
    return QCoreApplication::translate("@@@", pszSource, pszComment);
}

} // namespace

bool QuilTranslator::loadFile(const QString &strFileName)
{
    QFile file(strFileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // QTranslator does not copy data loaded from memory, so the bytes must live in a member for as
    // long as the translator is in use.
    m_data = file.readAll();
    return load(reinterpret_cast<const uchar *>(m_data.constData()), m_data.size());
}

void QuilGlobal::loadLanguage(const QString &strLangId)
{
    // A null id means that no language was asked for, and a missing file is then passed over
    // silently. An empty but non-null id also selects the system language, yet counts as passed.
    bool const fIdPassed = !strLangId.isNull();
    QString strWanted = strLangId.isEmpty() ? systemLanguageId() : strLangId;
    bool fBuiltInAsked = false;
    if (strWanted == QLatin1String(gBuiltInLanguageName))
    {
        /* An English file, when present, still supplies Qt's texts and the markers. */
        strWanted = QStringLiteral("en");
        fBuiltInAsked = true;
    }

    QString const strNlsFolder = languagePath();
    QString strFile;
    QString strSelected = QLatin1String(gBuiltInLanguageName);
    if (!strWanted.isEmpty())
    {
        /* The whole id must be a language id: "english" starts like "en" but is not one. */
        QRegExp regExp{QLatin1String(gLanguageIdPattern)};
        if (!regExp.exactMatch(strWanted))
            return; /* not a language id: leave everything as it is */
        // The short form serves as second choice. When the pattern captures "de" from "de_AT" and
        // only the "de" file exists, "de" becomes the selected id.
        QString const strShort = regExp.cap(2);
        QDir const nlsDir(strNlsFolder);
        QString const strPrefix = QLatin1String(QuilDefs::GUI_LanguageFilePrefix);
        QString const strSuffix = QLatin1String(QuilDefs::GUI_LanguageFileExtension);
        if (nlsDir.exists(strPrefix + strWanted + strSuffix))
        {
            strFile = nlsDir.absoluteFilePath(strPrefix + strWanted + strSuffix);
            strSelected = strWanted;
        }
        else if (nlsDir.exists(strPrefix + strShort + strSuffix))
        {
            strFile = nlsDir.absoluteFilePath(strPrefix + strShort + strSuffix);
            strSelected = strShort;
        }
        else if (fIdPassed && strWanted != QLatin1String("en"))
            msgCenter().cannotFindLanguageFile(strWanted, strNlsFolder);
    }

    /* Deleting the translator also removes it and its child Qt translator from the application. */
    delete g_pTranslator;
    g_pTranslator = new QuilTranslator(qApp);
    // For the built-in language no file is read and the translator stays empty, so the source
    // texts show. Loading comes before installing, so that widgets told of the language change
    // already find the new texts.
    bool const fLoaded = strSelected == QLatin1String(gBuiltInLanguageName) || g_pTranslator->loadFile(strFile);
    QCoreApplication::installTranslator(g_pTranslator);
    if (fLoaded)
        g_strCurrentLanguageId = strSelected;
    else
    {
        msgCenter().cannotLoadLanguageFile(strFile);
        g_strCurrentLanguageId = QLatin1String(gBuiltInLanguageName);
    }

    // This tests the id that was really loaded: after a failed load it is the built-in one, and
    // Qt's file is not tried.
    if (g_strCurrentLanguageId != QLatin1String(gBuiltInLanguageName))
    {
        QString const strQtFile = QDir(strNlsFolder).absoluteFilePath(QLatin1String(QuilDefs::GUI_QtLanguageFilePrefix)
                                                                      + g_strCurrentLanguageId
                                                                      + QLatin1String(QuilDefs::GUI_LanguageFileExtension));
        QTranslator *pQtTranslator = new QTranslator(g_pTranslator);
        if (pQtTranslator->load(strQtFile))
            QCoreApplication::installTranslator(pQtTranslator);
        else if (fIdPassed)
            msgCenter().cannotLoadLanguageFile(strQtFile);
    }

    // This must come last: the Qt file above is chosen by the id "en", while callers are to see
    // the built-in id they asked for.
    if (fBuiltInAsked)
        g_strCurrentLanguageId = QLatin1String(gBuiltInLanguageName);
}

QString QuilGlobal::languagePath()
{
    char szPath[4100];
    QString strFolder;
    // When the folder cannot be told, the result is GUI_LanguagePath alone.
    if (RT_SUCCESS(RTPathAppPrivateNoArch(szPath, sizeof(szPath))))
        strFolder = QString::fromUtf8(szPath);
    return strFolder + QLatin1String(QuilDefs::GUI_LanguagePath);
}

QString QuilGlobal::currentLanguageId()
{
    return g_strCurrentLanguageId;
}

QString QuilGlobal::systemLanguageId()
{
    return QLocale::system().name();
}

QString QuilGlobal::nativeLanguageName()
{
    return marker("English", "Native language name");
}

QString QuilGlobal::nativeCountryName()
{
    return marker("--", "Native language country name (empty if this language is for all countries)");
}

QString QuilGlobal::englishLanguageName()
{
    return marker("English", "Language name, in English");
}

QString QuilGlobal::englishCountryName()
{
    return marker("--", "Language country name, in English (empty if native country name is empty)");
}

QString QuilGlobal::translatorsList()
{
    return marker("Tessel Corporation", "Comma-separated list of translators");
}
