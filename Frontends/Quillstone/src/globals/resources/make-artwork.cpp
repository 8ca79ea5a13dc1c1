// Build-time tool: renders every listed image from the icon theme (see the list's header for
// what its third column may say), copies the listed shader sources ("<name>.c" of the shaders
// folder), and writes the resource collection file that lists them all. A theme icon that is
// missing stops the build with the image's and the icon's names, so that a change of the
// theme's package cannot go unseen. The same theme gives the same bytes: nothing here depends
// on the time, the machine's fonts beyond the one named, or the order of a directory listing.
//
// Usage: quil-make-artwork <theme folder> <images list> <shaders list> <shaders folder> <output folder>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

namespace {

/** The non-comment lines of a list file; false on a read error. */
bool readList(const QString &strPath, QStringList &lines)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    QString strLine;
    while (stream.readLineInto(&strLine))
        if (!strLine.trimmed().isEmpty() && !strLine.startsWith('#'))
            lines << strLine.trimmed();
    return true;
}

/** The theme's scalable icons: a name's file at the drawn size, from the folder whose size is
 *  nearest above it (the theme draws small sizes with fewer, crisper lines). */
class IconTheme
{
public:
    explicit IconTheme(const QString &strRoot)
    {
        /* Sizes "16", "22", ... only: "@2x" folders and the symbolic set are other looks. */
        static const QRegularExpression s_size("^[0-9]+$");
        const QDir root(strRoot);
        QStringList contexts = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &strContext : contexts)
        {
            const QDir context(root.filePath(strContext));
            for (const QString &strSize : context.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            {
                if (!s_size.match(strSize).hasMatch())
                    continue;
                const QDir folder(context.filePath(strSize));
                for (const QString &strFile : folder.entryList({"*.svg"}, QDir::Files, QDir::Name))
                    m_files[strFile.chopped(4)].append({strSize.toInt(), folder.filePath(strFile)});
            }
        }
    }

    /** The file to draw the icon from at the size, empty if the theme has no such icon. */
    QString file(const QString &strName, int cPixels) const
    {
        const auto it = m_files.constFind(strName);
        if (it == m_files.constEnd())
            return QString();
        /* The smallest size at or above the drawn one, else the largest; a tie by path. */
        auto const better = [cPixels](const Entry &a, const Entry &b) {
            const bool fAFits = a.cSize >= cPixels, fBFits = b.cSize >= cPixels;
            if (fAFits != fBFits)
                return fAFits;
            if (a.cSize != b.cSize)
                return fAFits ? a.cSize < b.cSize : a.cSize > b.cSize;
            return a.strPath < b.strPath;
        };
        const Entry *pBest = &it->first();
        for (const Entry &entry : *it)
            if (better(entry, *pBest))
                pBest = &entry;
        return pBest->strPath;
    }

private:
    struct Entry
    {
        int cSize;
        QString strPath;
    };
    QHash<QString, QVector<Entry>> m_files;
};

/** Why drawing an image failed, for the build's error line. */
struct Failure
{
    QString strWhy;
};

class Artist
{
public:
    explicit Artist(const IconTheme &theme) : m_theme(theme) {}

    /** Draws the theme's icon into the rectangle of the painter's device; throws if missing. */
    void drawIcon(QPainter &painter, const QString &strIcon, const QRectF &rect) const
    {
        const QString strFile = m_theme.file(strIcon, int(rect.height()));
        if (strFile.isEmpty())
            throw Failure{QString("the icon theme has no icon \"%1\"").arg(strIcon)};
        QSvgRenderer renderer(strFile);
        if (!renderer.isValid())
            throw Failure{QString("cannot read \"%1\"").arg(strFile)};
        renderer.render(&painter, rect);
    }

    /** An emblem on a white disc, so that a dark one stays visible over a dark icon. */
    void drawEmblem(QPainter &painter, const QString &strIcon, const QRectF &rect) const
    {
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(rect);
        painter.restore();
        drawIcon(painter, strIcon, rect);
    }

    /** An icon with an optional emblem at its lower right corner, half its size. */
    QImage iconImage(const QString &strSpec, const QSize &size) const
    {
        QImage image = blank(size);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QStringList parts = strSpec.split('+');
        drawIcon(painter, parts.value(0), QRectF(QPointF(0, 0), QSizeF(size)));
        if (parts.size() == 2)
        {
            const qreal cEmblem = qMax<qreal>(8, size.height() / 2.0);
            const QRectF corner(size.width() - cEmblem, size.height() - cEmblem, cEmblem, cEmblem);
            drawEmblem(painter, parts.value(1), corner);
        }
        else if (parts.size() > 2)
            throw Failure{"an image is an icon and at most one emblem"};
        return image;
    }

    /** A guest family's picture: the theme's computer with the label in a badge below it. */
    QImage osImage(const QString &strLabel, const QSize &size) const
    {
        QImage image = blank(size);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QStringList lines = strLabel.split('|');
        drawIcon(painter, "computer", QRectF(QPointF(0, 0), QSizeF(size)));
        const qreal cy = size.height() * (lines.size() > 1 ? 0.56 : 0.40);
        const QRectF badge(1, size.height() - cy - 1, size.width() - 2, cy);
        QPainterPath path;
        path.addRoundedRect(badge, 3, 3);
        painter.fillPath(path, QColor(0x1d, 0x99, 0xf3));
        painter.setPen(QPen(QColor(0x14, 0x6b, 0xaa), 1));
        painter.drawPath(path);
        QFont font("DejaVu Sans");
        font.setBold(true);
        font.setPixelSize(qMax(6, int(badge.height() / lines.size()) - 2));
        /* A long label gets a narrower face rather than a cut one. */
        while (QFontMetricsF(font).horizontalAdvance(lines.value(0)) > badge.width() - 2 && font.pixelSize() > 6)
            font.setPixelSize(font.pixelSize() - 1);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, lines.join('\n'));
        return image;
    }

    /** A wizard's side picture or the about box's: the icon and the brand over a gradient. */
    QImage brandImage(const QString &strIcon, const QSize &size, bool fAbout) const
    {
        QImage image = blank(size);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 0, size.height());
        gradient.setColorAt(0, QColor(0xc4, 0xd9, 0xf0));
        gradient.setColorAt(fAbout ? 0.85 : 1.0, QColor(0xfa, 0xfc, 0xff));
        gradient.setColorAt(1, QColor(0xfa, 0xfc, 0xff));
        painter.fillRect(image.rect(), gradient);
        const int cIcon = fAbout ? 160 : 96;
        const QRectF iconRect((size.width() - cIcon) / 2.0, fAbout ? 60 : 48, cIcon, cIcon);
        const QStringList parts = strIcon.split('+');
        drawIcon(painter, parts.value(0), iconRect);
        if (parts.size() > 1)
            drawEmblem(painter, parts.value(1),
                     QRectF(iconRect.right() - cIcon / 2.0, iconRect.bottom() - cIcon / 2.0, cIcon / 2.0, cIcon / 2.0));
        QFont font("DejaVu Sans");
        font.setBold(true);
        font.setPixelSize(fAbout ? 56 : 30);
        painter.setFont(font);
        painter.setPen(QColor(0x1f, 0x3f, 0x66));
        const qreal yText = iconRect.bottom() + (fAbout ? 24 : 20);
        painter.drawText(QRectF(0, yText, size.width(), font.pixelSize() * 1.4), Qt::AlignHCenter | Qt::AlignTop,
                         QStringLiteral("Zelt"));
        return image;
    }

    /** The image of one line's third column. */
    QImage draw(const QString &strSpec, const QSize &size) const
    {
        if (strSpec == "transparent")
            return blank(size);
        if (strSpec.startsWith("os:"))
            return osImage(strSpec.mid(3), size);
        if (strSpec.startsWith("banner:"))
            return brandImage(strSpec.mid(7), size, false);
        if (strSpec.startsWith("about:"))
            return brandImage(strSpec.mid(6), size, true);
        return iconImage(strSpec, size);
    }

    /** The disabled look of an image, as the style draws a disabled icon. */
    static QImage disabled(const QImage &image)
    {
        const QPixmap pixmap = QPixmap::fromImage(image);
        return QIcon(pixmap).pixmap(image.size(), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    }

private:
    static QImage blank(const QSize &size)
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        return image;
    }

    const IconTheme &m_theme;
};

/** The listed name without its disabled word ("hd_disabled_16px.png" gives "hd_16px.png"), or
 *  an empty string for a name that has none. */
QString enabledName(const QString &strName)
{
    static const QRegularExpression s_disabled("_(disabled|dis)(?=(_[0-9]+px)?\\.png$)");
    QRegularExpressionMatch const match = s_disabled.match(strName);
    if (!match.hasMatch())
        return QString();
    return QString(strName).remove(match.capturedStart(), match.capturedLength());
}

/** The name's stem without a size ("hd_16px.png" gives "hd"). */
QString stemOf(const QString &strName)
{
    static const QRegularExpression s_suffix("(_[0-9]+px)?\\.png$");
    return QString(strName).remove(s_suffix);
}

struct Line
{
    QString strName;
    QSize size;
    QString strSpec;
};

} // namespace

int main(int argc, char **argv)
{
    /* A widget application: its style draws the disabled look of icons, as the program's does. */
    QApplication app(argc, argv);
    if (argc != 6)
    {
        std::fprintf(stderr, "usage: %s <theme folder> <images list> <shaders list> <shaders folder> <output folder>\n",
                     argv[0]);
        return 2;
    }
    QStringList images, shaders;
    if (!readList(argv[2], images) || !readList(argv[3], shaders))
    {
        std::fprintf(stderr, "cannot read the lists\n");
        return 1;
    }
    const IconTheme theme(QString::fromLocal8Bit(argv[1]));
    const Artist artist(theme);
    const QDir shaderSources(QString::fromLocal8Bit(argv[4]));
    const QDir out(QString::fromLocal8Bit(argv[5]));
    if (!out.mkpath("files"))
        return 1;

    /* Parse everything first: a disabled image may come before the one it is drawn from. */
    QVector<Line> lines;
    QHash<QString, QString> specByStem;
    for (const QString &strLine : images)
    {
        const QStringList parts = strLine.split(' ', Qt::SkipEmptyParts);
        const QStringList dims = parts.value(1).split('x');
        const Line line{parts.value(0), QSize(dims.value(0).toInt(), dims.value(1).toInt()), parts.value(2)};
        const bool fDisabled = !enabledName(line.strName).isEmpty();
        if (line.size.isEmpty() || parts.size() != (fDisabled ? 2 : 3))
        {
            std::fprintf(stderr, "images list: bad line: %s\n", qPrintable(strLine));
            return 1;
        }
        if (!fDisabled)
            specByStem.insert(stemOf(line.strName), line.strSpec);
        lines.append(line);
    }

    QString strQrc = "<RCC>\n<qresource prefix=\"/\">\n";
    for (const Line &line : lines)
    {
        const QString strEnabled = enabledName(line.strName);
        QImage image;
        try
        {
            if (strEnabled.isEmpty())
                image = artist.draw(line.strSpec, line.size);
            else
            {
                const QString strSpec = specByStem.value(stemOf(strEnabled));
                if (strSpec.isEmpty())
                    throw Failure{QString("no image \"%1\" to draw it from").arg(strEnabled)};
                image = Artist::disabled(artist.draw(strSpec, line.size));
            }
        }
        catch (const Failure &failure)
        {
            std::fprintf(stderr, "images list: %s: %s\n", qPrintable(line.strName), qPrintable(failure.strWhy));
            return 1;
        }
        if (!image.save(out.filePath("files/" + line.strName), "PNG"))
        {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(line.strName));
            return 1;
        }
        strQrc += QString("<file alias=\"%1\">files/%1</file>\n").arg(line.strName);
    }
    for (const QString &strName : shaders)
    {
        const QString strTarget = out.filePath("files/" + strName + ".c");
        QFile::remove(strTarget);
        if (!QFile::copy(shaderSources.filePath(strName + ".c"), strTarget))
        {
            std::fprintf(stderr, "cannot copy the shader source %s\n", qPrintable(strName));
            return 1;
        }
        strQrc += QString("<file alias=\"%1.c\">files/%1.c</file>\n").arg(strName);
    }
    strQrc += "</qresource>\n</RCC>\n";

    QFile qrc(out.filePath("resources.qrc"));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate) || qrc.write(strQrc.toUtf8()) < 0)
        return 1;
    return 0;
}
