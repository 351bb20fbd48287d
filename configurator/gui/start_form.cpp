/*
 * Builds the start window and decides when it closes. It is a fixed-size tool window that stays on
 * top, with the banner as its title, a 283×170 start picture and a text in the current language.
 * ShowAtStart centres it on the primary screen and starts a single-shot 3000 ms timer that closes
 * it. ShowAgain stops that timer and raises the window, so it stays until a key or a click on the
 * picture closes it.
 */
#include "configurator/gui/start_form.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "configurator/gui/artwork.h"
#include "configurator/gui/lang.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox {

TStartForm::TStartForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      Image(Named(new QLabel(this), "Image")),
      Info(Named(new QLabel(this), "Info")),
      Timer(Named(new QTimer(this), "Timer")) {
    setObjectName(QStringLiteral("TStartForm"));
    setWindowTitle(Qs(std::string(kBanner)));
    setFixedSize(303, 251);
    Image->setPixmap(QPixmap::fromImage(StartPicture(283, 170)));
    Image->installEventFilter(this);
    Info->setAlignment(Qt::AlignCenter);
    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(10, 10, 10, 10);
    window->addWidget(Image, 1, Qt::AlignHCenter);
    window->addWidget(Info);
    Timer->setInterval(3000);
    Timer->setSingleShot(true);
    connect(Timer, &QTimer::timeout, this, &QDialog::close);
}

void TStartForm::ShowAtStart() {
    ApplyLanguage();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Subtracting the window's own centre from the screen centre places the window in the
        // middle; without a primary screen it stays where it is.
        move(screen->availableGeometry().center() - rect().center());
    }
    show();
    Timer->start();
}

void TStartForm::ShowAgain() {
    ApplyLanguage();
    Timer->stop();
    show();
    raise();
}

void TStartForm::ApplyLanguage() {
    Info->setText(Lang(text::kStartInfo));
}

void TStartForm::keyPressEvent(QKeyEvent* event) {
    // F7 is ignored outright: it neither stops the timer nor closes the window.
    if (event->key() == Qt::Key_F7) return;
    Timer->stop();
    close();
}

bool TStartForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Image && event->type() == QEvent::MouseButtonPress) {
        Timer->stop();
        close();
        // The press is consumed after closing, so the picture label does not handle it as well.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace vanrix::qox
