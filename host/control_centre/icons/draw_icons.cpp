// Writes the control centre's icon files into the directory given as the
// only argument: stop.ico, start.ico and run.ico.
#include <QGuiApplication>
#include <QImageWriter>
#include <cstdio>

#include "host/control_centre/artwork.h"

int main(int argc, char** argv) {
    // Status 2 marks a wrong call; status 1 is kept for a write that fails.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    // Qt's image format plugins, ico among them, are found through the application object, so it
    // must exist before any write.
    QGuiApplication application(argc, argv);
    using vanrix::Mirtel::StateLamp;
    const struct {
        const char* file;
        StateLamp lamp;
    } icons[] = {{"stop.ico", StateLamp::Stop}, {"start.ico", StateLamp::Start}, {"run.ico", StateLamp::Run}};
    for (const auto& icon : icons) {
        const QString path = QString::fromLocal8Bit(argv[1]) + '/' + icon.file;
        QImageWriter writer(path, "ico");
        // Each lamp is drawn at 32 pixels. The first write that fails ends the program with status
        // 1, and files written before it stay.
        if (!writer.write(vanrix::Mirtel::DrawStateIcon(icon.lamp, 32))) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
            return 1;
        }
    }
    return 0;
}
