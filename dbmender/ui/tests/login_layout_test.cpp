// The login dialog opened after a local user's login: the local layout with
// the remembered name, in the language of that login.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <memory>

#include "clickable_label.h"
#include "frm_login.h"
#include "log_capture.h"
#include "program_values.h"
#include "recording_ui.h"
#include "registry_access.h"
#include "support/login_servers.h"
#include "testsupport/temp_folder.h"

namespace {

TEST(LoginLayout, ALocalLoginLastTimeOpensTheLocalLayoutWithItsNameAndLanguage)
{
    dbmender_test::registerLoginServers();
    testsupport::TempFolder folder;
    dbmender_test::LogCapture log;
    dbmender_test::RecordingUserInterface ui;
    RegDeleteTree(HKEY_CURRENT_USER, dbmender::kClientKey);
    dbmender::gstrAppPath = folder.path().string();
    dbmender::gstrConnection = "Provider=SQLOLEDB.1;Data Source=(local)";
    dbmender::gintLanguage = 0;
    dbmender::gobjUser.reset();
    const struct {
        const char* name;
        const char* value;
    } lastLogin[] = {
        {"LastType", "2"},    {"LocalName", "kral"},    {"LocalLanguage", "1033"},
        {"Language", "1029"}, {"GlobalName", "/k.p12"}, {"CardLanguage", "1029"},
    };
    for (const auto& value : lastLogin)
        ASSERT_TRUE(dbmender::SetRegValue(HKEY_CURRENT_USER, dbmender::kClientKey, value.name, value.value));

    dbmender::frmLogin dialog;
    dialog.Form_Load(folder.path().string());
    dialog.show();
    QApplication::processEvents();

    ASSERT_TRUE(dialog.objUser);
    EXPECT_EQ(dialog.objUser->languageID, 1033);
    EXPECT_FALSE(dialog.chkGlobUser->isChecked());
    EXPECT_TRUE(dialog.lblFile->isVisible());
    EXPECT_EQ(dialog.lblFile->text(), "Name");
    EXPECT_TRUE(dialog.txtFile->isVisible());
    EXPECT_EQ(dialog.txtFile->text(), "kral");
    EXPECT_TRUE(dialog.lblPassword->isVisible());
    EXPECT_EQ(dialog.lblPassword->text(), "Password");
    EXPECT_TRUE(dialog.txtPassword->isVisible());
    EXPECT_TRUE(dialog.txtPassword->hasFocus());
    EXPECT_TRUE(dialog.cmdLogin->isVisible());
    EXPECT_TRUE(dialog.cmdLogin->isEnabled());
    EXPECT_EQ(dialog.cmdLogin->text(), "Continue");
    for (QWidget* hidden :
         std::initializer_list<QWidget*>{dialog.cmdBrowse, dialog.lblCert, dialog.lblCertFile, dialog.lblCertCard,
                                         dialog.optCertFile, dialog.optCertCard, dialog.lblInsertCard})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    EXPECT_FALSE(dialog.Timer1.isActive());
}

}  // namespace
