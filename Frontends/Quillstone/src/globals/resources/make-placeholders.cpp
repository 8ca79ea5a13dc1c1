// Build-time tool: draws the placeholder artwork of every listed image (a square coloured
// from its name, with the name's first letters), copies the listed shader sources ("<name>.c"
// of the shaders folder), and writes the resource collection file that lists them all.
//
// Usage: quil-make-placeholders <images list> <shaders list> <shaders folder> <output folder>
#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <cstdio>

namespace {

/** The non-comment lines of a list file; empty on a read error. */
bool readList(const QString &strPath, QStringList &lines)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    QString strLine;
    while (stream.readLineInto(&strLine))
        if (!strLine.isEmpty() && !strLine.startsWith('#'))
            lines << strLine.trimmed();
    return true;
}

bool drawImage(const QString &strName, const QSize &size, const QString &strPath)
{
    const QByteArray hash = QCryptographicHash::hash(strName.toUtf8(), QCryptographicHash::Md5);
    const QColor color = QColor::fromHsv(int(quint8(hash[0])) * 359 / 255, 160, 200);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    if (size.height() >= 16)
    {
        QPainter painter(&image);
        QFont font("DejaVu Sans");
        font.setPixelSize(qMax(6, size.height() / 3));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(image.rect(), Qt::AlignCenter, strName.left(2).toUpper());
    }
    return image.save(strPath, "PNG");
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: %s <images list> <shaders list> <shaders folder> <output folder>\n", argv[0]);
        return 2;
    }
    QStringList images, shaders;
    if (!readList(argv[1], images) || !readList(argv[2], shaders))
    {
        std::fprintf(stderr, "cannot read the lists\n");
        return 1;
    }
    const QDir shaderSources(QString::fromLocal8Bit(argv[3]));
    const QDir out(QString::fromLocal8Bit(argv[4]));
    if (!out.mkpath("files"))
        return 1;

    QString strQrc = "<RCC>\n<qresource prefix=\"/\">\n";
    for (const QString &strLine : images)
    {
        const QStringList parts = strLine.split(' ', Qt::SkipEmptyParts);
        const QStringList dims = parts.value(1).split('x');
        const QSize size(dims.value(0).toInt(), dims.value(1).toInt());
        if (parts.size() != 2 || size.isEmpty())
        {
            std::fprintf(stderr, "bad line: %s\n", qPrintable(strLine));
            return 1;
        }
        if (!drawImage(parts[0], size, out.filePath("files/" + parts[0])))
            return 1;
        strQrc += QString("<file alias=\"%1\">files/%1</file>\n").arg(parts[0]);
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
