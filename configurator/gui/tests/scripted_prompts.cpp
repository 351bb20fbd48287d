#include "configurator/gui/tests/scripted_prompts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>

namespace vanrix::qox::testing {
namespace {

// Names a kind for failure messages; "?" covers a value outside the enum.
const char* KindName(PromptCall::Kind kind) {
    switch (kind) {
        case PromptCall::Kind::Message: return "message";
        case PromptCall::Kind::Ask: return "ask";
        case PromptCall::Kind::Choose: return "choose";
        case PromptCall::Kind::SaveFile: return "saveFile";
        case PromptCall::Kind::OpenFile: return "openFile";
        case PromptCall::Kind::Exec: return "exec";
    }
    return "?";
}

}  // namespace

ScriptedPrompts& ScriptedPrompts::Message() {
    steps_.push_back({PromptCall::Kind::Message, false, 0, {}, {}});
    return *this;
}

ScriptedPrompts& ScriptedPrompts::Ask(bool yes) {
    steps_.push_back({PromptCall::Kind::Ask, yes, 0, {}, {}});
    return *this;
}

ScriptedPrompts& ScriptedPrompts::Choose(int button) {
    steps_.push_back({PromptCall::Kind::Choose, false, button, {}, {}});
    return *this;
}

ScriptedPrompts& ScriptedPrompts::SaveFile(const QString& answer) {
    steps_.push_back({PromptCall::Kind::SaveFile, false, 0, answer, {}});
    return *this;
}

ScriptedPrompts& ScriptedPrompts::OpenFile(const QString& answer) {
    steps_.push_back({PromptCall::Kind::OpenFile, false, 0, answer, {}});
    return *this;
}

ScriptedPrompts& ScriptedPrompts::Exec(DialogScript script) {
    steps_.push_back({PromptCall::Kind::Exec, false, 0, {}, std::move(script)});
    return *this;
}

// A mismatched step is not consumed. For example, if the script expects Ask and a message arrives,
// the failure is reported and Ask still answers the next ask call.
std::optional<ScriptedPrompts::Step> ScriptedPrompts::Next(PromptCall::Kind kind, const QString& what) {
    if (steps_.empty() || steps_.front().kind != kind) {
        ADD_FAILURE() << "unexpected " << KindName(kind) << ": " << what.toStdString()
                      << (steps_.empty() ? std::string(" (script finished)")
                                         : std::string(" (script expects ") + KindName(steps_.front().kind) + ")");
        return std::nullopt;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    return step;
}

void ScriptedPrompts::message(MessageKind kind, const QString& caption, const QString& text) {
    calls_.push_back({PromptCall::Kind::Message, kind, caption, text, {}});
    // The step carries no answer, so only the match matters; the call is recorded even when the
    // match fails.
    Next(PromptCall::Kind::Message, caption + QStringLiteral(": ") + text);
}

bool ScriptedPrompts::ask(const QString& caption, const QString& text) {
    calls_.push_back({PromptCall::Kind::Ask, MessageKind::Information, caption, text, {}});
    const auto step = Next(PromptCall::Kind::Ask, caption + QStringLiteral(": ") + text);
    // Without a matching step the answer is no.
    return step && step->yes;
}

int ScriptedPrompts::choose(const QString& caption, const QString& text, const QStringList& buttons, int cancelIndex) {
    calls_.push_back({PromptCall::Kind::Choose, MessageKind::Information, caption, text, {}});
    const auto step = Next(PromptCall::Kind::Choose, caption + QStringLiteral(": ") + text + QStringLiteral(" [") +
                                                         buttons.join(QStringLiteral("|")) + QLatin1Char(']'));
    // Without a matching step the answer is the same as pressing cancel.
    return step ? step->button : cancelIndex;
}

QString ScriptedPrompts::saveFile(const FileRequest& request) {
    calls_.push_back({PromptCall::Kind::SaveFile, MessageKind::Information, request.title, {}, request});
    const auto step = Next(PromptCall::Kind::SaveFile, request.title);
    return step ? step->answer : QString();
}

QString ScriptedPrompts::openFile(const FileRequest& request) {
    calls_.push_back({PromptCall::Kind::OpenFile, MessageKind::Information, request.title, {}, request});
    const auto step = Next(PromptCall::Kind::OpenFile, request.title);
    return step ? step->answer : QString();
}

// Shows the dialog without a modal loop. The result is preset to Rejected, so no script, or a
// script that only inspects the dialog, yields Rejected, while a script that accepts it yields
// Accepted. processEvents lets the dialog appear before the script touches it.
int ScriptedPrompts::exec(QDialog& dialog) {
    calls_.push_back({PromptCall::Kind::Exec, MessageKind::Information, dialog.objectName(), {}, {}});
    const auto step = Next(PromptCall::Kind::Exec, dialog.objectName());
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    QApplication::processEvents();
    if (step && step->script) step->script(dialog);
    if (dialog.isVisible()) dialog.reject();
    return dialog.result();
}

// Only message calls count; asks, choices and file requests are left out.
std::vector<QString> ScriptedPrompts::Messages() const {
    std::vector<QString> texts;
    for (const PromptCall& call : calls_) {
        if (call.kind == PromptCall::Kind::Message) texts.push_back(call.text);
    }
    return texts;
}

void ScriptedPrompts::VerifyDone() {
    for (const Step& step : steps_) ADD_FAILURE() << "expected " << KindName(step.kind) << " was not called";
    // Cleared so each unused expectation is reported only once.
    steps_.clear();
}

}  // namespace vanrix::qox::testing
