// Writes the menu icons of the panel and the viewer as PNG files in the
// hicolor theme layout (OUTDIR/<size>x<size>/apps/<name>.png), from the same
// drawing the windows use.
#include <QDir>
#include <QImage>
#include <cstdio>

#include "controls/Icons.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const struct {
        int id;
        const char* name;
    } icons[] = {{Icons::IDI_PROGRAM, "ats-panel"}, {Icons::IDI_VIEWER, "ats-panel-qmplot"}};
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        if (!QDir().mkpath(dir)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(dir));
            return 1;
        }
        for (const auto& icon : icons) {
            const QString file = QStringLiteral("%1/%2.png").arg(dir, QLatin1String(icon.name));
            if (!Icons::RenderIcon(icon.id, size, size).save(file, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
        }
    }
    return 0;
}
