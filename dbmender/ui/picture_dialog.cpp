#include "picture_dialog.h"

#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

namespace dbmender {

namespace {

// The windows were designed for the narrow system fonts of their time; where
// those are missing, the closest narrow fonts stand in, so captions fit
// their twip-sized places.
void substituteDesignFonts()
{
    static const bool done = [] {
        const QStringList narrow{"Liberation Sans Narrow", "Arimo", "Liberation Sans", "DejaVu Sans Condensed"};
        QFont::insertSubstitutions("MS Sans Serif", narrow);
        QFont::insertSubstitutions("Arial", narrow);
        return true;
    }();
    (void)done;
}

}  // namespace

PictureDialog::PictureDialog(const QString& caption, QSize clientSize, QWidget* parent) : QDialog(parent)
{
    substituteDesignFonts();
    QFont font("MS Sans Serif");
    font.setPointSizeF(8.25);
    setFont(font);
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(clientSize);
    setSizeGripEnabled(false);
}

bool PictureDialog::loadPicture(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    picture_ = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    update();
    return !picture_.isNull();
}

void PictureDialog::paintEvent(QPaintEvent* event)
{
    if (!picture_.isNull()) {
        QPainter painter(this);
        painter.drawPixmap(0, 0, picture_);
    }
    QDialog::paintEvent(event);
}

void PictureDialog::showEvent(QShowEvent* event)
{
    if (!centred_) {
        centred_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect available = screen->availableGeometry();
            move(available.center() - QPoint(width() / 2, height() / 2));
        }
    }
    QDialog::showEvent(event);
}

void PictureDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString localPicturePath(const QString& folder, const QString& relative)
{
    QString path = folder + "\\" + relative;
    while (path.contains("\\\\")) path.replace("\\\\", "\\");
    path.replace('\\', '/');
    return path;
}

}  // namespace dbmender
