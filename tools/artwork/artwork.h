#pragma once

#include <QImage>

// The small pictures of the window and the program's icon.
class Artwork
{
public:
    static constexpr int kArrowWidth = 80;
    static constexpr int kArrowHeight = 62;
    static constexpr int kBarWidth = 150;
    static constexpr int kBarHeight = 30;
    static constexpr int kButtonSide = 100;
    static constexpr int kIconSide = 128;

    // A blue arrow pointing right on a transparent ground.
    static QImage arrow();
    // The version labels' background: a blue bar with shaded rounded ends, on the window colour.
    static QImage versionBar();
    // The start button's face: a light-blue rounded square with two white circling arrows; the
    // pressed face is the same, darker and greyer.
    static QImage button(bool pressed);
    // A cardboard box with a barcode and a green arrow pointing down into it, transparent ground.
    static QImage icon();

private:
    static QImage canvas(int width, int height);
    static QImage onWindowColour(const QImage &picture);
    static QImage cardboardGrain(int side);
};
