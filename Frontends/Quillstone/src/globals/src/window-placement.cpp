// Window placement: centring a top-level window, keeping a rectangle inside the available
// desktop area, and finding a widget by object and class name.
#include <globals/QuilGlobal.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <cstdlib>

namespace {

/** Inserts value into list after every entry whose key is not greater (a stable sort). */
template <class T, class Key>
void insertSorted(QList<T> &list, const T &value, Key key)
{
    qsizetype i = 0;
    while (i < list.size() && key(list.at(i)) <= key(value))
        ++i;
    list.insert(i, value);
}

double distance(const QPoint &a, const QPoint &b)
{
    return std::hypot(double(a.x() - b.x()), double(a.y() - b.y()));
}

} // namespace

void QuilGlobal::centerWindow(QWidget *pWidget, QWidget *pRelative, bool fCanResize)
{
    if (!pWidget || !pWidget->isWindow())
        return;

    QRect bounds;
    QRect reference;
    if (pRelative)
    {
        QWidget *pWindow = pRelative->window();
        QScreen *pScreen = pWindow->screen();
        bounds = pScreen ? pScreen->availableGeometry() : QGuiApplication::primaryScreen()->availableGeometry();
        reference = pWindow->frameGeometry();
        reference.moveTopLeft(pWindow->mapToGlobal(QPoint(0, 0))
                              - (pWindow->geometry().topLeft() - pWindow->pos()));
    }
    else
    {
        bounds = QGuiApplication::primaryScreen()->availableGeometry();
        reference = bounds;
    }

    /* The frame thickness, estimated from the visible top-level windows. */
    int cxExtra = 0;
    int cyExtra = 0;
    const QWidgetList topLevels = QApplication::topLevelWidgets();
    for (qsizetype i = 0; i < topLevels.size() && (cxExtra == 0 || cyExtra == 0); ++i)
    {
        const QWidget *pTop = topLevels.at(i);
        if (!pTop->isVisible())
            continue;
        cxExtra = qMax(cxExtra, pTop->frameGeometry().width() - pTop->width());
        cyExtra = qMax(cyExtra, pTop->frameGeometry().height() - pTop->height());
    }

    QRect rect(0, 0, pWidget->width() + cxExtra, pWidget->height() + cyExtra);
    rect.moveCenter(QPoint(reference.left() + (reference.right() - reference.left()) / 2,
                           reference.top() + (reference.bottom() - reference.top()) / 2));
    const QRect fitted = placeRectInRegion(rect, QRegion(bounds), fCanResize);

    pWidget->move(fitted.topLeft());
    if (fCanResize && (fitted.width() != rect.width() || fitted.height() != rect.height()))
        pWidget->resize(fitted.width() - cxExtra, fitted.height() - cyExtra);
}

QRect QuilGlobal::placeRectInRegion(const QRect &rect, const QRegion &region, bool fCanResize)
{
    const QRect direct = fitRectIntoRegion(rect, region, fCanResize);
    const QRect transposedRect = transposeRegion(QRegion(rect)).boundingRect();
    const QRect transposedFit = fitRectIntoRegion(transposedRect, transposeRegion(region), fCanResize);
    const QRect transposed = transposeRegion(QRegion(transposedFit)).boundingRect();
    /* On a tie the direct result wins. */
    if (distance(transposed.topLeft(), rect.topLeft()) < distance(direct.topLeft(), rect.topLeft()))
        return transposed;
    return direct;
}

QRect QuilGlobal::fitRectIntoRegion(const QRect &rect, const QRegion &region, bool /*fCanResize*/)
{
    const int yWindowCenter = (rect.top() + rect.bottom()) / 2;
    QList<QRect> rects;
    QList<int> shifts;
    for (const QRect &regionRect : region)
    {
        insertSorted(rects, regionRect, [yWindowCenter](const QRect &r) {
            return std::abs((r.top() + r.bottom()) / 2 - yWindowCenter);
        });
        const auto absolute = [](int i) { return std::abs(i); };
        insertSorted(shifts, regionRect.top() - rect.top(), absolute);
        insertSorted(shifts, regionRect.bottom() - rect.bottom(), absolute);
    }
    if (rects.isEmpty())
        return rect;

    QList<QRect> candidates{rect};
    for (int dy : shifts)
        candidates.append(rect.translated(0, dy));
    for (QRect candidate : candidates)
    {
        int dx = 0;
        for (const QRect &regionRect : rects)
        {
            QRect moved = candidate;
            moved.moveLeft(regionRect.left());
            if (!moved.intersects(regionRect))
                continue;
            int dxHere = 0;
            if (candidate.left() < regionRect.left())
                dxHere = regionRect.left() - candidate.left();
            else if (candidate.right() > regionRect.right())
                dxHere = regionRect.right() - candidate.right();
            if (std::abs(dxHere) > std::abs(dx))
                dx = dxHere;
        }
        candidate.translate(dx, 0);
        if (region.united(candidate) == region)
            return candidate;
    }

    /* Nothing fits: the largest rectangle's corner, shrunk to that rectangle. */
    QRect largest = rects.first();
    for (const QRect &r : rects)
        if (qint64(r.width()) * r.height() > qint64(largest.width()) * largest.height())
            largest = r;
    QRect result = rect;
    result.moveTopLeft(largest.topLeft());
    result.setRight(qMin(result.right(), largest.right()));
    result.setBottom(qMin(result.bottom(), largest.bottom()));
    return result;
}

QRegion QuilGlobal::transposeRegion(const QRegion &region)
{
    QRegion result;
    for (const QRect &r : region)
        result += QRect(r.top(), r.left(), r.height(), r.width());
    return result;
}

QWidget *QuilGlobal::lookupWidget(QWidget *pParent, const char *pszName, const char *pszClassName, bool fRecursive)
{
    if (pParent)
    {
        const QList<QWidget *> children = pParent->findChildren<QWidget *>(QString::fromLatin1(pszName));
        for (QWidget *pChild : children)
            if (!pszClassName || qstrcmp(pChild->metaObject()->className(), pszClassName) == 0)
                return pChild;
        return nullptr;
    }

    const QWidgetList topLevels = QApplication::topLevelWidgets();
    for (QWidget *pWidget : topLevels)
    {
        const bool fNameMatches = !pszName || pWidget->objectName().toLatin1() == pszName;
        const bool fClassMatches = !pszClassName || qstrcmp(pWidget->metaObject()->className(), pszClassName) == 0;
        if (fNameMatches && fClassMatches)
            return pWidget;
        /* A window without a match below it does not end the search: the next one may hold it. */
        if (fRecursive)
            if (QWidget *pFound = lookupWidget(pWidget, pszName, pszClassName, fRecursive))
                return pFound;
    }
    return nullptr;
}
