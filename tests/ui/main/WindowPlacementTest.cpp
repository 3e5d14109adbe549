// Where the main window opens: stored geometry kept on a screen, else moved and shrunk onto the
// screen that holds most of it.
#include "ui/main/WindowPlacement.h"

#include <QtTest>

// Each test runs once per row of its _data function, fetching the row's columns by name, so adding
// a case needs only a new row.
class WindowPlacementTest : public QObject
{
    Q_OBJECT
private slots:
    void placement_data();
    void placement();
    void frameInsideTheScreen_data();
    void frameInsideTheScreen();
};

void WindowPlacementTest::placement_data()
{
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<QRect>("placed");
    // Available areas: a 1600x870 screen (a 30-px panel below), and a second one to its left.
    const QRect one(0, 0, 1600, 870);
    const QRect left(-1280, -200, 1280, 994);
    // A window wholly inside one available area comes back unchanged.
    QTest::newRow("inside: kept") << QList{one} << QRect(80, 80, 1200, 630)
                                  << QRect(80, 80, 1200, 630);
    QTest::newRow("filling the area exactly: kept")
        << QList{one} << QRect(0, 0, 1600, 870) << QRect(0, 0, 1600, 870);
    // Moved back until its right edge meets the screen's: 1600 - 800 = 800, and y stays 100.
    QTest::newRow("wholly right of the screen: moved back")
        << QList{one} << QRect(1630, 100, 800, 500) << QRect(800, 100, 800, 500);
    QTest::newRow("hanging off the right edge: moved in")
        << QList{one} << QRect(1000, 100, 800, 500) << QRect(800, 100, 800, 500);
    // The bottom edge 300 + 630 = 930 passes 870, so y becomes 870 - 630 = 240.
    QTest::newRow("below the panel (stored at a smaller scale): moved up")
        << QList{one} << QRect(80, 300, 1200, 630) << QRect(80, 240, 1200, 630);
    QTest::newRow("larger than the screen: shrunk to it")
        << QList{one} << QRect(80, 80, 1900, 1100) << QRect(0, 0, 1600, 870);
    QTest::newRow("above the top: title bar brought back")
        << QList{one} << QRect(100, -50, 800, 500) << QRect(100, 0, 800, 500);
    QTest::newRow("on the second screen: kept")
        << QList{one, left} << QRect(-1200, -100, 1000, 600) << QRect(-1200, -100, 1000, 600);
    // It spans x -300..699: 300 columns lie on the left screen and 700 on the first, so it moves
    // onto the first with its left edge at 0.
    QTest::newRow("across both: onto the one holding most of it")
        << QList{one, left} << QRect(-300, 100, 1000, 600) << QRect(0, 100, 1000, 600);
    // Here 900 columns are on the left screen and 100 on the first, so its right edge is brought
    // to the left screen's, giving x = 0 - 1000 = -1000.
    QTest::newRow("across both, mostly left: onto the left one")
        << QList{one, left} << QRect(-900, 100, 1000, 600) << QRect(-1000, 100, 1000, 600);
    // The rect meets no screen, so it goes to the first one, and both coordinates are clamped to
    // that screen's top-left corner.
    QTest::newRow("monitor unplugged: onto the first screen")
        << QList{one} << QRect(-1200, -100, 1000, 600) << QRect(0, 0, 1000, 600);
    // With no areas to fit against, the stored rect is returned unchanged, however far off it is.
    QTest::newRow("no screen known: kept")
        << QList<QRect>{} << QRect(5000, 5000, 800, 500) << QRect(5000, 5000, 800, 500);
}

void WindowPlacementTest::placement()
{
    QFETCH(QList<QRect>, screens);
    QFETCH(QRect, stored);
    QFETCH(QRect, placed);
    QCOMPARE(PlaceOnScreens(stored, screens), placed);
}

void WindowPlacementTest::frameInsideTheScreen_data()
{
    QTest::addColumn<QRect>("inner");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("placed");
    const QMargins decorations(4, 30, 4, 4); // borders and a title bar of a desktop's frame
    QTest::newRow("frame inside: kept")
        << QRect(80, 80, 1200, 600) << decorations << QRect(80, 80, 1200, 600);
    // Stored at scale 1, started at 1.5: the same numbers are a larger window on a smaller
    // screen in device-independent pixels.
    QTest::newRow("larger than the screen: the frame fills it, not the inner part")
        << QRect(80, 80, 1900, 1000) << decorations << QRect(4, 30, 1592, 836);
    // The outer right edge is 1000 + 598 - 1 + 4 = 1601, two columns past 1599, so x drops by 2.
    // The outer bottom is 500 + 366 - 1 + 4 = 869, which still fits.
    QTest::newRow("off the bottom right: the bottom border and right border come back")
        << QRect(1000, 500, 598, 366) << decorations << QRect(998, 500, 598, 366);
    // The outer top is 10 - 30 = -20, so the inner rect moves down until that top is 0: y = 30.
    QTest::newRow("title bar above the top: moved down by it")
        << QRect(100, 10, 800, 500) << decorations << QRect(100, 30, 800, 500);
    // With zero margins the inner rect is the whole window, so it is shrunk to 1600x870 at the
    // origin.
    QTest::newRow("no frame (the platform draws none): as the plain placement")
        << QRect(80, 80, 1900, 1000) << QMargins() << QRect(0, 0, 1600, 870);
}

void WindowPlacementTest::frameInsideTheScreen()
{
    QFETCH(QRect, inner);
    QFETCH(QMargins, frame);
    QFETCH(QRect, placed);
    const QRect screen(0, 0, 1600, 870);
    const QRect got = PlaceInnerOnScreens(inner, frame, {screen});
    QCOMPARE(got, placed);
    // Beyond the exact match, the frame around the placed rect must lie wholly on the screen.
    QVERIFY(screen.contains(got.marginsAdded(frame)));
}

QTEST_GUILESS_MAIN(WindowPlacementTest)
#include "WindowPlacementTest.moc"
