// A titled group of radio buttons in one column, addressed by item index.
#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

class TRadioGroup : public QGroupBox
{
    Q_OBJECT
public:
    TRadioGroup(const QString& title, const QStringList& items, QWidget* parent = nullptr);

    // The index of the checked item, or -1 when none is checked.
    int ItemIndex() const;
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const;
    int Count() const;

signals:
    // The user clicked an item (not emitted by SetItemIndex).
    void Click();

private:
    QButtonGroup* group_;
};
