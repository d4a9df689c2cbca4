// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QComboBox;

// Gives an editable combo box the completion of a classic Windows drop-down:
// a typed character that makes the text the beginning of an item (letter
// case ignored) selects that item and completes the text, the completed part
// selected so that the next character replaces it; any other edit leaves no
// item selected. The item change is the combo box's own currentIndexChanged,
// so it is raised once when the item was not selected before, and not at all
// when typing goes on inside the item already selected.
class ComboAutoComplete : public QObject
{
    Q_OBJECT

public:
    explicit ComboAutoComplete(QComboBox *combo);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool completeWith(const QString &typed);
    void textEdited();

    QComboBox *m_combo;
};
