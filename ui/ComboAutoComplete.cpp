// SPDX-License-Identifier: GPL-3.0-or-later
#include "ComboAutoComplete.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

ComboAutoComplete::ComboAutoComplete(QComboBox *combo) : QObject(combo), m_combo(combo)
{
    // Qt's own completer would keep the letter case as typed and leave the
    // item unselected until Enter; this class does the completing instead.
    m_combo->setCompleter(nullptr);
    // The combo box keeps the focus and hands key presses to its line edit,
    // so the keys are seen here, before the line edit inserts them.
    m_combo->installEventFilter(this);
    connect(m_combo->lineEdit(), &QLineEdit::textEdited, this, &ComboAutoComplete::textEdited);
}

bool ComboAutoComplete::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_combo || event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const QString typed = key->text();
    if (typed.isEmpty() || !typed.at(0).isPrint()
        || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;

    // Only typing at the end completes: over a selection that reaches the
    // end (the completed part, or the whole text), or after the last
    // character. Typing inside the text is an ordinary edit.
    const QLineEdit *edit = m_combo->lineEdit();
    const QString text = edit->text();
    QString before;
    if (edit->hasSelectedText() && edit->selectionEnd() == text.size())
        before = text.left(edit->selectionStart());
    else if (!edit->hasSelectedText() && edit->cursorPosition() == text.size())
        before = text;
    else
        return false;
    // A completion swallows the key; otherwise the line edit inserts it and
    // textEdited() takes the selection away.
    return completeWith(before + typed);
}

bool ComboAutoComplete::completeWith(const QString &typed)
{
    const int index = m_combo->findText(typed, Qt::MatchStartsWith);
    if (index < 0)
        return false;
    QLineEdit *edit = m_combo->lineEdit();
    const QString item = m_combo->itemText(index);
    // The text first, so that selecting the item finds nothing to rewrite.
    edit->setText(item);
    edit->setSelection(static_cast<int>(item.size()),
                       -static_cast<int>(item.size() - typed.size()));
    m_combo->setCurrentIndex(index);
    return true;
}

void ComboAutoComplete::textEdited()
{
    if (m_combo->currentIndex() < 0)
        return;
    // QComboBox empties its text along with the selection; the user's text
    // and cursor are put back as they were.
    QLineEdit *edit = m_combo->lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    m_combo->setCurrentIndex(-1);
    edit->setText(text);
    edit->setCursorPosition(cursor);
}
