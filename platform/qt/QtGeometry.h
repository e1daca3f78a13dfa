#pragma once
// The kit's inclusive rectangles against Qt's rectangles of pixel counts:
// BRect(0, 0, 299, 199) is QRect(0, 0, 300, 200).

#include <QRect>

#include <cmath>

#include "kit/Rect.h"

namespace platform::qt {

inline QRect ToQRect(const BRect& r)
{
    int left = static_cast<int>(std::lround(r.left));
    int top = static_cast<int>(std::lround(r.top));
    int width = static_cast<int>(std::lround(r.right - r.left)) + 1;
    int height = static_cast<int>(std::lround(r.bottom - r.top)) + 1;
    return QRect(left, top, width < 1 ? 1 : width, height < 1 ? 1 : height);
}

inline BRect ToBRect(const QRect& r)
{
    return BRect(r.x(), r.y(), r.x() + r.width() - 1, r.y() + r.height() - 1);
}

}  // namespace platform::qt
