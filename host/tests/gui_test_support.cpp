/*
 * MessageBoxCatcher polls every 5 ms for the active modal widget and, when it is a QMessageBox,
 * records it and closes it with Ok. CanBeShownWhole finds the first paragraph with a given start
 * and scrolls it into view.
 */
#include "host/tests/gui_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>

namespace vanrix::testing {

MessageBoxCatcher::MessageBoxCatcher() {
    poll_.setInterval(5);
    // The timer also fires inside the box's own modal event loop, which is what lets the code that
    // opened it return.
    QObject::connect(&poll_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        shown_.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
        box->done(QMessageBox::Ok);
    });
    poll_.start();
}

bool CanBeShownWhole(QPlainTextEdit& area, const QString& start) {
    for (QTextBlock block = area.document()->begin(); block.isValid(); block = block.next()) {
        if (!block.text().startsWith(start)) continue;
        // The start into view, then the end: from above or below, the
        // least scrolling that shows both.
        const QTextCursor begin(block);
        QTextCursor end(block);
        end.movePosition(QTextCursor::EndOfBlock);
        // Scrolling to the start and then the end: a paragraph taller than the view loses its
        // start again, and the check below fails.
        for (const QTextCursor& cursor : {begin, end}) {
            area.setTextCursor(cursor);
            area.ensureCursorVisible();
        }
        const QRect view = area.viewport()->rect();
        return view.contains(area.cursorRect(begin)) && view.contains(area.cursorRect(end));
    }
    // No paragraph with that start: false, and the view is left as it was.
    return false;
}

}  // namespace vanrix::testing
