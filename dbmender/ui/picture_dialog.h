// PictureDialog: what both windows of the program share. A fixed-size dialog
// with a fixed border and no minimise or maximise box, centred on the screen
// when it is shown, with a background picture drawn unscaled at its top left
// corner. The picture file may hold any image format Qt reads, whatever its
// name ("db.dat"): the format is taken from the file's content. Neither
// window has a cancel button, so Escape does not close them.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

namespace dbmender {

class PictureDialog : public QDialog {
public:
    // `windowSize` in pixels is the size of the whole window, frame and
    // caption included; the inner area is what the window system's frame
    // leaves of it (all of it where there is no frame). The caption is the
    // window title.
    PictureDialog(const QString& caption, QSize windowSize, QWidget* parent = nullptr);

    // Loads the background picture; false (and no picture) when the file is
    // missing or holds no image Qt can read.
    bool loadPicture(const QString& path);
    bool hasPicture() const { return !picture_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The inner area fitted to the frame the window system reports, and the
    // whole window centred again when that changed the size. A window
    // manager frames the window only once it is on screen.
    void fitInsideFrame();
    bool fitsInsideFrame() const;
    void centre();

    QSize windowSize_;
    QPixmap picture_;
    bool centred_ = false;
};

// A path with every doubled backslash collapsed and turned into this
// system's separator: the registry's folders are stored in the Windows form.
QString localPicturePath(const QString& folder, const QString& relative);

}  // namespace dbmender
