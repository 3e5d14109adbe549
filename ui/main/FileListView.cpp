#include "ui/main/FileListView.h"

#include <QPainter>

TFileListView::TFileListView(QWidget* parent) : QTreeView(parent) {}

void TFileListView::SetEmptyText(const QString& text)
{
    if (text != emptyText_) {
        emptyText_ = text;
        viewport()->update();
    }
}

void TFileListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                const QList<int>& roles)
{
    // The tree view works out the area of a change row by row, which over a long list (every
    // row's estimate arriving at once) takes seconds; redrawing what is in view takes nothing.
    constexpr int ManyRows = 256;
    if (bottomRight.row() - topLeft.row() >= ManyRows) {
        viewport()->update();
        return;
    }
    QTreeView::dataChanged(topLeft, bottomRight, roles);
}

void TFileListView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    if (emptyText_.isEmpty() || (model() != nullptr && model()->rowCount() > 0)) {
        return;
    }
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    const QRect room = viewport()->rect().adjusted(12, 12, -12, -12);
    painter.drawText(room, Qt::AlignCenter | Qt::TextWordWrap, emptyText_);
}
