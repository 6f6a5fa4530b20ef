#pragma once
// A picture that is the drawn part of a larger, otherwise transparent
// canvas (a clock hand turned on its square): the image holds only that
// part, its offset() is where the part lies on the canvas, and it records
// the canvas's size. A view places the part where it lies on the canvas it
// stands for, so what is seen is the same while the transparent rest takes
// no memory and no drawing.

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QSize>

namespace dalk::display::ui {

// `part` with its place on a canvas of `canvas` pixels.
QImage canvas_part(QImage part, QPoint offset, QSize canvas);
// The canvas a picture stands for: its own size unless it is a part.
QSize canvas_size(const QImage& picture);
// Where the picture lies when its canvas is shown as `shown` (the whole
// of `shown` for a picture that is no part).
QRectF part_rect(const QImage& picture, const QRectF& shown);

}  // namespace dalk::display::ui
