#pragma once
// The test form of UserPrompts: answers from a per-test script, records
// every call, shows dialogs without a modal loop so the script can fill
// them and click their buttons, and fails on any call the script did not
// expect.
#include <QString>
#include <deque>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "configurator/gui/user_prompts.h"

namespace vanrix::qox::testing {

struct PromptCall {
    enum class Kind { Message, Ask, Choose, SaveFile, OpenFile, Exec };
    Kind kind;
    MessageKind messageKind = MessageKind::Information;
    QString caption;  // message, ask; the dialog's object name for exec
    QString text;
    FileRequest request;
};

class ScriptedPrompts : public UserPrompts {
public:
    using DialogScript = std::function<void(QDialog&)>;

    // Each expectation answers the next call of its kind, in order.
    ScriptedPrompts& Message();
    ScriptedPrompts& Ask(bool yes);
    // Answers a choice with the index of a button.
    ScriptedPrompts& Choose(int button);
    ScriptedPrompts& SaveFile(const QString& answer);
    ScriptedPrompts& OpenFile(const QString& answer);
    // The script fills the dialog and clicks one of its buttons; a dialog
    // still open afterwards is rejected.
    ScriptedPrompts& Exec(DialogScript script = {});

    void message(MessageKind kind, const QString& caption, const QString& text) override;
    bool ask(const QString& caption, const QString& text) override;
    int choose(const QString& caption, const QString& text, const QStringList& buttons, int cancelIndex) override;
    QString saveFile(const FileRequest& request) override;
    QString openFile(const FileRequest& request) override;
    int exec(QDialog& dialog) override;

    const std::vector<PromptCall>& Calls() const { return calls_; }
    // The texts of the messages shown, in order.
    std::vector<QString> Messages() const;
    void ClearCalls() { calls_.clear(); }
    // Fails for expectations never used.
    void VerifyDone();

private:
    struct Step {
        PromptCall::Kind kind;
        bool yes = false;
        int button = 0;
        QString answer;
        DialogScript script;
    };
    std::optional<Step> Next(PromptCall::Kind kind, const QString& what);

    std::deque<Step> steps_;
    std::vector<PromptCall> calls_;
};

}  // namespace vanrix::qox::testing
