// The windows are laid out in twips, the unit their layout was designed in:
// 15 twips to a pixel at the usual 96 dots per inch.
#pragma once

#include <QRect>
#include <QSize>

namespace dbmender {

constexpr int twipsToPixels(int twips)
{
    return (twips + 7) / 15;
}

inline QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height));
}

inline QSize twipsSize(int width, int height)
{
    return QSize(twipsToPixels(width), twipsToPixels(height));
}

}  // namespace dbmender
