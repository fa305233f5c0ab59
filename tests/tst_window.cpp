// The launcher window as InitWindow builds it: size, title, flags, the two widgets, the
// background picture and the icon, and the two pictures compiled into the program.
// Create is not used here: it would send the first request to the built-in update server.

#include "GPUpdaterQ.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QRectF>
#include <QResource>
#include <QtTest>

namespace {

const QSize kWindowSize(394, 142);
const QRect kProgressBarRect(10, 75, 374, 20);
const QRect kLabelRect(10, 105, 374, 30);

const QPalette::ColorGroup kColorGroups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};

} // namespace

class tst_Window : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void compiledPictures_data();
    void compiledPictures();
    void fixedSizeTitleAndFlags();
    void progressBarStartsReset();
    void labelIsEmptyWhiteText();
    void backgroundPictureDrawnUnscaled();
    void applicationIcon();

private:
    GPUpdaterQ* m_pWindow = nullptr;
};

void tst_Window::initTestCase()
{
    m_pWindow = new GPUpdaterQ(nullptr, Qt::WindowFlags());
    QVERIFY(m_pWindow->InitWindow(QRectF(0, 0, 394, 142)));
    m_pWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pWindow));
}

void tst_Window::cleanupTestCase()
{
    delete m_pWindow;
    m_pWindow = nullptr;
}

void tst_Window::compiledPictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("background") << QStringLiteral(":/Resources/kavrenbg.png") << QSize(394, 148);
    // PNG data under an .ico name: it must be recognised by its content.
    QTest::newRow("window icon") << QStringLiteral(":/Resources/kavren2.ico") << QSize(32, 32);
}

void tst_Window::compiledPictures()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    QResource resource(path);
    QVERIFY2(resource.isValid(), qPrintable(path));
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);

    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.size(), size);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(image.depth(), 32);
}

void tst_Window::fixedSizeTitleAndFlags()
{
    QCOMPARE(m_pWindow->size(), kWindowSize);
    QCOMPARE(m_pWindow->minimumSize(), kWindowSize);
    QCOMPARE(m_pWindow->maximumSize(), kWindowSize);
    QCOMPARE(m_pWindow->windowTitle(), QStringLiteral("Liveupdate"));
    QVERIFY(m_pWindow->isWindow());

    // No title, minimise, maximise, close-button or help hint: only these two besides the type.
    const Qt::WindowFlags hints = m_pWindow->windowFlags() & ~Qt::WindowType_Mask;
    QCOMPARE(hints, Qt::CustomizeWindowHint | Qt::WindowSystemMenuHint);
    // The new flags replace the dialog's, type included; Qt makes a parentless widget a plain
    // top-level window.
    QCOMPARE(m_pWindow->windowType(), Qt::Window);
}

void tst_Window::progressBarStartsReset()
{
    QProgressBar* pBar = m_pWindow->GetProgressBar();
    QVERIFY(pBar);
    QCOMPARE(pBar->parentWidget(), m_pWindow);
    QCOMPARE(pBar->geometry(), kProgressBarRect);
    QCOMPARE(pBar->minimumSize(), kProgressBarRect.size());
    QCOMPARE(pBar->maximumSize(), kProgressBarRect.size());
    QVERIFY(!pBar->isTextVisible());
    QVERIFY(pBar->isVisible());
    // The first request raises the value by one, to 0: it must start one below the minimum.
    QCOMPARE(pBar->minimum(), 0);
    QCOMPARE(pBar->maximum(), 100);
    QCOMPARE(pBar->value(), pBar->minimum() - 1);
}

void tst_Window::labelIsEmptyWhiteText()
{
    QLabel* pLabel = m_pWindow->GetInfoLabel();
    QVERIFY(pLabel);
    QCOMPARE(pLabel->parentWidget(), m_pWindow);
    QCOMPARE(pLabel->geometry(), kLabelRect);
    QCOMPARE(pLabel->minimumSize(), kLabelRect.size());
    QCOMPARE(pLabel->maximumSize(), kLabelRect.size());
    QVERIFY(pLabel->text().isEmpty());
    QVERIFY(pLabel->isVisible());
    // White in every group: the window is inactive whenever another one has the focus.
    for (QPalette::ColorGroup group : kColorGroups)
        QCOMPARE(pLabel->palette().color(group, QPalette::WindowText), QColor(Qt::white));
}

void tst_Window::backgroundPictureDrawnUnscaled()
{
    const QImage picture = QImage(QStringLiteral(":/Resources/kavrenbg.png")).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), QSize(394, 148));

    for (QPalette::ColorGroup group : kColorGroups) {
        const QBrush brush = m_pWindow->palette().brush(group, m_pWindow->backgroundRole());
        QCOMPARE(brush.style(), Qt::TexturePattern);
        QCOMPARE(brush.texture().size(), picture.size());
    }

    const QImage shot = m_pWindow->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shot.devicePixelRatio(), 1.0);
    QCOMPARE(shot.size(), kWindowSize);

    // Everywhere outside the two widgets the window shows the picture from its top-left corner,
    // one window pixel per picture pixel: its top 142 rows, full width, neither scaled nor centred.
    int compared = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QPoint point(x, y);
            if (kProgressBarRect.contains(point) || kLabelRect.contains(point))
                continue;
            const QRgb seen = shot.pixel(point);
            const QRgb expected = picture.pixel(point);
            if (seen != expected) {
                QFAIL(qPrintable(QStringLiteral("pixel (%1,%2) is #%3, the picture has #%4")
                                     .arg(x).arg(y)
                                     .arg(seen & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                                     .arg(expected & 0xFFFFFF, 6, 16, QLatin1Char('0'))));
            }
            ++compared;
        }
    }
    QVERIFY(compared > kWindowSize.width() * kWindowSize.height() / 2);
}

void tst_Window::applicationIcon()
{
    // The window sets no icon of its own; the application-wide one is the 32 x 32 picture.
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
    const QPixmap pixmap = icon.pixmap(QSize(32, 32));
    QVERIFY(!pixmap.isNull());
    QCOMPARE(pixmap.size(), QSize(32, 32));
    // Compared premultiplied: a pixmap keeps its pixels that way, so half-transparent edge pixels
    // do not survive a round trip to straight alpha exactly.
    QCOMPARE(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
             QImage(QStringLiteral(":/Resources/kavren2.ico"), "PNG").convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

QTEST_MAIN(tst_Window)
#include "tst_window.moc"
