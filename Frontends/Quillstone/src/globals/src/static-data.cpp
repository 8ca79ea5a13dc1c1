// The GUI's constant tables. They keep the regular-expression semantics the patterns were
// written for ("{,1}" means at most once, "\b" is a word boundary).
#include <globals/static-data.h>

#include <iterator>

namespace {

struct PatternRow
{
    const char *pszPattern;
    const char *pszTypeId;
};

/*
 * Each 64-bit row stands directly before its 32-bit twin, the version-specific Windows rows
 * before the catch-all "Wi", codenames before distribution names, and "Ot" last.
 */
constexpr PatternRow g_aPatternRows[] = {
    {"DOS", "DOS"},
    {"Wi.*98", "Windows98"},
    {"Wi.*95", "Windows95"},
    {"Wi.*Me", "WindowsMe"},
    {"(Wi.*NT)|(NT4)", "WindowsNT4"},
    {"((Wi.*XP)|(\\bXP\\b)).*64", "WindowsXP_64"},
    {"(Wi.*XP)|(\\bXP\\b)", "WindowsXP"},
    {"((Wi.*2003)|(W2K3)).*64", "Windows2003_64"},
    {"(Wi.*2003)|(W2K3)", "Windows2003"},
    {"((Wi.*V)|(Vista)).*64", "WindowsVista_64"},
    {"(Wi.*V)|(Vista)", "WindowsVista"},
    {"((Wi.*2008)|(W2K8)).*64", "Windows2008_64"},
    {"(Wi.*2008)|(W2K8)", "Windows2008"},
    {"(Wi.*2)|(W2K)", "Windows2000"},
    {"(Wi.*7.*64)|(W7.*64)", "Windows7_64"},
    {"(Wi.*7)|(W7)", "Windows7"},
    {"Wi.*3", "Windows31"},
    {"Wi", "WindowsXP"},
    {"MakerOS.*11.*64", "MakerOS11_64"},
    {"MakerOS.*11", "MakerOS11"},
    {"MakerOS.*64", "MakerOS_64"},
    {"MakerOS", "MakerOS"},
    {"OS[/|!-]{,1}2.*W.*4.?5", "OS2Warp45"},
    {"OS[/|!-]{,1}2.*W.*4", "OS2Warp4"},
    {"OS[/|!-]{,1}2.*W", "OS2Warp3"},
    {"(OS[/|!-]{,1}2.*e)|(eCS.*)", "OS2eCS"},
    {"OS[/|!-]{,1}2", "OS2"},
    {"((edgy)|(feisty)|(gutsy)|(hardy)|(intrepid)|(jaunty)|(karmic)|(lucid)|(maverick)|(natty)|(oneiric)).*64",
     "Ubuntu_64"},
    {"(edgy)|(feisty)|(gutsy)|(hardy)|(intrepid)|(jaunty)|(karmic)|(lucid)|(maverick)|(natty)|(oneiric)", "Ubuntu"},
    {"((sarge)|(etch)|(lenny)|(squeeze)|(wheezy)|(sid)).*64", "Debian_64"},
    {"(sarge)|(etch)|(lenny)|(squeeze)|(wheezy)|(sid)", "Debian"},
    {"((moonshine)|(werewolf)|(sulphur)|(cambridge)|(leonidas)|(constantine)|(goddard)|(laughlin)|(lovelock)).*64",
     "Fedora_64"},
    {"(moonshine)|(werewolf)|(sulphur)|(cambridge)|(leonidas)|(constantine)|(goddard)|(laughlin)|(lovelock)",
     "Fedora"},
    {"Arc.*64", "ArchLinux_64"},
    {"Arc", "ArchLinux"},
    {"De.*64", "Debian_64"},
    {"De", "Debian"},
    {"((SU)|(Nov)|(SLE)).*64", "OpenSUSE_64"},
    {"(SU)|(Nov)|(SLE)", "OpenSUSE"},
    {"Fe.*64", "Fedora_64"},
    {"Fe", "Fedora"},
    {"((Gen)|(Sab)).*64", "Gentoo_64"},
    {"(Gen)|(Sab)", "Gentoo"},
    {"Man.*64", "Mandriva_64"},
    {"Man", "Mandriva"},
    {"((Red)|(rhel)|(cen)).*64", "RedHat_64"},
    {"(Red)|(rhel)|(cen)", "RedHat"},
    {"Tur.*64", "Turbolinux_64"},
    {"Tur", "Turbolinux"},
    {"Ub.*64", "Ubuntu_64"},
    {"Ub", "Ubuntu"},
    {"Xa.*64", "Xandros_64"},
    {"Xa", "Xandros"},
    {"((Tessel)|(Tsl)).*64", "Tessel_64"},
    {"(Tessel)|(Tsl)", "Tessel"},
    {"((Li)|(lnx)).*2.?2", "Linux22"},
    {"((Li)|(lnx)).*2.?4.*64", "Linux24_64"},
    {"((Li)|(lnx)).*2.?4", "Linux24"},
    {"((((Li)|(lnx)).*2.?6)|(LFS)).*64", "Linux26_64"},
    {"(((Li)|(lnx)).*2.?6)|(LFS)", "Linux26"},
    {"((Li)|(lnx)).*64", "Linux26_64"},
    {"(Li)|(lnx)", "Linux26"},
    {"L4", "L4"},
    {"((Fr.*B)|(fbsd)).*64", "FreeBSD_64"},
    {"(Fr.*B)|(fbsd)", "FreeBSD"},
    {"Op.*B.*64", "OpenBSD_64"},
    {"Op.*B", "OpenBSD"},
    {"Ne.*B.*64", "NetBSD_64"},
    {"Ne.*B", "NetBSD"},
    {"QN", "QNX"},
    {"((Mac)|(Tig)|(Leop)|(osx)).*64", "MacOS_64"},
    {"(Mac)|(Tig)|(Leop)|(osx)", "MacOS"},
    {"Net", "Netware"},
    {"MakerKernel", "MakerKernel"},
    {"Ot", "Other"},
};
static_assert(std::size(g_aPatternRows) == 75);

} // namespace

const QList<OSTypePattern> &gOSTypePatterns()
{
    static const QList<OSTypePattern> s_rows = [] {
        QList<OSTypePattern> rows;
        for (const PatternRow &row : g_aPatternRows)
            rows.append({QRegExp(QString::fromLatin1(row.pszPattern), Qt::CaseInsensitive), row.pszTypeId});
        return rows;
    }();
    return s_rows;
}

QString guessOSTypeId(const QString &strMachineName)
{
    for (const OSTypePattern &row : gOSTypePatterns())
        if (strMachineName.contains(row.pattern))
            return QString::fromLatin1(row.pszTypeId);
    return QString();
}

const QStringList &gMachineFileExtensions()
{
    static const QStringList s_list{"xml", "quil"};
    return s_list;
}

const QStringList &gExtPackFileExtensions()
{
    static const QStringList s_list{"quil-extpack"};
    return s_list;
}

const QStringList &gApplianceFileExtensions()
{
    static const QStringList s_list{"ovf", "ova"};
    return s_list;
}

const char *const gMediumTipTable = "<table>%1</table>";
const char *const gMediumTipRow = "<tr><td>%1</td></tr>";
const char *const gDetailsTable = "<table border=0 cellspacing=1 cellpadding=0>%1</table>";
const char *const gDetailsSectionRow = "<tr><td width=40%><nobr><i>%1</i></nobr></td><td/><td/></tr>";
const char *const gDetailsKeyValueRow = "<tr><td><nobr>%1:</nobr></td><td/><td>%2</td></tr>";
const char *const gDetailsPlainRow = "<tr><td width=40%><nobr>%1</nobr></td><td/><td/></tr>";
const char *const gDetailsSingleCellRow = "<tr><td>%1</td><td/><td/></tr>";

const QRegExp &gTagStripper()
{
    static const QRegExp s_regExp("<[^>]*>");
    return s_regExp;
}

const QRegExp &gCompactEllipsis()
{
    static const QRegExp s_regExp("(<compact\\s+elipsis=\"(start|middle|end)\"?>([^<]*)</compact>)");
    return s_regExp;
}

const char *const gVMItemMimeType = "application/org.quillstone.gui.vmselector.uivmitem";
const char *const gBuiltInLanguageName = "C";
const char *const gLanguageIdPattern = "(([a-z]{2})(?:_([A-Z]{2}))?)|(C)";
