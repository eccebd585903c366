#pragma once

#include <QLabel>
#include <QPixmap>

// A label that paints its own face: an optional background stretched over the label, with the
// text centred on top. The QLabel's own picture, alignment, margins and frame play no part.
class ImageLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ImageLabel(QWidget *parent = nullptr);

    bool loadBackground(const QString &path);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_background;
};
