/*
 * Paints a fixed-size banner of two numbered panels: a monitor beside its menu path, and a monitor
 * cabled to a laptop. The draw method lays out both panels and passes rectangles to the helpers,
 * which place their details relative to what they are given. All of them share one painter and set
 * pen and brush before each shape, so nothing may rely on what an earlier helper left behind.
 * Later shapes cover earlier ones, which makes the order of calls part of the picture. The
 * finished image is reduced to a few colours at the end.
 */
#include "guidebanner.h"

#include "artcolours.h"
#include "colourquantizer.h"
#include "strokefont.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr qreal kMargin = 5.5;
constexpr qreal kPanelGap = 9;
constexpr qreal kOutlinePx = 2.2;
constexpr qreal kThinPx = 1.4;
constexpr qreal kBadgeRadius = 13;
constexpr qreal kMenuTextPx = 10;  // cap height of the menu entries
constexpr qreal kBadgeTextPx = 14; // cap height of the panel numbers
constexpr qreal kLabelTextPx = 8;  // cap height of the cable's label
// The boxes of the menu path have a fixed height and gap; they do not shrink when there are more
// entries.
constexpr qreal kStepHeight = 25;
constexpr qreal kStepGap = 15;
// Few enough colours that the file fits its fixed length; the edges stay smooth.
constexpr int kColours = 16;

QPen outline(const QColor &colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A short thick arrow from `from` to `to`.
void drawArrow(QPainter &painter, QPointF from, QPointF to, qreal shaft, qreal head)
{
    const QLineF line(from, to);
    QPainterPath path;
    // The length must be greater than `head`, as the shaft takes what the head leaves over. The
    // tip lies exactly on `to`, and the head is 1.4 times as wide as it is long.
    const qreal length = line.length();
    path.moveTo(0, -shaft / 2);
    path.lineTo(length - head, -shaft / 2);
    path.lineTo(length - head, -head * 0.7);
    path.lineTo(length, 0);
    path.lineTo(length - head, head * 0.7);
    path.lineTo(length - head, shaft / 2);
    path.lineTo(0, shaft / 2);
    path.closeSubpath();
    // The shift and rotation apply to this arrow only; without the restore, whatever is drawn next
    // would be moved and turned as well.
    painter.save();
    painter.translate(from);
    // QLineF measures angles counter-clockwise while the painter rotates clockwise on screen,
    // hence the minus sign. A line pointing down has angle 270, and rotating by -270 turns the
    // arrow to point down.
    painter.rotate(-line.angle());
    painter.setPen(Qt::NoPen);
    painter.setBrush(ArtColours::kBlue);
    painter.drawPath(path);
    painter.restore();
}

} // namespace

QImage GuideBanner::draw(const QStringList &menuPath)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    // An opaque ground is needed because the colour reduction at the end works on RGB and ignores
    // alpha.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // Two margins and one gap are taken off the width and the rest is halved, so the second panel
    // is the first one shifted by a panel and a gap.
    const qreal panelWidth = (kWidth - 2 * kMargin - kPanelGap) / 2;
    const QRectF first(kMargin, kMargin, panelWidth, kHeight - 2 * kMargin);
    const QRectF second = first.translated(panelWidth + kPanelGap, 0);

    // Panel 1: the monitor showing its menu, and the entries to open on it.
    drawPanelFrame(painter, first, 1);
    // The badge ends 33 pixels from the panel's left edge (centre 20, radius 13), so starting at
    // 44 keeps the monitor 11 pixels clear of it.
    const QRectF monitor(first.left() + 44, first.top() + 22, 68, first.height() - 40);
    drawMonitor(painter, monitor, true);
    // The area starts 22 pixels right of the monitor and, with 34 taken off the remaining width,
    // ends 12 pixels before the panel's edge.
    drawMenuPath(painter,
                 QRectF(monitor.right() + 22, first.top() + 8, first.right() - monitor.right() - 34,
                        first.height() - 16),
                 menuPath);

    // Panel 2: the monitor cabled to the laptop, the update going from the laptop to the monitor.
    drawPanelFrame(painter, second, 2);
    const QRectF smallMonitor(second.left() + 44, second.top() + 38, 52, 92);
    drawMonitor(painter, smallMonitor, false);
    // Leaves 24 pixels to the right of the screen. The keyboard deck sticks out 16 pixels on each
    // side, so it still ends 8 pixels inside the panel.
    const QRectF laptopScreen(second.right() - 128, second.top() + 40, 104, 68);
    drawLaptop(painter, laptopScreen);
    // Drawn after both devices, so the plugs lie on top of their outlines.
    drawCable(painter, QPointF(smallMonitor.center().x(), smallMonitor.bottom()),
              QPointF(laptopScreen.left() - 6, laptopScreen.bottom() + 8));
    const qreal arrowY = laptopScreen.center().y() - 6;
    // Runs from right to left, stopping 14 pixels short of each device.
    drawArrow(painter, QPointF(laptopScreen.left() - 14, arrowY),
              QPointF(smallMonitor.right() + 14, arrowY), 9, 20);
    painter.end();
    // Antialiasing has by now produced many blended shades, so the reduction has to come last. The
    // palette is built from this very picture and applied to it.
    return ColourQuantizer(image, kColours).reduced(image);
}

void GuideBanner::drawPanelFrame(QPainter &painter, const QRectF &frame, int number)
{
    painter.setPen(outline(ArtColours::kBlueMid, kThinPx));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 10, 10);

    const QPointF badge(frame.left() + 20, frame.top() + 20);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ArtColours::kBlue);
    painter.drawEllipse(badge, kBadgeRadius, kBadgeRadius);
    StrokeFont(kBadgeTextPx)
        .drawCentred(painter, badge + QPointF(-0.5, 0), QString::number(number), Qt::white);
}

// Corners, inset and keys scale with the width of `body`, so the same code serves the 68-pixel
// monitor of the first panel and the 52-pixel one of the second.
void GuideBanner::drawMonitor(QPainter &painter, const QRectF &body, bool showMenu)
{
    const qreal radius = body.width() * 0.24;
    painter.setPen(outline(ArtColours::kBlue, kOutlinePx));
    painter.setBrush(ArtColours::kBlueFaint);
    painter.drawRoundedRect(body, radius, radius);

    // The screen takes the upper half; a round key and two small keys sit below it.
    const qreal inset = body.width() * 0.15;
    const QRectF screen(body.left() + inset, body.top() + inset, body.width() - 2 * inset,
                        body.height() * 0.46);
    painter.setPen(outline(ArtColours::kBlue, kThinPx));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(screen, 4, 4);

    // Rows begin at 1, 2.2 and 3.4 units of a fifth of the screen and are 0.7 high. The last one
    // ends at 4.1, leaving 0.9 of a unit free below it.
    const qreal rowHeight = screen.height() / 5;
    if (showMenu) {
        // A menu list with the selected row highlighted.
        for (int row = 0; row < 3; ++row) {
            const QRectF line(screen.left() + 5, screen.top() + rowHeight * (1 + 1.2 * row),
                              screen.width() - 10, rowHeight * 0.7);
            painter.setPen(Qt::NoPen);
            painter.setBrush(row == 0 ? ArtColours::kBlue : ArtColours::kBlueMid);
            painter.drawRoundedRect(line, 1.5, 1.5);
        }
    } else {
        // A progress bar: the monitor is receiving its firmware.
        const QRectF bar(screen.left() + 5, screen.center().y() - 3, screen.width() - 10, 6);
        painter.setPen(outline(ArtColours::kBlue, 1));
        painter.setBrush(Qt::white);
        painter.drawRect(bar);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ArtColours::kBlue);
        painter.drawRect(QRectF(bar.left(), bar.top(), bar.width() * 0.6, bar.height()));
    }

    // Despite its name this is the height of the keys' centres, 45 percent of the way from the
    // screen's lower edge to the bottom of the body.
    const qreal keysTop = screen.bottom() + (body.bottom() - screen.bottom()) * 0.45;
    const qreal keyRadius = body.width() * 0.13;
    painter.setPen(outline(ArtColours::kBlue, kThinPx));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(body.center().x(), keysTop), keyRadius, keyRadius);
    painter.setBrush(ArtColours::kBlueMid);
    // In shares of the body's width, a small key reaches 0.3 + 0.065 = 0.365 from the middle and
    // so stays inside the half width of 0.5. Between it and the round key 0.105 remains.
    const qreal side = body.width() * 0.3;
    painter.drawEllipse(QPointF(body.center().x() - side, keysTop), keyRadius * 0.5,
                        keyRadius * 0.5);
    painter.drawEllipse(QPointF(body.center().x() + side, keysTop), keyRadius * 0.5,
                        keyRadius * 0.5);
}

void GuideBanner::drawMenuPath(QPainter &painter, const QRectF &area, const QStringList &menuPath)
{
    const StrokeFont font(kMenuTextPx);
    const int steps = menuPath.size();
    // There is one gap fewer than boxes: three entries take 3 * 25 + 2 * 15 = 105 pixels. The
    // stack is centred, so a longer list grows both up and down. With an empty list the loop does
    // not run and nothing is drawn.
    const qreal total = steps * kStepHeight + (steps - 1) * kStepGap;
    qreal top = area.center().y() - total / 2;
    for (int i = 0; i < steps; ++i) {
        const QRectF box(area.left(), top, area.width(), kStepHeight);
        const bool last = i + 1 == steps;
        // The entry to end on stands out: it is the one that starts the update mode.
        painter.setPen(outline(ArtColours::kBlue, kThinPx));
        painter.setBrush(last ? ArtColours::kBlue : ArtColours::kBlueFaint);
        painter.drawRoundedRect(box, 6, 6);
        font.drawCentred(painter, box.center(), menuPath.at(i),
                         last ? QColor(Qt::white) : ArtColours::kBlue);
        if (!last) {
            const qreal x = box.center().x();
            // Two pixels stay free at either end of the gap, which makes the arrow 15 - 4 = 11
            // long: a head of 7 and a shaft of 4. A smaller gap needs a smaller head.
            drawArrow(painter, QPointF(x, box.bottom() + 2),
                      QPointF(x, box.bottom() + kStepGap - 2), 3, 7);
        }
        top += kStepHeight + kStepGap;
    }
}

void GuideBanner::drawLaptop(QPainter &painter, const QRectF &screen)
{
    painter.setPen(outline(ArtColours::kBlue, kOutlinePx));
    painter.setBrush(ArtColours::kBlueFaint);
    painter.drawRoundedRect(screen, 5, 5);
    painter.setPen(outline(ArtColours::kBlue, kThinPx));
    painter.setBrush(Qt::white);
    painter.drawRect(screen.adjusted(7, 7, -7, -7));

    // A download symbol on the screen.
    const QPointF c = screen.center();
    // The arrow ends 10 pixels below the centre and the bar lies at 15, so the two stay apart even
    // with the bar's 2.5-pixel stroke.
    drawArrow(painter, QPointF(c.x(), c.y() - 16), QPointF(c.x(), c.y() + 10), 6, 12);
    painter.setPen(outline(ArtColours::kBlue, 2.5));
    painter.drawLine(QPointF(c.x() - 14, c.y() + 15), QPointF(c.x() + 14, c.y() + 15));

    // The keyboard deck, seen from the front.
    QPainterPath deck;
    // The deck begins 2 pixels under the screen and widens from 6 to 16 pixels beyond it on each
    // side, which gives the slanted front.
    deck.moveTo(screen.left() - 6, screen.bottom() + 2);
    deck.lineTo(screen.right() + 6, screen.bottom() + 2);
    deck.lineTo(screen.right() + 16, screen.bottom() + 14);
    deck.lineTo(screen.left() - 16, screen.bottom() + 14);
    deck.closeSubpath();
    painter.setPen(outline(ArtColours::kBlue, kOutlinePx));
    painter.setBrush(ArtColours::kBlueFaint);
    painter.drawPath(deck);
    painter.setPen(outline(ArtColours::kBlueMid, kThinPx));
    painter.drawLine(QPointF(c.x() - 14, screen.bottom() + 8),
                     QPointF(c.x() + 14, screen.bottom() + 8));
}

void GuideBanner::drawCable(QPainter &painter, const QPointF &from, const QPointF &to)
{
    // Plug on the monitor, cable dropping down and running across to the laptop's side port.
    const QPointF plugEnd(from.x(), from.y() + 9);
    // The curve ends 1 pixel inside each plug, and the plugs are painted over it afterwards, so
    // the joins do not show.
    const QPointF portEnd(to.x() - 9, to.y());
    QPainterPath cable;
    cable.moveTo(plugEnd);
    // The first control point lies straight below the monitor's plug, so the cable leaves
    // vertically. The second lies left of and below the port, so the cable sags and then rises
    // into the laptop from the left.
    cable.cubicTo(QPointF(plugEnd.x(), plugEnd.y() + 28),
                  QPointF(portEnd.x() - 50, portEnd.y() + 36), portEnd);
    painter.setPen(outline(ArtColours::kBlue, kOutlinePx));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(cable);

    painter.setPen(Qt::NoPen);
    painter.setBrush(ArtColours::kBlue);
    painter.drawRoundedRect(QRectF(from.x() - 4, from.y(), 8, 10), 1.5, 1.5);
    painter.drawRoundedRect(QRectF(portEnd.x() - 1, to.y() - 4, 10, 8), 1.5, 1.5);

    const StrokeFont font(kLabelTextPx);
    // Taking the label's place from the curve itself keeps it beside the cable when either device
    // is moved.
    const QPointF middle = cable.pointAtPercent(0.5);
    font.drawCentred(painter, QPointF(middle.x() + 4, middle.y() - 12), QStringLiteral("USB"),
                     ArtColours::kBlue);
}
