// Renders the program's SVG icon into square PNG files for the icon theme:
//   pictrove-render-icon SVG SIZE OUT.png
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool size_ok = false;
    const int size = args.size() == 4 ? args.at(2).toInt(&size_ok) : 0;
    if (!size_ok || size < 1 || size > 4096) {
        std::fprintf(stderr, "usage: pictrove-render-icon SVG SIZE OUT.png\n");
        return 2;
    }
    QSvgRenderer renderer(args.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "pictrove-render-icon: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    // Straight alpha and no gamma or time chunks: the same SVG always gives the same bytes.
    if (!image.convertToFormat(QImage::Format_ARGB32).save(args.at(3), "PNG", 9)) {
        std::fprintf(stderr, "pictrove-render-icon: cannot write %s\n", qPrintable(args.at(3)));
        return 1;
    }
    return 0;
}
