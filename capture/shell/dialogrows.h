// Small helpers shared by the capture settings dialogs.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QWidget>

namespace capdialog {

// A label for `control`, both at least at their natural sizes, the label
// pointing at its control (its shortcut letter focuses the control).
inline QLabel *rowLabel(const QString &text, QWidget *control, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setMinimumSize(label->sizeHint());
    control->setMinimumSize(control->sizeHint());
    label->setBuddy(control);
    return label;
}

// Selects an item; an index the box does not have leaves the selection as it
// was instead of clearing it.
inline void selectItem(QComboBox *box, int index)
{
    if (index >= 0 && index < box->count())
        box->setCurrentIndex(index);
}

}  // namespace capdialog
