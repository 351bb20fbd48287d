// The program's message boxes and questions as the user meets them (Qt
// forms, not the scripted ones): a long list fits the screen and scrolls,
// a question's default "No" survives stray arrow keys, and every question
// button has a key letter.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <functional>

#include "configurator/core/texts.h"
#include "configurator/gui/message_list_form.h"
#include "configurator/gui/user_prompts.h"
#include "testing/qt/qt_test_support.h"

namespace vanrix::qox::testing {
namespace {

using vanrix::testing::EnsureApplication;

// Runs `script` on the modal window once it is open.
void OnModal(std::function<void(QWidget&)> script, bool& ran) {
    // The zero-delay timer runs only once the event loop turns, which happens inside the modal
    // window's own loop, so OnModal must be called before the prompt that opens the window. ASSERT
    // failures return only from this lambda, leaving `ran` false.
    QTimer::singleShot(0, [script = std::move(script), &ran] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        // Keys go where a user's would: to the active window's focus.
        modal->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(modal));
        // `ran` is set before the script, so the test can tell that a window opened and became
        // active even if the script fails partway.
        ran = true;
        script(*modal);
        // A key letter clicks its button with a short animation.
        (void)QTest::qWaitFor([modal] { return !modal->isVisible(); }, 2000);
        // Closing a window the script left open lets the blocking prompt call return.
        if (modal->isVisible()) modal->close();
    });
}

// A heading line followed by `count` numbered lines, so Lines(3000) holds 3001 lines in all.
QString Lines(int count) {
    QString text = QStringLiteral("Local IDs, die nicht funktionieren k\u00F6nnen:");
    for (int i = 1; i <= count; ++i) {
        text += QStringLiteral("\nTCP/IP %1: Local ID 5 (Ids 5 und 6) \u00FCberschneidet sich mit TCP/IP 1").arg(i);
    }
    return text;
}

// The whole window and the button that ends it lie on the screen.
void ExpectOnScreen(const QWidget& window, const QWidget& button) {
    // The available geometry is the part of the primary screen the window may use.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // frameGeometry includes the window frame, so the title bar must fit on the screen too.
    EXPECT_TRUE(screen.contains(window.frameGeometry())) << window.frameGeometry().height();
    EXPECT_TRUE(screen.contains(QRect(button.mapToGlobal(QPoint()), button.size())));
}

class Prompts : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        // Each test starts in German, and TearDown restores it because a case below switches to
        // English.
        SetLanguageOffset(kLanguageGerman);
    }
    void TearDown() override { SetLanguageOffset(kLanguageGerman); }
    // The real Qt prompts, whose windows the tests drive with keys and clicks.
    QtUserPrompts prompts_;
};

// The button of a window whose text, key letter aside, is `text`.
QAbstractButton* Button(QWidget& window, const QString& text) {
    // The first button whose text matches once its '&' is removed, so "Ja" finds "&Ja"; nullptr if
    // none does.
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (button->text().remove(QLatin1Char('&')) == text) return button;
    }
    return nullptr;
}

// The part of the window that scrolls through the list, if any does.
const QAbstractScrollArea* ScrollingList(QWidget& window) {
    for (const QAbstractScrollArea* area : window.findChildren<QAbstractScrollArea*>()) {
        // A vertical scroll bar with a maximum above 0 means the content is taller than the
        // visible area.
        if (area->verticalScrollBar()->maximum() > 0) return area;
    }
    return nullptr;
}

// A station of a few thousand lines once gave a box 32,767 pixels tall
// whose OK button only Enter could reach.
TEST_F(Prompts, ALongListFitsTheScreenAndScrolls) {
    // Both 40 and 3000 lines must give a window that fits the screen and scrolls, with its OK
    // button on screen.
    for (const int lines : {40, 3000}) {
        SCOPED_TRACE(lines);
        bool ran = false;
        OnModal([&](QWidget& window) {
            QAbstractButton* ok = Button(window, QStringLiteral("OK"));
            ASSERT_NE(ok, nullptr);
            ExpectOnScreen(window, *ok);
            EXPECT_EQ(window.windowTitle(), "Warning");
            EXPECT_NE(ScrollingList(window), nullptr);
            QTest::mouseClick(ok, Qt::LeftButton);
        }, ran);
        // message blocks until the window is closed, which the script does by clicking OK.
        prompts_.message(MessageKind::Warning, QStringLiteral("Warning"), Lines(lines));
        EXPECT_TRUE(ran);
    }
    // The list dialog holds every line, under its heading.
    const TMessageListForm form(MessageKind::Warning, QStringLiteral("Warning"), Lines(3000),
                                TMessageListForm::Buttons::Ok);
    EXPECT_EQ(form.Heading->text().toStdString(), "Local IDs, die nicht funktionieren k\u00F6nnen:");
    EXPECT_EQ(form.List->document()->blockCount(), 3000);
    // A short text stays a message box.
    bool ran = false;
    OnModal([](QWidget& window) {
        EXPECT_NE(qobject_cast<QMessageBox*>(&window), nullptr);
        // Return ends the box; a window left open would be closed by OnModal after two seconds.
        QTest::keyClick(&window, Qt::Key_Return);
    }, ran);
    prompts_.message(MessageKind::Warning, QStringLiteral("Warning"), Lines(3));
    EXPECT_TRUE(ran);
}

TEST_F(Prompts, ALongQuestionFitsTheScreenAndAnswersNoByDefault) {
    // 2000 list lines followed by a blank line and the question. The question goes to its own
    // label, so the list holds exactly 2000 blocks.
    const QString text = Lines(2000) + QStringLiteral("\n\nOhne diese Zeilen speichern?");
    const struct {
        const char* name;
        std::function<void(QWidget&)> keys;
        bool answer;
    } cases[] = {
        {"Enter", [](QWidget& window) { QTest::keyClick(&window, Qt::Key_Return); }, false},
        {"arrow, then Enter",
         [](QWidget& window) {
             // Left then Right must bring the focus back to "Nein", so Enter after stray arrows
             // still answers No.
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
             EXPECT_EQ(QApplication::focusWidget(), Button(window, QStringLiteral("Nein")));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         },
         false},
        {"Escape", [](QWidget& window) { QTest::keyClick(&window, Qt::Key_Escape); }, false},
        {"Alt+J", [](QWidget& window) { QTest::keyClick(&window, Qt::Key_J, Qt::AltModifier); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ran = false;
        OnModal([&](QWidget& window) {
            QAbstractButton* no = Button(window, QStringLiteral("Nein"));
            ASSERT_NE(no, nullptr);
            ExpectOnScreen(window, *no);
            EXPECT_NE(ScrollingList(window), nullptr);
            EXPECT_EQ(Button(window, QStringLiteral("Ja"))->text(), "&Ja");
            EXPECT_EQ(no->text(), "&Nein");
            // The focus starts on "Nein", which makes a bare Enter answer No.
            EXPECT_EQ(QApplication::focusWidget(), no);
            c.keys(window);
        }, ran);
        EXPECT_EQ(prompts_.ask(QStringLiteral("Speichern"), text), c.answer);
        EXPECT_TRUE(ran);
    }
    const TMessageListForm form(MessageKind::Information, QStringLiteral("Speichern"), text,
                                TMessageListForm::Buttons::YesNo);
    EXPECT_EQ(form.Question->text(), "Ohne diese Zeilen speichern?");
    EXPECT_EQ(form.List->document()->blockCount(), 2000);
}

// Delete on a cell asks to delete the whole line: one arrow key too many
// used to move the focus to "Ja", and Enter deleted the line.
TEST_F(Prompts, AQuestionKeepsNoUnderArrowKeysAndHasKeyLetters) {
    const struct {
        int language;
        const char* name;
        std::function<void(QMessageBox&)> keys;
        bool answer;
    } cases[] = {
        {kLanguageGerman, "arrows, then Enter",
         [](QMessageBox& box) {
             // After five arrow keys the focus must still be on No, so the final Enter answers No.
             for (const Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Left}) {
                 QTest::keyClick(QApplication::focusWidget(), key);
             }
             EXPECT_EQ(QApplication::focusWidget(), box.button(QMessageBox::No));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         },
         false},
        {kLanguageGerman, "Alt+J", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_J, Qt::AltModifier); }, true},
        {kLanguageGerman, "Alt+N", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_N, Qt::AltModifier); }, false},
        {kLanguageEnglish, "Alt+Y", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Y, Qt::AltModifier); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set per case; English shows "&Yes"/"&No", and Alt+Y answers yes.
        SetLanguageOffset(c.language);
        const bool german = c.language == kLanguageGerman;
        bool ran = false;
        OnModal([&](QWidget& window) {
            auto* box = qobject_cast<QMessageBox*>(&window);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->button(QMessageBox::Yes)->text(), german ? "&Ja" : "&Yes");
            EXPECT_EQ(box->button(QMessageBox::No)->text(), german ? "&Nein" : "&No");
            EXPECT_EQ(QApplication::focusWidget(), box->button(QMessageBox::No));
            c.keys(*box);
        }, ran);
        // ask returns true only for Yes; Enter on No, Escape and Alt+N give false.
        EXPECT_EQ(prompts_.ask(QStringLiteral("L\u00F6schen"), QStringLiteral("Verbindung l\u00F6schen ?\nTCP/IP 2")),
                  c.answer);
        EXPECT_TRUE(ran);
    }
}

TEST_F(Prompts, AChoiceHasKeyLettersAndKeepsItsDefaultUnderArrowKeys) {
    // Three buttons, the third being the default (index 2 in the choose call below); choose
    // returns the index of the button pressed.
    const QStringList buttons = {QStringLiteral("\u00DCberschreiben"), QStringLiteral("Neu laden"),
                                 QStringLiteral("Abbrechen")};
    const struct {
        const char* name;
        std::function<void(QMessageBox&)> keys;
        int answer;
    } cases[] = {
        {"arrows, then Enter",
         [](QMessageBox& box) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
             // The left arrow must leave the focus on the default "Abbrechen", so Enter returns 2.
             EXPECT_EQ(QApplication::focusWidget()->property("text").toString(), "&Abbrechen");
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
             // The box hides right away on Return.
             EXPECT_FALSE(box.isVisible());
         },
         2},
        {"Alt+N", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_N, Qt::AltModifier); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ran = false;
        OnModal([&](QWidget& window) {
            auto* box = qobject_cast<QMessageBox*>(&window);
            ASSERT_NE(box, nullptr);
            QStringList shown;
            for (QAbstractButton* button : box->buttons()) shown.append(button->text());
            // Sorted so the check does not depend on the order in which the box lays out its
            // buttons.
            shown.sort();
            EXPECT_EQ(shown, (QStringList{"&Abbrechen", "&Neu laden", "&\u00DCberschreiben"}));
            c.keys(*box);
        }, ran);
        EXPECT_EQ(prompts_.choose(QStringLiteral("\u00DCberschreiben"), QStringLiteral("?"), buttons, 2), c.answer);
        EXPECT_TRUE(ran);
    }
}

}  // namespace
}  // namespace vanrix::qox::testing
