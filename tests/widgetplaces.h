#pragma once
// Where a control is, for input sent to its window: its centre, in the
// window's coordinates.

#include <QPoint>
#include <QWidget>

inline QPoint centreOf(const QWidget &window, const QWidget *control)
{
    return control->mapTo(&window, control->rect().center());
}
