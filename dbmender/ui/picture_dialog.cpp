#include "picture_dialog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QScreen>
#include <QTimer>
#include <QWindow>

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

// The format named by the file's first bytes, for the formats Qt reads
// itself or through a single plugin; empty for any other. Asked to find the
// format alone, Qt first loads every image plugin (and the libraries behind
// them) to let each look at the file.
QByteArray formatBySignature(QIODevice& file)
{
    const QByteArray head = file.peek(4);
    if (head.startsWith("\x89PNG")) return "png";
    if (head.startsWith("BM")) return "bmp";
    if (head.startsWith("\xFF\xD8\xFF")) return "jpeg";
    if (head.startsWith("GIF8")) return "gif";
    if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6')
        return head[1] == '1' || head[1] == '4' ? "pbm" : head[1] == '2' || head[1] == '5' ? "pgm" : "ppm";
    return {};
}

QImage readPicture(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    if (const QByteArray format = formatBySignature(file); !format.isEmpty()) {
        QImageReader reader(&file, format);
        reader.setAutoDetectImageFormat(false);
        if (QImage image = reader.read(); !image.isNull()) return image;
        file.seek(0);
    }
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

// Both windows show the same picture: the one decoded for the login dialog
// serves the main window as long as the file has not changed, so that the
// main window does not wait for a second decoding.
QString pictureCacheKey(const QFileInfo& file)
{
    return "dbmender-picture:" + file.absoluteFilePath() + ':' + QString::number(file.size()) + ':' +
           QString::number(file.lastModified().toMSecsSinceEpoch());
}

}  // namespace

PictureDialog::PictureDialog(const QString& caption, QSize windowSize, QWidget* parent)
    : QDialog(parent), windowSize_(windowSize)
{
    substituteDesignFonts();
    QFont font("MS Sans Serif");
    font.setPointSizeF(8.25);
    setFont(font);
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(windowSize);
    setSizeGripEnabled(false);
}

bool PictureDialog::loadPicture(const QString& path)
{
    const QFileInfo file(path);
    const QString key = pictureCacheKey(file);
    if (!file.isFile() || !QPixmapCache::find(key, &picture_)) {
        const QImage image = readPicture(path);
        picture_ = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
        if (!picture_.isNull()) QPixmapCache::insert(key, picture_);
    }
    update();
    return !picture_.isNull();
}

void PictureDialog::paintEvent(QPaintEvent* event)
{
    // The first paint comes once a window manager has framed the window;
    // the size changes after the paint, not within it.
    if (!fitsInsideFrame()) QTimer::singleShot(0, this, [this] { fitInsideFrame(); });
    if (!picture_.isNull()) {
        QPainter painter(this);
        painter.drawPixmap(0, 0, picture_);
    }
    QDialog::paintEvent(event);
}

bool PictureDialog::fitsInsideFrame() const
{
    const QWindow* const window = windowHandle();
    return !window || windowSize_.shrunkBy(window->frameMargins()) == size();
}

void PictureDialog::fitInsideFrame()
{
    if (fitsInsideFrame()) return;
    const QSize inner = windowSize_.shrunkBy(windowHandle()->frameMargins());
    if (!inner.isValid()) return;
    setFixedSize(inner);
    if (centred_) centre();
}

void PictureDialog::centre()
{
    // A window's position is that of its frame: the whole window is centred.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(windowSize_.width() / 2, windowSize_.height() / 2));
    }
}

void PictureDialog::showEvent(QShowEvent* event)
{
    fitInsideFrame();
    if (!centred_) {
        centred_ = true;
        centre();
    }
    QDialog::showEvent(event);
}

bool PictureDialog::event(QEvent* event)
{
    // A window manager that frames the window moves or activates it.
    if (event->type() == QEvent::Move || event->type() == QEvent::WindowActivate) fitInsideFrame();
    return QDialog::event(event);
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
