// Draws the pictures of the resource bundle, the Windows icon and the Linux desktop icon.
// Run by hand when the art changes; its output is committed:
//   artwork <resource dir> [<linux icon dir>]
// The bundle's pictures have fixed file lengths; the program checks each file it writes (length,
// and that Qt decodes it to the right size) and fails if one is off.

#include "artwork.h"
#include "bitmapencoder.h"
#include "guidebanner.h"
#include "pngencoder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QStringList>
#include <cstdio>

namespace {

constexpr int kBanner1Bytes = 9563;
constexpr int kBanner2Bytes = 9254;
constexpr int kArrowBytes = 498;
constexpr int kVersionBarBytes = 5638;
constexpr int kButtonBytes = 11078;
constexpr int kIconBytes = 51262;
// The bar's smooth gradients would fill the whole colour table; with fewer colours it looks the
// same and compresses in the bundle as well as the other bitmaps do.
constexpr int kVersionBarColours = 96;

const QByteArray kNote =
    "Vantor updater artwork, drawn by tools/artwork; padded to its fixed length.";

bool write(const QString &path, const QByteArray &bytes, QSize pixels, int expectedBytes)
{
    if (expectedBytes >= 0 && bytes.size() != expectedBytes) {
        std::fprintf(stderr, "%s: %d bytes, expected %d\n", qPrintable(path), int(bytes.size()),
                     expectedBytes);
        return false;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QImage decoded = reader.read();
    if (decoded.size() != pixels) {
        std::fprintf(stderr, "%s: decodes to %dx%d (%s), expected %dx%d\n", qPrintable(path),
                     decoded.width(), decoded.height(), qPrintable(reader.errorString()),
                     pixels.width(), pixels.height());
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    std::printf("%s: %d bytes\n", qPrintable(path), int(bytes.size()));
    return true;
}

// The PNG padded to its fixed length; on failure says how long the compressed picture is, since
// then the art itself has to get simpler.
QByteArray fixedPng(const QImage &image, int totalBytes)
{
    const QByteArray bytes = PngEncoder::encodePadded(image, totalBytes, kNote);
    if (bytes.isEmpty())
        std::fprintf(stderr, "picture compresses to %d bytes, too long for %d\n",
                     int(PngEncoder::encode(image).size()), totalBytes);
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    // QPainter needs a GUI application for its raster engine only; no window is shown.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: artwork <resource dir> [<linux icon dir>]\n");
        return 2;
    }
    const QDir out(args.at(1));
    const QDir iconOut(args.size() == 3 ? args.at(2) : args.at(1));
    if (!out.exists() || !iconOut.exists()) {
        std::fprintf(stderr, "artwork: output directory missing\n");
        return 2;
    }

    const QSize banner(GuideBanner::kWidth, GuideBanner::kHeight);
    const QSize arrow(Artwork::kArrowWidth, Artwork::kArrowHeight);
    const QSize bar(Artwork::kBarWidth, Artwork::kBarHeight);
    const QSize button(Artwork::kButtonSide, Artwork::kButtonSide);
    const QSize icon(Artwork::kIconSide, Artwork::kIconSide);
    const QStringList threeSteps{"Settings", "General", "Software Update"};
    const QStringList twoSteps{"Settings", "Software Update"};

    bool ok = true;
    ok &= write(out.filePath("banner-1.png"),
                fixedPng(GuideBanner::draw(threeSteps), kBanner1Bytes), banner, kBanner1Bytes);
    ok &= write(out.filePath("banner-2.png"), fixedPng(GuideBanner::draw(twoSteps), kBanner2Bytes),
                banner, kBanner2Bytes);
    ok &= write(out.filePath("arrow-2.png"), fixedPng(Artwork::arrow(), kArrowBytes), arrow,
                kArrowBytes);
    ok &= write(out.filePath("verBar.bmp"),
                BitmapEncoder::bmp8(Artwork::versionBar(), kVersionBarColours), bar,
                kVersionBarBytes);
    ok &= write(out.filePath("buttona.bmp"), BitmapEncoder::bmp8(Artwork::button(false)), button,
                kButtonBytes);
    ok &= write(out.filePath("buttonb.bmp"), BitmapEncoder::bmp8(Artwork::button(true)), button,
                kButtonBytes);
    ok &= write(out.filePath("N_USB_SRC.ico"), BitmapEncoder::ico24(Artwork::icon()), icon,
                kIconBytes);
    ok &= write(iconOut.filePath("vantor-updater.png"), PngEncoder::encode(Artwork::icon()), icon,
                -1);
    return ok ? 0 : 1;
}
