// x_screenshot FILE.png [WINDOW]: saves what the X display ($DISPLAY) shows
// as a PNG file: the whole screen, or only the window whose X id is given
// (decimal, as xdotool prints it).
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char* argv[])
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: x_screenshot FILE.png [WINDOW]\n");
        return 2;
    }
    WId window = 0;
    if (argc == 3) {
        char* end = nullptr;
        const unsigned long long id = std::strtoull(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || id == 0) {
            std::fprintf(stderr, "x_screenshot: not a window id: %s\n", argv[2]);
            return 2;
        }
        window = static_cast<WId>(id);
    }
    // A real X display is the point of this tool, whatever the environment asks for.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap picture = screen ? screen->grabWindow(window) : QPixmap();
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "x_screenshot: could not save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
