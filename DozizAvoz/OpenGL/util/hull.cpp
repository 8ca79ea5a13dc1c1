// An axis-aligned box inside the convex hull of 2D points: wrap the hull, cross it with the
// diagonals of its slightly grown bounding box, and fit a box in the quadrilateral they give.
#include "cr_error.h"
#include "cr_hull.h"

#include <cmath>
#include <memory>
#include <utility>

namespace {

struct Point
{
    double x;
    double y;
};

/**
 * Where the segment p0-p1 crosses the edge a-b: the segment parameter, or a negative value
 * when they do not cross within the tolerances.
 */
double crossing(Point p0, Point p1, Point a, Point b)
{
    double const dx = p1.x - p0.x;
    if (dx == 0)
        return -1;
    double const k = (p1.y - p0.y) / dx;
    double const d = (b.y - a.y) - k * (b.x - a.x);
    if (d == 0)
        return -1;
    double const t = ((p0.y - a.y) + (a.x - p0.x) * k) / d;
    double const u = ((a.x - p0.x) + t * (b.x - a.x)) / dx;
    if (t > 1e-10 && t <= 1.0000000001 && u >= 1e-10 && u <= 1.0000000001)
        return u;
    return -1;
}

Point along(Point p0, Point p1, double u)
{
    return { p0.x + u * (p1.x - p0.x), p0.y + u * (p1.y - p0.y) };
}

/** Gift wrapping from the lowest point; the start stands first and last. */
int wrapHull(const Point *pts, int n, int *hull)
{
    int start = 0;
    for (int i = 1; i < n; i++)
        if (pts[i].y < pts[start].y)
            start = i;
    Point dir = { 1, 0 };
    int cHull = 0;
    hull[cHull++] = start;
    int cur = start;
    while (cHull < n + 1)
    {
        double best = -10;
        int next = -1;
        Point nextDir = dir;
        for (int i = 0; i < n; i++)
        {
            if (i == cur)
                continue;
            double const vx = pts[i].x - pts[cur].x;
            double const vy = pts[i].y - pts[cur].y;
            if (dir.x != 0 && dir.x * vy - dir.y * vx < 0)
                continue;
            double const len = std::sqrt(vx * vx + vy * vy);
            Point const unit = { vx / len, vy / len };
            double const dot = unit.x * dir.x + unit.y * dir.y;
            if (dot > best)
            {
                best = dot;
                next = i;
                nextDir = unit;
            }
        }
        if (next < 0)
            break; // nothing left to wrap around (degenerate point sets)
        hull[cHull++] = next;
        dir = nextDir;
        cur = next;
        if (cur == start)
            break;
    }
    return cHull;
}

/** The two points where the segment crosses the hull; fatal unless there are exactly two. */
void crossHull(Point p0, Point p1, const Point *pts, const int *hull, int cHull, Point *out)
{
    int cFound = 0;
    for (int i = 0; i + 1 < cHull; i++)
    {
        double const u = crossing(p0, p1, pts[hull[i]], pts[hull[i + 1]]);
        if (u < 0)
            continue;
        if (cFound == 2)
            crError("Bad hull intersection");
        out[cFound++] = along(p0, p1, u);
    }
    if (cFound != 2)
        crError("Bad hull intersection");
}

/** Where a horizontal ray from the corner crosses the quadrilateral, the last edge winning. */
Point rayCrossing(Point c, const Point *quad)
{
    Point d = c;
    for (int j = 1; j <= 4; j++)
    {
        Point const a = quad[j - 1];
        Point const b = quad[j % 4];
        Point end = { c.x + 10, c.y };
        double u = crossing(c, end, a, b);
        if (!(u > 0.001))
        {
            end = { c.x - 10, c.y };
            u = crossing(c, end, a, b);
        }
        if (u > 0.001)
            d = along(c, end, u);
    }
    return d;
}

} // namespace

extern "C" void crHullInteriorBox(const double *pnts, int npnts, double *bbox)
{
    auto const *pts = reinterpret_cast<const Point *>(pnts);
    std::unique_ptr<int[]> hull(new int[static_cast<size_t>(npnts) + 1]);
    int const cHull = wrapHull(pts, npnts, hull.get());

    double xmin = 9999, ymin = 9999, xmax = -9999, ymax = -9999;
    for (int i = 0; i < cHull; i++)
    {
        Point const p = pts[hull[i]];
        xmin = std::fmin(xmin, p.x);
        ymin = std::fmin(ymin, p.y);
        xmax = std::fmax(xmax, p.x);
        ymax = std::fmax(ymax, p.y);
    }
    double const cx = (xmin + xmax) / 2;
    double const cy = (ymin + ymax) / 2;
    Point const lo = { cx + (xmin - cx) * 1.01, cy + (ymin - cy) * 1.01 };
    Point const hi = { cx + (xmax - cx) * 1.01, cy + (ymax - cy) * 1.01 };

    Point diag1[2], diag2[2];
    crossHull(lo, hi, pts, hull.get(), cHull, diag1);
    crossHull({ lo.x, hi.y }, { hi.x, lo.y }, pts, hull.get(), cHull, diag2);
    Point const quad[4] = { diag1[0], diag1[1], diag2[1], diag2[0] };

    // The corners by y; the middle two bound the box vertically.
    Point byY[4] = { quad[0], quad[1], quad[2], quad[3] };
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++)
            if (byY[j].y < byY[i].y)
                std::swap(byY[i], byY[j]);
    Point const c1 = byY[1];
    Point const c2 = byY[2];
    Point const d1 = rayCrossing(c1, quad);
    Point const d2 = rayCrossing(c2, quad);

    double xs[4] = { c1.x, c2.x, d1.x, d2.x };
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++)
            if (xs[j] < xs[i])
                std::swap(xs[i], xs[j]);
    bbox[0] = xs[1];
    bbox[1] = c1.y;
    bbox[2] = xs[2];
    bbox[3] = c2.y;
}
