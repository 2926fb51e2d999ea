// The program's user interface: the silent default, the default buttons, and
// ending the program through the interface.
#include <gtest/gtest.h>

#include "recording_ui.h"
#include "user_interface.h"

namespace {

using namespace dbmender;
using dbmender_test::RecordingUserInterface;
using Kind = dbmender_test::UiEvent::Kind;

TEST(UserInterface, DefaultButtonOfEachButtonSet)
{
    const struct {
        int style;
        int result;
    } cases[] = {
        {vbOKOnly + vbCritical, vbOK},  {vbOKCancel + vbInformation, vbOK}, {vbAbortRetryIgnore, vbAbort},
        {vbYesNoCancel + vbQuestion, vbYes}, {vbYesNo, vbYes},              {vbRetryCancel + vbExclamation, vbRetry},
    };
    for (const auto& c : cases)
        EXPECT_EQ(defaultButtonResult(c.style), c.result) << c.style;
}

TEST(UserInterface, SilentUntilOneIsSetAndAgainAfterwards)
{
    EXPECT_EQ(GetUserInterface().messageBox("x", vbYesNo, "t"), vbYes);
    {
        RecordingUserInterface ui;
        EXPECT_EQ(&GetUserInterface(), &ui);
        ui.answerNext(vbCancel);
        EXPECT_EQ(GetUserInterface().messageBox("first", vbOKCancel, "Corvanta"), vbCancel);
        EXPECT_EQ(GetUserInterface().messageBox("second", vbOKCancel, "Corvanta"), vbOK);
        ASSERT_EQ(ui.messageBoxes().size(), 2u);
        EXPECT_EQ(ui.messageBoxes()[0].text, "first");
        EXPECT_EQ(ui.messageBoxes()[0].title, "Corvanta");
        EXPECT_EQ(ui.messageBoxes()[0].number, vbOKCancel);
    }
    EXPECT_EQ(GetUserInterface().messageBox("x", vbRetryCancel, "t"), vbRetry);
}

TEST(UserInterface, EndProgramTellsTheInterfaceAndUnwinds)
{
    RecordingUserInterface ui;
    bool stepAfterEnd = false;
    try {
        EndProgram(3);
        stepAfterEnd = true;
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.exitCode, 3);
    }
    EXPECT_FALSE(stepAfterEnd);
    ASSERT_TRUE(ui.programEnded());
    EXPECT_EQ(ui.eventsOf(Kind::EndProgram)[0].number, 3);
}

}  // namespace
