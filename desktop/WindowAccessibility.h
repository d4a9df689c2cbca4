// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class TForm1;

// What the form description cannot say to a screen reader.
namespace WindowAccessibility {

// The island chooser is an editable combo box: on Linux its accessible name
// is the text in its field, and the focus goes into the field itself. The
// field gets the name and description, so that "Île" is what is heard when
// the chooser is reached.
void describe(TForm1 *form);

} // namespace WindowAccessibility
