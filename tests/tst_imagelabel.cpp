/*
 * Renders an ImageLabel into a transparent in-memory image and judges it by its pixels, without
 * showing a window. initTestCase() first saves a two-coloured picture that the later tests load as
 * background. paint() turns a label into an image, and inkBounds() reduces that image to the
 * rectangle that was drawn on, which is how the text tests find position and size without knowing
 * the font.
 */
#include "ui/imagelabel.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QColor kLeft(200, 0, 0);
const QColor kRight(0, 0, 200);
const QColor kClear(0, 0, 0, 0);

// What the label paints, on a transparent canvas so nothing but its own strokes show.
QImage paint(ImageLabel &label)
{
    // The format needs an alpha channel, since inkBounds() tells painted from untouched pixels by
    // alpha alone.
    QImage image(label.size(), QImage::Format_ARGB32);
    image.fill(kClear);
    // Empty flags drop the default DrawWindowBackground. With it the palette's background could
    // fill the canvas and everything would count as ink.
    label.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Returns the smallest rectangle around all pixels that are not fully transparent, or a null
// rectangle if there are none. Pixels at (3, 4) and (5, 4) give x 3 to 5 and y 4.
QRect inkBounds(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace

class TestImageLabel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void background_data();
    void background();
    void missingPictureLeavesTextAlone();
    void textIsCentred_data();
    void textIsCentred();
    void labelSettingsDoNotChangeTheFace();

private:
    // Lives as long as the test object, so the picture stays available to all test functions.
    QTemporaryDir m_dir;
    QString m_picture; // 150 x 30, left half red, right half blue
};

void TestImageLabel::initTestCase()
{
    QImage picture(150, 30, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 75, 30, kLeft);
    painter.fillRect(75, 0, 75, 30, kRight);
    painter.end();
    // PNG is lossless, so the colours read back can be compared exactly.
    m_picture = m_dir.filePath(QStringLiteral("bar.png"));
    QVERIFY(picture.save(m_picture));
}

void TestImageLabel::background_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("picture size, unscaled") << QSize(150, 30);
    QTest::newRow("stretched both ways") << QSize(300, 90);
    QTest::newRow("squeezed") << QSize(60, 10);
}

void TestImageLabel::background()
{
    QFETCH(QSize, size);
    ImageLabel label;
    label.resize(size);
    QVERIFY(label.loadBackground(m_picture));
    const QImage image = paint(label);

    // The picture covers the label, its halves stretched with it: no aspect ratio kept.
    const int w = size.width();
    const int h = size.height();
    for (int y : {0, h / 2, h - 1}) {
        // The samples stay two pixels away from the seam, where scaling may blend the colours. At
        // width 60 the seam is at 30 and the columns are 0, 28, 32 and 59.
        QCOMPARE(image.pixelColor(0, y), kLeft);
        QCOMPARE(image.pixelColor(w / 2 - 2, y), kLeft);
        QCOMPARE(image.pixelColor(w / 2 + 2, y), kRight);
        QCOMPARE(image.pixelColor(w - 1, y), kRight);
    }
}

void TestImageLabel::missingPictureLeavesTextAlone()
{
    ImageLabel label;
    label.resize(150, 30);
    QVERIFY(!label.loadBackground(m_dir.filePath(QStringLiteral("absent.png"))));
    QVERIFY(inkBounds(paint(label)).isNull()); // no text, no picture: nothing at all

    label.setText(QStringLiteral("V2.3.6"));
    const QRect ink = inkBounds(paint(label));
    QVERIFY(!ink.isNull());
    QVERIFY(ink.width() < 150); // only the text, not a background
}

void TestImageLabel::textIsCentred_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << "V2.3.6";
    QTest::newRow("wider than the label") << "Updating Application Package... and a lot more text";
}

void TestImageLabel::textIsCentred()
{
    QFETCH(QString, text);
    ImageLabel label;
    label.resize(150, 30);
    label.setText(text);
    const QRect ink = inkBounds(paint(label));
    QVERIFY(!ink.isNull());
    // Text wider than the label should reach both edges: ink from 0 to 149 has its centre at 74,
    // within the 3 pixels allowed around 75.
    QVERIFY(ink.top() >= 0 && ink.bottom() < 30);
    // Centred on the label's middle, within a couple of pixels of glyph rounding.
    QVERIFY2(qAbs(ink.center().x() - 75) <= 3, qPrintable(QString::number(ink.center().x())));
    QVERIFY2(qAbs(ink.center().y() - 15) <= 4, qPrintable(QString::number(ink.center().y())));
}

void TestImageLabel::labelSettingsDoNotChangeTheFace()
{
    ImageLabel label;
    label.resize(150, 30);
    label.loadBackground(m_picture);
    label.setText(QStringLiteral("V1.0.0"));
    // The reference has both background and text, so a shift of either one shows up in the
    // comparisons below.
    const QImage before = paint(label);

    label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label.setIndent(20);
    label.setMargin(8);
    label.setFrameStyle(QFrame::Box);
    QCOMPARE(paint(label), before);

    // A pixmap set through QLabel must not replace the loaded background: any green showing
    // through would make the images differ.
    QPixmap other(150, 30);
    other.fill(Qt::green);
    label.setPixmap(other); // clears the text, as for any QLabel
    label.setText(QStringLiteral("V1.0.0"));
    QCOMPARE(paint(label), before);
}

// Widgets need a QApplication, which this macro creates, unlike the guiless variant.
QTEST_MAIN(TestImageLabel)
#include "tst_imagelabel.moc"
