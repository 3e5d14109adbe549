// A titled group of radio buttons in one column, each standing for a value of an enumeration.
#pragma once

#include <QGroupBox>
#include <QList>
#include <QString>

class QButtonGroup;
class QRadioButton;

// One button: the value it stands for and its text.
struct TRadioItem
{
    int value;
    QString text;
};

class TRadioGroup : public QGroupBox
{
    Q_OBJECT
public:
    TRadioGroup(const QString& title, const QList<TRadioItem>& items, QWidget* parent = nullptr);

    // The value of the checked button, or none when no button is checked.
    template <class E> E Chosen(E none) const
    {
        const int value = CheckedValue();
        return value < 0 ? none : static_cast<E>(value);
    }
    // Checks the button that stands for value.
    template <class E> void Choose(E value) { CheckValue(static_cast<int>(value)); }

    // The position of the checked button from the top, or -1 when none is checked.
    int ItemIndex() const;
    QRadioButton* Item(int index) const;
    int Count() const;

signals:
    // The user clicked an item (not emitted by Choose).
    void Click();

private:
    int CheckedValue() const;
    void CheckValue(int value);

    QButtonGroup* group_;
    QList<QRadioButton*> buttons_;
};
