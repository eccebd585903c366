#pragma once

#include <QImage>
#include <QStringList>

class QPainter;
class QPointF;
class QRectF;

// The guide banner above the window's columns: panel 1 shows the monitor and the menu path that
// puts it into software-update mode, panel 2 the monitor cabled to a laptop.
class GuideBanner
{
public:
    static constexpr int kWidth = 632;
    static constexpr int kHeight = 176;

    // `menuPath`: the menu entries in the order the user opens them.
    static QImage draw(const QStringList &menuPath);

private:
    static void drawPanelFrame(QPainter &painter, const QRectF &frame, int number);
    static void drawMonitor(QPainter &painter, const QRectF &body, bool showMenu);
    static void drawMenuPath(QPainter &painter, const QRectF &area, const QStringList &menuPath);
    static void drawLaptop(QPainter &painter, const QRectF &screen);
    static void drawCable(QPainter &painter, const QPointF &from, const QPointF &to);
};
