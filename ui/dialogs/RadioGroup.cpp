/*
 * Builds a group box with one radio button per item, from top to bottom, each registered in a
 * QButtonGroup with its item's value as its id. Lookups by value go through the button group, and
 * lookups by position go through buttons_.
 */
#include "ui/dialogs/RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

TRadioGroup::TRadioGroup(const QString& title, const QList<TRadioItem>& items, QWidget* parent)
    : QGroupBox(title, parent), group_(new QButtonGroup(this))
{
    auto* layout = new QVBoxLayout(this);
    for (const TRadioItem& item : items) {
        auto* button = new QRadioButton(item.text, this);
        // The button's id is the value it stands for: the one place values meet buttons.
        group_->addButton(button, item.value);
        buttons_.append(button);
        layout->addWidget(button);
    }
    // The clicked id is dropped; listeners read the choice through Chosen or ItemIndex.
    connect(group_, &QButtonGroup::idClicked, this, [this](int) { emit Click(); });
}

int TRadioGroup::CheckedValue() const
{
    return group_->checkedId();
}

void TRadioGroup::CheckValue(int value)
{
    if (QAbstractButton* button = group_->button(value)) {
        button->setChecked(true);
    }
}

int TRadioGroup::ItemIndex() const
{
    // When nothing is checked, checkedButton is null and indexOf returns -1.
    return static_cast<int>(buttons_.indexOf(group_->checkedButton()));
}

QRadioButton* TRadioGroup::Item(int index) const
{
    return index >= 0 && index < buttons_.size() ? buttons_[index] : nullptr;
}

int TRadioGroup::Count() const
{
    return static_cast<int>(buttons_.size());
}
