// A bar chart of a collection by bitrate band and mode, painted here with QPainter: one group of
// bars per band, one bar per mode, its height the bytes of those files and its label their count.
#pragma once

#include "core/plan/Plan.h"

#include <QString>
#include <QWidget>

#include <cstdint>

constexpr int32_t ChartBandCount = BandCount;
// The modes of the chart: CBR, VBR, ABR.
constexpr int32_t ChartModeCount = 3;
// Indexed [band][mode].
using TChartGrid = decltype(TCollectionBands::cells);

// "≤128", "129–192", "193–256", "257–320": the band's range in kbps.
QString ChartBandText(int32_t band);
// "CBR", "VBR", "ABR".
QString ChartModeText(int32_t mode);
// The largest of steps 1, 2, 5 times a power of ten giving at most maxTicks ticks up to top
// (at least 1).
int64_t NiceTickStep(int64_t top, int maxTicks);

class TBandChart final : public QWidget
{
    Q_OBJECT
public:
    explicit TBandChart(QWidget* parent = nullptr);

    void SetGrid(const TChartGrid& grid);
    const TChartGrid& Grid() const { return grid_; }
    // Bands whose files are at least this bitrate, some or all, are drawn on a tinted ground.
    void SetMinBitrate(int32_t kbps);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct TLayout
    {
        QRect plot;       // the bars' area, axis at its bottom
        int groupWidth;   // one band
        int barWidth;     // one mode within it
        int64_t top;      // bytes at the plot's top edge
        int64_t tickStep; // bytes between grid lines
    };
    TLayout Layout() const;
    QRect BarRect(const TLayout& layout, int32_t band, int32_t mode) const;
    // The cell under pos as band * ChartModeCount + mode, or -1.
    int CellAt(const QPoint& pos) const;

    TChartGrid grid_{};
    int32_t minBitrate_ = 256;
};
