// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowAccessibility.h"

#include "Unit1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>

namespace {

// A plain top-level widget reads as a "filler" to assistive technology,
// which then neither announces it as a window nor by its title. The main
// window is a window.
QAccessibleInterface *mainWindowInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("TForm1") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

// Installed as the application starts, before any window can have been
// asked for: an interface once made is kept for the widget's lifetime.
void installFactory()
{
    QAccessible::installFactory(mainWindowInterface);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installFactory)

void WindowAccessibility::describe(TForm1 *form)
{
    // Every editable combo box of the window; the island chooser is the one.
    for (QComboBox *chooser : form->findChildren<QComboBox *>()) {
        if (QLineEdit *field = chooser->lineEdit()) {
            field->setAccessibleName(chooser->accessibleName());
            field->setAccessibleDescription(chooser->accessibleDescription());
        }
    }
}
