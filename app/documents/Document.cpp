#include "documents/Document.h"

#include "QtBridge.h"

const QImage& Document::sourceDisplay() {
    if (sourceQImage.isNull() && sourceDisplayReleasedOf &&
        sourceDisplayReleasedOf == sourceImage.data.data() && imageLoaded()) {
        // The picture as the display conversion writes it (bytes R, G, B, A), then swapped in its
        // own memory into the 0xffRRGGBB words the decoders gave: the same pixels, as the same
        // kind of picture.
        sourceQImage = lve_qt::toQImage(sourceImage).convertToFormat(QImage::Format_RGB32);
    }
    return sourceQImage;
}
