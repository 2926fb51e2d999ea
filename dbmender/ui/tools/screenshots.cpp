// dbmender_screenshots FOLDER: saves pictures of the program's windows as
// PNG files into FOLDER: the login dialog in its three layouts
// (login-file.png, login-card.png, login-local.png) and the main window's
// progress look (progress.png). It runs on a registry and a client folder of
// its own (a temporary WINPLAT_ROOT), so it reads no real last-login values;
// the background picture is one it draws itself.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QRadioButton>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "frm_login.h"
#include "frm_main.h"
#include "messages.h"
#include "program_values.h"

namespace {

// A stand-in for the client's background picture, saved under the name the
// windows look for (its format is found from its content).
void writeBackground(const QString& clientFolder)
{
    QImage image(520, 316, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, 316);
    gradient.setColorAt(0, QColor(40, 70, 140));
    gradient.setColorAt(1, QColor(120, 160, 220));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QColor(230, 235, 250));
    QFont font("Arial");
    font.setPointSize(20);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(16, 12, 300, 40), Qt::AlignLeft | Qt::AlignVCenter, "Corvanta");
    painter.end();
    QDir().mkpath(clientFolder + "/html/lib");
    image.save(clientFolder + "/html/lib/db.dat", "PNG");
}

bool save(QWidget& window, const QString& path)
{
    window.show();
    QApplication::processEvents();
    const bool saved = window.grab().save(path, "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dbmender_screenshots FOLDER\n");
        return 2;
    }
    QTemporaryDir root;
    if (!root.isValid()) return 1;
    setenv("WINPLAT_ROOT", qPrintable(root.path() + "/registry"), 1);
    QApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    dbmender::gstrAppPath = (root.path() + "/client").toStdString();
    writeBackground(QString::fromStdString(dbmender::gstrAppPath));
    dbmender::gstrConnection = "Provider=SQLOLEDB.1;Data Source=(local)";

    bool ok = true;
    {
        dbmender::frmLogin login;
        login.lblAppCaption->setText("samorozbalovací PATCH");
        login.Form_Load(root.path().toStdString());
        ok = save(login, folder + "/login-file.png") && ok;
        login.optCertCard->setChecked(true);
        login.Timer1.stop();  // the first look of the card layout, before the reader answers
        ok = save(login, folder + "/login-card.png") && ok;
        login.chkGlobUser->setChecked(false);
        ok = save(login, folder + "/login-local.png") && ok;
    }
    {
        dbmender::frmMain main;
        main.loadPicture(QString::fromStdString(dbmender::gstrAppPath) + "/html/lib/db.dat");
        main.showProgressPanel(true);
        std::string text = dbmender::GetMessageFromID(13, dbmender::kLanguageCzech);
        text.replace(text.find("#1"), 2, "35");
        main.setProgressText(std::string_view(text));
        main.setProgressPercent(35);
        ok = save(main, folder + "/progress.png") && ok;
    }
    return ok ? 0 : 1;
}
