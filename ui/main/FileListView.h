// The file list's view: a tree view in report style that says, when it has no rows, why not and
// what to do next, instead of showing an empty white box.
#pragma once

#include <QString>
#include <QTreeView>

class TFileListView final : public QTreeView
{
    Q_OBJECT
public:
    explicit TFileListView(QWidget* parent = nullptr);

    // The hint drawn in the middle of the empty list; ignored while the list has rows.
    void SetEmptyText(const QString& text);
    QString EmptyText() const { return emptyText_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    QString emptyText_;
};
