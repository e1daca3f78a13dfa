#pragma once
// Points and rectangles of the interface kit, in pixels. A rectangle's edges
// are inclusive: BRect(0, 0, 299, 199) covers 300 by 200 pixels, and its
// Width() of 299 is what BWindow::ResizeTo and BView::ResizeTo take.

#include <algorithm>

#include "kit/SupportDefs.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BPoint {
public:
    constexpr BPoint() = default;
    constexpr BPoint(float px, float py) : x(px), y(py) {}

    constexpr bool operator==(const BPoint&) const = default;
    constexpr BPoint operator+(const BPoint& o) const { return {x + o.x, y + o.y}; }
    constexpr BPoint operator-(const BPoint& o) const { return {x - o.x, y - o.y}; }

    float x = 0.0f;
    float y = 0.0f;
};

class BRect {
public:
    // The default rectangle is invalid: right is left of left.
    constexpr BRect() = default;
    constexpr BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
    constexpr BRect(BPoint leftTop, BPoint rightBottom)
        : left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y)
    {
    }

    constexpr bool operator==(const BRect&) const = default;

    // Right minus left: one less than the pixels covered.
    constexpr float Width() const { return right - left; }
    constexpr float Height() const { return bottom - top; }
    // Whole pixels covered across and down.
    constexpr int32 IntegerWidth() const { return static_cast<int32>(right - left); }
    constexpr int32 IntegerHeight() const { return static_cast<int32>(bottom - top); }
    constexpr bool IsValid() const { return left <= right && top <= bottom; }

    constexpr BPoint LeftTop() const { return {left, top}; }
    constexpr BPoint RightBottom() const { return {right, bottom}; }

    constexpr bool Contains(BPoint p) const
    {
        return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
    }
    constexpr bool Intersects(const BRect& o) const
    {
        return IsValid() && o.IsValid() && left <= o.right && o.left <= right && top <= o.bottom &&
            o.top <= bottom;
    }

    constexpr void OffsetTo(float x, float y)
    {
        right += x - left;
        bottom += y - top;
        left = x;
        top = y;
    }
    constexpr void OffsetBy(float dx, float dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    constexpr BRect OffsetToCopy(float x, float y) const
    {
        BRect r = *this;
        r.OffsetTo(x, y);
        return r;
    }
    // Keeps the left top corner; `width` is right minus left.
    constexpr void ResizeTo(float width, float height)
    {
        right = left + width;
        bottom = top + height;
    }
    constexpr void InsetBy(float dx, float dy)
    {
        left += dx;
        right -= dx;
        top += dy;
        bottom -= dy;
    }
    constexpr BRect operator|(const BRect& o) const
    {
        return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
                std::max(bottom, o.bottom)};
    }
    constexpr BRect operator&(const BRect& o) const
    {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom)};
    }

    float left = 0.0f;
    float top = 0.0f;
    float right = -1.0f;
    float bottom = -1.0f;
};

#pragma GCC visibility pop
