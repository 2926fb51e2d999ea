// Message boxes in the program's classic style numbers (user_interface.h):
// a style is the sum of a button set, an icon and a default button; the
// answer names the button that closed the box. Both windows show their
// messages through here.
#pragma once

#include <QString>

#include "user_interface.h"

class QWidget;

namespace dbmender {

// Default-button bits of a style (the first button when neither is set);
// the button sets, icons and answers are those of user_interface.h.
inline constexpr int vbDefaultButton2 = 256;
inline constexpr int vbDefaultButton3 = 512;

// Shows a modal message box and returns the answer. Closing the box (Escape,
// close box) answers Cancel where the box has a Cancel button and OK for a
// box with OK alone; unknown bits of `style` are ignored. The box is always
// shown and waited for, also once the application has been told to quit.
int showMessageBox(QWidget* parent, const QString& text, int style, const QString& title);

}  // namespace dbmender
