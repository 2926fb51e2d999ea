#include "message_box.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

namespace dbmender {

namespace {

using Button = std::pair<QMessageBox::StandardButton, int>;

std::vector<Button> buttonsOf(int style)
{
    switch (messageBoxButtons(style)) {
        case vbOKCancel:
            return {{QMessageBox::Ok, vbOK}, {QMessageBox::Cancel, vbCancel}};
        case vbAbortRetryIgnore:
            return {{QMessageBox::Abort, vbAbort}, {QMessageBox::Retry, vbRetry}, {QMessageBox::Ignore, vbIgnore}};
        case vbYesNoCancel:
            return {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}, {QMessageBox::Cancel, vbCancel}};
        case vbYesNo:
            return {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}};
        case vbRetryCancel:
            return {{QMessageBox::Retry, vbRetry}, {QMessageBox::Cancel, vbCancel}};
        default:
            return {{QMessageBox::Ok, vbOK}};
    }
}

QMessageBox::Icon iconOf(int style)
{
    switch (messageBoxIcon(style)) {
        case vbCritical:
            return QMessageBox::Critical;
        case vbQuestion:
            return QMessageBox::Question;
        case vbExclamation:
            return QMessageBox::Warning;
        case vbInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

int showMessageBox(QWidget* parent, const QString& text, int style, const QString& title)
{
    QMessageBox box(iconOf(style), title, text, QMessageBox::NoButton, parent);
    const std::vector<Button> buttons = buttonsOf(style);
    std::vector<QAbstractButton*> added;
    for (const Button& button : buttons) added.push_back(box.addButton(button.first));

    const size_t defaultIndex = (style & vbDefaultButton3) ? 2 : (style & vbDefaultButton2) ? 1 : 0;
    if (defaultIndex < added.size()) box.setDefaultButton(static_cast<QPushButton*>(added[defaultIndex]));
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].second == vbCancel || buttons.size() == 1) box.setEscapeButton(added[i]);

    // The box waits in a loop of its own for the user's answer. A modal loop
    // (exec) returns at once once the application has been told to quit, so
    // the box would answer unseen.
    bool answered = false;
    QObject::connect(&box, &QDialog::finished, &box, [&answered] { answered = true; });
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    while (!answered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == added[i]) return buttons[i].second;
    // Closed by the program without a button: the safe answer.
    for (const Button& button : buttons)
        if (button.second == vbCancel) return vbCancel;
    return buttons.front().second;
}

}  // namespace dbmender
