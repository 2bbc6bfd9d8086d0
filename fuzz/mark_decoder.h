// Turns fuzzer bytes into marks: mostly ordinary values, now and then the extremes (not a
// number, infinities, the integer limits, huge sizes).
#pragma once

#include "editor/marks.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace fuzzing {

// Decodes a byte buffer into marks: each read_mark call takes one byte to pick the kind of mark
// and then reads its fields from the bytes that follow. A single cursor in Reader moves through
// the buffer, so the order of the reads is the input format, and swapping two of them changes what
// an existing input means. Reads past the end give zeros instead of failing, so a short buffer
// still yields a complete mark. Reader only borrows the buffer, which has to outlive it.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) { }

    bool empty() const { return pos_ >= size_; }

    // The one place that touches the buffer: every other read goes through here and so inherits
    // the bounds check.
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    template <typename T> T raw()
    {
        T value {};
        uint8_t bytes[sizeof(T)] = {};
        for (uint8_t &b : bytes)
            b = byte();
        // Copied as bytes in machine order, so T has to be trivially copyable. A value cut off by
        // the end of the input keeps zeros in its remaining bytes.
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    double real()
    {
        const uint8_t pick = byte();
        // The pick also serves as the fraction: pick 50 followed by byte 100 gives 100 - 40 + 0.25
        // = 60.25.
        if (pick < 200)
            return double(int(byte()) - 40) + pick / 200.0;
        if (pick < 240)
            return raw<double>();
        static const double extremes[] = {std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e300, -1e300, 1e9, -1e9,
            0.0, -0.0, std::numeric_limits<double>::denorm_min(), 2147483648.0, -2147483649.0};
        // Picks 240 to 255 arrive here: 240 % 12 is 0, not a number, and 252 to 255 wrap round to
        // the first four entries again.
        return extremes[pick % (sizeof(extremes) / sizeof(extremes[0]))];
    }

    int integer()
    {
        const uint8_t pick = byte();
        if (pick < 220)
            return int(byte()) - 40;
        if (pick < 240)
            return raw<int32_t>();
        static const int extremes[] = {
            std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0, -1, 1 << 20, -(1 << 20)};
        return extremes[pick % (sizeof(extremes) / sizeof(extremes[0]))];
    }

    // Pen widths: ordinary sizes mostly, sometimes anything at all.
    int width()
    {
        const uint8_t pick = byte();
        // Gives -5 to 124, so zero and negative widths count among the ordinary ones.
        if (pick < 240)
            return int(pick % 130) - 5;
        return integer();
    }

    // The braces fix the evaluation order: x is read before y.
    QPointF point() { return {real(), real()}; }

    QColor color() { return QColor::fromRgba(raw<uint32_t>()); }

    QString text(int max_length)
    {
        // Counts bytes, not characters, and max_length must not be negative: -1 would divide by
        // zero.
        const int length = byte() % (max_length + 1);
        QByteArray bytes;
        for (int i = 0; i < length; ++i)
            bytes.append(char(byte()));
        return QString::fromUtf8(bytes);
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

inline pictrove::marks::Mark read_mark(Reader &in)
{
    using namespace pictrove::marks;
    switch (in.byte() % 6) {
    case 0: {
        Stroke stroke;
        const int count = in.byte() % 17;
        for (int i = 0; i < count; ++i)
            stroke.points.append(in.point());
        stroke.color = in.color();
        stroke.width = in.width();
        if (in.byte() % 2) {
            QList<int> widths;
            // Drawn independently of the number of points, so the list can be empty, shorter or
            // longer than the points.
            const int entries = in.byte() % 18;
            for (int i = 0; i < entries; ++i)
                widths.append(in.width());
            stroke.widths = widths;
        }
        return stroke;
    }
    case 1: {
        const QPointF corner = in.point();
        const QPointF size = in.point();
        return Shape {QRectF(corner, QSizeF(size.x(), size.y())), in.color(), in.width()};
    }
    case 2: {
        const QPointF start = in.point();
        const QPointF end = in.point();
        return Arrow {start, end, in.color(), in.width()};
    }
    case 3: {
        const QPointF pos = in.point();
        const int number = in.integer();
        const QColor color = in.color();
        return StepBadge {pos, number, color, in.real()};
    }
    case 4: {
        TextMark text;
        text.pos = in.point();
        text.text = in.text(48);
        // The 1 keeps the size above zero, which setPixelSize requires.
        text.font.setPixelSize(1 + in.byte() % 120);
        text.font.setBold(in.byte() % 2);
        text.font.setItalic(in.byte() % 2);
        text.color = in.color();
        text.box = in.byte() % 2;
        return text;
    }
    default: {
        // The corners are passed on as read, so the second may lie left of or above the first.
        const int x1 = in.integer(), y1 = in.integer(), x2 = in.integer(), y2 = in.integer();
        static const QString modes[] = {PIXELATE, BLUR, BLACKOUT, QStringLiteral("?")};
        const QString mode = modes[in.byte() % 4];
        return Redaction {QRect(QPoint(x1, y1), QPoint(x2, y2)), mode, in.integer()};
    }
    }
}

}  // namespace fuzzing
