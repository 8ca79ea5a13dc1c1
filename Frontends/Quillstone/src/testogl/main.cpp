// QuilTestOGL: the host's 2D video acceleration check. The GUI starts it as "QuilTestOGL -test
// 2D" in a process of its own, so a GL driver that crashes or hangs while it is probed costs
// only this process. It makes a GL context, runs the overlay's capability probe in it and exits
// 0 when the overlay can run on this host's OpenGL, 1 when it cannot, and 2 on a wrong call.
#include <overlay/QuilGLCaps.h>
#include <overlay/QuilGLContextIf.h>

#include <rt/initterm.h>

#include <QApplication>
#include <QGLFormat>
#include <QGLWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 3 || std::strcmp(argv[1], "-test") != 0 || std::strcmp(argv[2], "2D") != 0)
    {
        std::fprintf(stderr, "usage: %s -test 2D\n", argc > 0 ? argv[0] : "QuilTestOGL");
        return 2;
    }
    RTR3Init();
    QApplication app(argc, argv);
    if (!QGLFormat::hasOpenGL())
        return 1;
    QGLWidget widget;
    widget.makeCurrent();
    if (!widget.isValid())
        return 1;
    QuilQGLContextIf context(const_cast<QGLContext *>(widget.context()));
    return QuilGLCaps::instance(&context).isVHWASupported() ? 0 : 1;
}
