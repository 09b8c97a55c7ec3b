#include "selftest/MediaModes.h"

#include <QImage>
#include <QImageReader>

#include <cstdio>

int runImageLoadMode(const QStringList& args) {
    if (args.isEmpty()) return 1;
    std::printf("allocation limit: %d MB\n", QImageReader::allocationLimit());

    // No format is named: the reader takes it from the file's content.
    QImageReader reader(args.at(0));
    reader.setDecideFormatFromContent(true);
    const QSize header = reader.size();
    const QByteArray format = reader.format();
    std::printf("header          : %dx%d  format %s\n", header.width(), header.height(), format.constData());

    const QImage image = reader.read();
    if (image.isNull()) {
        std::printf("read            : FAILED - %s\n", reader.errorString().toLocal8Bit().constData());
        std::fflush(stdout);
        return 1;
    }
    std::printf("read            : OK  %dx%d  %d bytes/px  %.0f MB decoded\n", image.width(), image.height(),
                image.depth() / 8, double(image.sizeInBytes()) / 1048576.0);
    std::fflush(stdout);
    return 0;
}
