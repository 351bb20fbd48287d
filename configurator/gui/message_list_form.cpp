/*
 * Shows a message or a Yes/No question whose text may be a long list. The text is split into a
 * heading line, a read-only scrolling list and, for a question, a closing question line. The icon
 * is chosen from the message kind, and any question gets the question icon. The buttons are OK or
 * Yes/No: OK and Yes accept the dialog, No rejects it, and Enter defaults to No or OK. Once the
 * widgets are laid out, `FitScreen` sizes the window to the text, bounded by the screen's
 * available area. `IsLongList` lets callers decide whether a text needs this dialog at all.
 */
#include "configurator/gui/message_list_form.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "configurator/gui/form_parts.h"
#include "configurator/gui/lang.h"

namespace vanrix::qox {
namespace {

// About what a message box shows before it grows past a small screen.
constexpr qsizetype kLongListLines = 15;

// A question always shows the question icon, whatever its kind. A kind other than warning or error
// shows the information icon.
QStyle::StandardPixmap IconOf(MessageKind kind, bool question) {
    if (question) return QStyle::SP_MessageBoxQuestion;
    if (kind == MessageKind::Warning) return QStyle::SP_MessageBoxWarning;
    if (kind == MessageKind::Error) return QStyle::SP_MessageBoxCritical;
    return QStyle::SP_MessageBoxInformation;
}

}  // namespace

// The line count is the number of newlines plus one. For example, 15 newlines make 16 lines and
// count as long, while 14 newlines make 15 lines and do not.
bool IsLongList(const QString& text) {
    return text.count(QLatin1Char('\n')) + 1 > kLongListLines;
}

TMessageListForm::TMessageListForm(MessageKind kind, const QString& caption, const QString& text, Buttons buttons,
                                   QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TMessageListForm"));
    setWindowTitle(caption);
    const bool question = buttons == Buttons::YesNo;
    QString body = text;
    QString asked;
    // Only a question splits off its last paragraph. For "Head\nA\nB\n\nSave anyway?", the
    // question is "Save anyway?" and the body is "Head\nA\nB". Without a blank line nothing is
    // split off, and the question label stays hidden.
    if (question) {
        const qsizetype paragraph = body.lastIndexOf(QStringLiteral("\n\n"));
        if (paragraph >= 0) {
            asked = body.mid(paragraph + 2);
            body.truncate(paragraph);
        }
    }
    // The first body line is the heading and the rest is the list. In the example above that gives
    // the heading "Head" and the list "A\nB". A one-line body has an empty list.
    const qsizetype firstEnd = body.indexOf(QLatin1Char('\n'));
    const QString heading = firstEnd < 0 ? body : body.left(firstEnd);
    const QString list = firstEnd < 0 ? QString() : body.mid(firstEnd + 1);

    auto* icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(IconOf(kind, question), nullptr, this).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);
    Heading = Named(new QLabel(heading, this), "Heading");
    Heading->setWordWrap(true);
    List = Named(new QPlainTextEdit(list, this), "MessageList");
    List->setReadOnly(true);
    List->setLineWrapMode(QPlainTextEdit::NoWrap);
    List->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Question = Named(new QLabel(asked, this), "Question");
    Question->setWordWrap(true);
    Question->setVisible(!asked.isEmpty());

    QList<QPushButton*> row;
    if (question) {
        const QStringList names = WithMnemonics({Lang(text::kYes), Lang(text::kNo)});
        Yes = Named(new QPushButton(names[0], this), "Yes");
        No = Named(new QPushButton(names[1], this), "No");
        connect(Yes, &QPushButton::clicked, this, &QDialog::accept);
        connect(No, &QPushButton::clicked, this, &QDialog::reject);
        row = {Yes, No};
    } else {
        OK = Named(new QPushButton(QStringLiteral("OK"), this), "OK");
        connect(OK, &QPushButton::clicked, this, &QDialog::accept);
        row = {OK};
    }
    // Only the chosen button is auto-default and default. Enter therefore presses No on a question
    // and OK otherwise.
    QPushButton* chosen = question ? No : OK;
    for (QPushButton* button : row) button->setAutoDefault(button == chosen);
    chosen->setDefault(true);
    HoldFocusOnArrows({row.begin(), row.end()});

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->addWidget(Heading);
    texts->addWidget(List, 1);
    texts->addWidget(Question);
    top->addLayout(texts, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    for (QPushButton* button : row) buttonRow->addWidget(button);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttonRow);
    chosen->setFocus();
    // Runs after the layout is built, because the sizing reads `sizeHint()`.
    FitScreen();
}

// As large as the list wants, at most 80 % of the screen: the list scrolls.
void TMessageListForm::FitScreen() {
    // Uses the parent's screen, else the primary screen, else an 800 by 600 area when no screen is
    // known.
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const QFontMetrics metrics(List->font());
    // Wide enough for the heading on one line where the screen allows.
    int widest = QFontMetrics(Heading->font()).horizontalAdvance(Heading->text());
    const QStringList lines = List->toPlainText().split(QLatin1Char('\n'));
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    // `around` is the room the dialog needs besides the list: the icon, the labels, the buttons
    // and the margins.
    const QSize around = sizeHint() - List->sizeHint();
    // For example, a widest line of 300 px plus 60 px around plus 40 gives 400, which is raised to
    // the minimum of 480. A very wide line is cut to 80 % of the screen width.
    const int width = std::clamp(widest + around.width() + 40, 480, available.width() * 8 / 10);
    // For example, 30 lines at 16 px plus 100 plus 40 gives 620. On a screen with 1000 px
    // available that is under the 800 limit, so it stays 620. The list scrolls when the text needs
    // more.
    const int height = std::clamp(static_cast<int>(lines.size()) * metrics.lineSpacing() + around.height() + 40, 240,
                                  available.height() * 8 / 10);
    // Manual resizing is still capped at 90 % of the available area.
    setMaximumSize(available.size() * 9 / 10);
    resize(width, height);
}

}  // namespace vanrix::qox
