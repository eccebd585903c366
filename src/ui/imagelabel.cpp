/*
 * Keeps a pixmap and paints it beneath the label's text in place of QLabel's own painting; without
 * a loaded pixmap only the text is drawn.
 */
#include "imagelabel.h"

#include <QPaintEvent>
#include <QPainter>

ImageLabel::ImageLabel(QWidget *parent) : QLabel(parent) {}

bool ImageLabel::loadBackground(const QString &path)
{
    return m_background.load(path);
}

void ImageLabel::paintEvent(QPaintEvent *event)
{
    const QRect area = event->rect();
    QPainter painter(this);
    if (!m_background.isNull())
        painter.drawPixmap(QRectF(area), m_background, QRectF());
    painter.drawText(area, Qt::AlignCenter, text());
}
