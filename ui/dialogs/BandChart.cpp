/*
 * Paints the collection's bitrate-by-mode grid as grouped bars. Layout derives the axis unit, a
 * rounded axis top and the bar geometry from the widget's size, font and current grid. Painting,
 * hit testing and tooltips all recompute that layout through BarRect, so bars and the regions that
 * can be pointed at always agree. SetGrid and SetMinBitrate only store their value and schedule a
 * repaint.
 */
#include "ui/dialogs/BandChart.h"

#include "core/text/Formatting.h"

#include <QColor>
#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QPalette>
#include <QToolTip>

#include <algorithm>
#include <array>

namespace {

// Indexed by band: the upper end in kbps (the last band takes whatever lies above, free-format
// streams included).
constexpr std::array<int32_t, ChartBandCount> BandUpperKbps = {128, 192, 256, 320};
// Indexed by mode; hues that stay apart on light and dark grounds and for the common kinds of
// colour blindness.
constexpr std::array<QRgb, ChartModeCount> ModeColours = {0xff4e79a7, 0xffe8872a, 0xff59a14f};

// Bytes per axis unit and its name: the largest unit in which the top of the axis is at least
// two, so that the labels stay short whole numbers.
struct TAxisUnit
{
    int64_t bytes;
    const char* name;
};

// For example, 3 MB (3,145,728 bytes) is at least 2 MB, so the unit is MB. A 1.5 MB maximum stays
// in KB and reads as 1536 KB.
TAxisUnit AxisUnit(int64_t maxBytes)
{
    constexpr int64_t KB = 1024;
    if (maxBytes >= 2 * KB * KB * KB) {
        return {KB * KB * KB, "GB"};
    }
    if (maxBytes >= 2 * KB * KB) {
        return {KB * KB, "MB"};
    }
    return {KB, "KB"};
}

// Returns 0 for a grid with no bytes at all; Layout then still gives an axis one unit high.
int64_t MaxBytes(const TChartGrid& grid)
{
    int64_t most = 0;
    for (const auto& band : grid) {
        for (const TBandCell& cell : band) {
            most = std::max(most, cell.bytes);
        }
    }
    return most;
}

} // namespace

QString ChartBandText(int32_t band)
{
    // at() throws when band lies outside the table.
    return QString::fromUtf8(BitrateBandNames.at(static_cast<size_t>(band)));
}

QString ChartModeText(int32_t mode)
{
    // A mode below 0 or above 2 is clamped to the nearest end, so it reads as CBR or ABR.
    return QString::fromLatin1(
        Mp3ModeNames.at(static_cast<size_t>(mmCBR + std::clamp(mode, 0, 2))));
}

// Tries the steps 1, 2, 5, 10, 20, 50 and so on, and returns the first whose tick count ceil(top /
// step) is at most maxTicks. With top 7 and maxTicks 5, step 1 gives 7 ticks and step 2 gives 4,
// so the result is 2. The steps keep growing, so the loop always ends.
int64_t NiceTickStep(int64_t top, int maxTicks)
{
    top = std::max<int64_t>(top, 1);
    maxTicks = std::max(maxTicks, 1);
    for (int64_t power = 1;; power *= 10) {
        for (int64_t factor : {1, 2, 5}) {
            const int64_t step = factor * power;
            if ((top + step - 1) / step <= maxTicks) {
                return step;
            }
        }
    }
}

TBandChart::TBandChart(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("Files by bitrate and mode"));
}

void TBandChart::SetGrid(const TChartGrid& grid)
{
    grid_ = grid;
    update();
}

void TBandChart::SetMinBitrate(int32_t kbps)
{
    minBitrate_ = kbps;
    update();
}

QSize TBandChart::sizeHint() const
{
    const int em = fontMetrics().height();
    return {36 * em, 16 * em};
}

QSize TBandChart::minimumSizeHint() const
{
    const int em = fontMetrics().height();
    return {24 * em, 11 * em};
}

TBandChart::TLayout TBandChart::Layout() const
{
    const QFontMetrics fm = fontMetrics();
    const int em = fm.height();
    TLayout layout{};
    const int64_t most = MaxBytes(grid_);
    const TAxisUnit unit = AxisUnit(most);
    // Rounds up to whole units, never below 1. A 7 MB maximum gives 7 units, a step of 2 MB and an
    // axis top of 8 MB.
    const int64_t topUnits = std::max<int64_t>((most + unit.bytes - 1) / unit.bytes, 1);
    const int64_t stepUnits = NiceTickStep(topUnits, 5);
    layout.tickStep = stepUnits * unit.bytes;
    // The top is rounded up to a whole number of steps, so the last grid line falls exactly on the
    // plot's top edge.
    layout.top = (topUnits + stepUnits - 1) / stepUnits * stepUnits * unit.bytes;
    // Room on the left for the widest axis label, above for the legend and the count labels,
    // below for the band names and the unit.
    const QString widest = QStringLiteral("%1 %2").arg(layout.top / unit.bytes).arg(unit.name);
    const int left = fm.horizontalAdvance(widest) + em / 2;
    const QRect area = rect().adjusted(left, 2 * em + em / 2, -em / 2, -2 * em - em / 4);
    layout.plot = area;
    // Each band gets an equal share of the width. Bars keep at least 2 px, and one em of each
    // group is left as the gap between groups.
    layout.groupWidth = std::max(area.width() / ChartBandCount, 1);
    layout.barWidth = std::max((layout.groupWidth - em) / ChartModeCount, 2);
    return layout;
}

QRect TBandChart::BarRect(const TLayout& layout, int32_t band, int32_t mode) const
{
    const TBandCell& cell = grid_[static_cast<size_t>(band)][static_cast<size_t>(mode)];
    const int groupLeft = layout.plot.left() + band * layout.groupWidth;
    // The bars of a band are centred within its group.
    const int barsLeft = groupLeft + (layout.groupWidth - ChartModeCount * layout.barWidth) / 2 +
                         mode * layout.barWidth;
    const double share =
        layout.top > 0 ? static_cast<double>(cell.bytes) / static_cast<double>(layout.top) : 0.0;
    // A bar of any file at all stays visible, however small beside the others.
    int height = static_cast<int>(share * layout.plot.height() + 0.5);
    if (cell.files > 0) {
        height = std::max(height, 2);
    }
    // One pixel is taken off each side, so neighbouring bars stay apart. The +1 is needed because
    // QRect's bottom() is top + height - 1.
    return {barsLeft + 1, layout.plot.bottom() - height + 1, layout.barWidth - 2, height};
}

int TBandChart::CellAt(const QPoint& pos) const
{
    const TLayout layout = Layout();
    for (int32_t band = 0; band < ChartBandCount; ++band) {
        for (int32_t mode = 0; mode < ChartModeCount; ++mode) {
            QRect bar = BarRect(layout, band, mode);
            // The whole column above a bar counts, so that a low bar can be pointed at.
            bar.setTop(layout.plot.top());
            if (bar.contains(pos)) {
                // For example, band 2 and mode 1 give 2 * 3 + 1 = 7. The event handler splits this
                // with / and %.
                return band * ChartModeCount + mode;
            }
        }
    }
    return -1;
}

void TBandChart::paintEvent(QPaintEvent* /*event*/)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QPalette pal = palette();
    const QFontMetrics fm = fontMetrics();
    const int em = fm.height();
    const TLayout layout = Layout();
    const TAxisUnit unit = AxisUnit(MaxBytes(grid_));

    p.fillRect(rect(), pal.color(QPalette::Base));
    // The bands that hold candidates at the minimum bitrate, on a tinted ground.
    QColor tint = pal.color(QPalette::Highlight);
    tint.setAlpha(28);
    for (int32_t band = 0; band < ChartBandCount; ++band) {
        // The tint falls on every band whose upper end reaches the minimum, plus the last band.
        // With the default 256, that is the last two bands.
        if (BandUpperKbps[static_cast<size_t>(band)] >= minBitrate_ || band == ChartBandCount - 1) {
            p.fillRect(QRect(layout.plot.left() + band * layout.groupWidth, layout.plot.top(),
                             layout.groupWidth, layout.plot.height()),
                       tint);
        }
    }

    // Grid lines and their labels.
    QColor gridColour = pal.color(QPalette::Text);
    gridColour.setAlpha(40);
    // tickStep is at least one unit (1024 bytes), so the loop always advances. It draws from 0 up
    // to and including the top.
    for (int64_t value = 0; value <= layout.top; value += layout.tickStep) {
        const int y = layout.plot.bottom() -
                      static_cast<int>(static_cast<double>(value) * layout.plot.height() /
                                       static_cast<double>(std::max<int64_t>(layout.top, 1)));
        p.setPen(value == 0 ? pal.color(QPalette::Text) : gridColour);
        p.drawLine(layout.plot.left(), y, layout.plot.right(), y);
        p.setPen(pal.color(QPalette::PlaceholderText));
        // Every value is a whole multiple of the unit, so the integer division gives exact labels.
        const QString label = QStringLiteral("%1 %2").arg(value / unit.bytes).arg(unit.name);
        p.drawText(QRect(0, y - em / 2, layout.plot.left() - em / 4, em),
                   Qt::AlignRight | Qt::AlignVCenter, label);
    }

    // The bars, each with its file count above it.
    for (int32_t band = 0; band < ChartBandCount; ++band) {
        for (int32_t mode = 0; mode < ChartModeCount; ++mode) {
            const TBandCell& cell = grid_[static_cast<size_t>(band)][static_cast<size_t>(mode)];
            const QRect bar = BarRect(layout, band, mode);
            // An empty cell gets no bar, but its "0" count is still drawn, in the placeholder
            // colour, at the axis.
            if (cell.files > 0) {
                p.fillRect(bar, QColor::fromRgba(ModeColours[static_cast<size_t>(mode)]));
            }
            p.setPen(pal.color(cell.files > 0 ? QPalette::Text : QPalette::PlaceholderText));
            const QRect label(bar.left() - em, bar.top() - em - 1, bar.width() + 2 * em, em);
            p.drawText(label, Qt::AlignHCenter | Qt::AlignBottom, QString::number(cell.files));
        }
        p.setPen(pal.color(QPalette::Text));
        const QRect name(layout.plot.left() + band * layout.groupWidth, layout.plot.bottom() + 3,
                         layout.groupWidth, em);
        p.drawText(name, Qt::AlignHCenter | Qt::AlignTop, ChartBandText(band));
    }
    p.setPen(pal.color(QPalette::PlaceholderText));
    p.drawText(QRect(layout.plot.left(), layout.plot.bottom() + 3 + em, layout.plot.width(), em),
               Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("kbps; bar height: bytes, label: files"));

    // The legend, top right.
    int x = layout.plot.right();
    const int y = em / 2;
    // The legend is laid out from the right edge leftwards, so the modes read CBR, VBR, ABR from
    // left to right.
    for (int32_t mode = ChartModeCount - 1; mode >= 0; --mode) {
        const QString text = ChartModeText(mode);
        x -= fm.horizontalAdvance(text);
        p.setPen(pal.color(QPalette::Text));
        p.drawText(QRect(x, y, fm.horizontalAdvance(text), em), Qt::AlignLeft | Qt::AlignVCenter,
                   text);
        x -= em;
        p.fillRect(QRect(x, y + em / 4, em * 3 / 4, em / 2),
                   QColor::fromRgba(ModeColours[static_cast<size_t>(mode)]));
        x -= em;
    }
}

bool TBandChart::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int cell = CellAt(help->pos());
        // Returning true after ignoring the event hides any tooltip while the pointer is between
        // bars.
        if (cell < 0) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        const int32_t band = cell / ChartModeCount;
        const int32_t mode = cell % ChartModeCount;
        const TBandCell& c = grid_[static_cast<size_t>(band)][static_cast<size_t>(mode)];
        QToolTip::showText(help->globalPos(),
                           QStringLiteral("%1 kbps %2: %3 %4, %5")
                               .arg(ChartBandText(band), ChartModeText(mode))
                               .arg(c.files)
                               .arg(c.files == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                               .arg(QString::fromStdString(FormatSize(c.bytes))),
                           this);
        return true;
    }
    // Every event other than a tooltip goes to QWidget's own handling.
    return QWidget::event(event);
}
