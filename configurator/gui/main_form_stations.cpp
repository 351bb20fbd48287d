// TMainForm: choosing a folder and a station, and creating, saving and
// deleting station files. Each touches the browser's list, the editor's
// fields and the window's buttons and title together.
#include <QAction>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

#include <system_error>

#include "configurator/core/checks.h"
#include "configurator/core/texts.h"
#include "configurator/core/project_folder.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/main_form.h"
#include "configurator/gui/station_io.h"
#include "configurator/gui/status_text.h"

namespace vanrix::qox {

void TMainForm::DirTreeChange(const QString& folder) {
    // A cancelled save leaves the station shown, and its edits, in place;
    // the tree then shows another folder than the list, until the next choice.
    SaveClick(false);
    if (saveCancelled_) return;
    StatusPanel0->setText(folder);
    // The station shown belongs to the previous folder.
    browser_->ForgetCurrent();
    editor_->SetPanelsVisible(false);
    Save->setEnabled(false);
    Print->setEnabled(false);
    online_->SetStationShown(false);
    StationTitle->clear();
    browser_->OpenFolder(folder);
}

void TMainForm::ListViewSelectItem(QTreeWidgetItem* item) {
    // The list's key or click that chose a station may select it once more
    // after the question was answered: the same choice, refused already.
    if (selectionRefused_) return;
    SaveClick(false);
    if (saveCancelled_) {
        // The edits stay; so does the station they belong to, again once
        // the list's event is done.
        if (browser_->CurrentItem() != nullptr) browser_->SelectQuietly(browser_->CurrentItem());
        selectionRefused_ = true;
        QTimer::singleShot(0, this, [this] {
            selectionRefused_ = false;
            if (browser_->CurrentItem() != nullptr) browser_->SelectQuietly(browser_->CurrentItem());
        });
        return;
    }
    if (item == nullptr) return;
    editor_->SetPanelsVisible(true);
    online_->SetStationShown(true);
    Save->setEnabled(true);
    Print->setEnabled(true);
    StationTitle->setStyleSheet(QStringLiteral("color: blue;"));
    browser_->SetCurrent(item);
    StationTitle->setText(Lang(445) + QStringLiteral(" - ") + browser_->CurrentName());
    saveFailureShown_ = false;
    editor_->ClearGrids();
    editor_->LoadStation(item);
    editor_->MarkSaved();
    editor_->RememberDisk();
    editor_->ConnectionsPageControlChange();
    UpdateConnectionCounter();
    ShowCountCorrections();
}

void TMainForm::ShowCountCorrections() {
    const std::vector<CountCorrection>& corrections = editor_->CountCorrections();
    if (corrections.empty()) return;
    QString text = Lang(text::kCountsCorrected);
    for (const CountCorrection& correction : corrections) {
        text += QLatin1Char('\n') + Qs(FormatText(GetLangText(text::kCountCorrected),
                                                  {correction.key, correction.text, std::to_string(correction.used)}));
    }
    prompts_.message(MessageKind::Warning, WarningCaption(), text);
}

TMainForm::DiskAnswer TMainForm::AskAboutChangedFile(const std::filesystem::path& path) {
    const int answer = prompts_.choose(
        Lang(448), Qs(FormatText(GetLangText(text::kChangedOnDisk), {path.string()})),
        {Lang(448), Lang(text::kReload), Lang(text::kCancel)}, 2);
    if (answer == 0) return DiskAnswer::Overwrite;
    if (answer == 1) {
        ReloadStation();
        return DiskAnswer::Reloaded;
    }
    return DiskAnswer::Cancel;
}

void TMainForm::ReloadStation() {
    QTreeWidgetItem* item = browser_->CurrentItem();
    editor_->ClearGrids();
    editor_->LoadStation(item);
    editor_->MarkSaved();
    editor_->RememberDisk();
    editor_->ConnectionsPageControlChange();
    UpdateConnectionCounter();
}

bool TMainForm::SaveClick(bool withSender) {
    saveCancelled_ = false;
    const std::filesystem::path previous = browser_->CurrentPath();
    // Only a change is saved: a station merely looked at is never written,
    // so a damaged file stays as it is and another program's file is not
    // overwritten behind its back.
    if (!withSender && (previous.empty() || !editor_->IsModified())) return true;
    // No line shown leaves the file unless the user says so; "No" saves
    // nothing and keeps the station shown.
    if (!AgreeToLeftOutRows()) {
        saveCancelled_ = true;
        return false;
    }
    if (withSender) {
        const QString chosen = prompts_.saveFile({Lang(503), browser_->CurrentFolder(),
                                                  QStringLiteral("prj"), Lang(text::kProjectFileFilter),
                                                  PathText(previous)});
        if (chosen.isEmpty()) return true;
        browser_->SetCurrentFile(ToPath(chosen), Qs(StationCaption(ToPath(chosen))));
    }
    const std::filesystem::path path = browser_->CurrentPath();
    if (SamePath(path, previous) && editor_->DiskChanged()) {
        switch (AskAboutChangedFile(path)) {
            case DiskAnswer::Overwrite: break;
            case DiskAnswer::Reloaded: return true;
            case DiskAnswer::Cancel: saveCancelled_ = true; return false;
        }
    }
    const std::filesystem::path folder = path.parent_path();
    if (!HasMarkerFile(folder)) WriteMarkerFile(folder);

    const StationView view = editor_->CollectView();
    if (withSender) ShowLocalIdWarnings(prompts_, view);
    const WriteResult result = SaveStationView(path, view);
    if (!result.ok()) {
        if (withSender) {
            ShowWriteFailure(prompts_, path, result);
        } else {
            ImplicitSaveFailed(path, result);
        }
        return false;
    }
    saveFailureShown_ = false;
    editor_->MarkSaved();
    editor_->RememberDisk();
    if (withSender) {
        ShowSaveWarnings(result);
        if (SamePath(previous.parent_path(), folder)) browser_->ScanStationFolder(folder);
        browser_->SetCurrentItem(browser_->FindItem(path));
    }
    return true;
}

bool TMainForm::AgreeToLeftOutRows() {
    if (editor_->LeaveOutAgreed()) return true;
    const std::vector<LeftOutRow> rows = editor_->LeftOutRows();
    if (rows.empty()) return true;
    return prompts_.ask(Lang(503), Qs(LeftOutQuestion(editor_->CollectView(), rows, false)));
}

void TMainForm::SaveOnFocus() {
    // A question here would take the focus and, answered, give it back and
    // be asked again: a save that needs one waits for the next save with a
    // cause (another station, a transfer, the end).
    if (CurrentPath().empty() || !editor_->IsModified()) return;
    if (!editor_->LeftOutRows().empty() || editor_->DiskChanged()) return;
    SaveClick(false);
}

bool TMainForm::ImplicitSaveFailed(const std::filesystem::path& path, const WriteResult& result) {
    // Shown once: the message box takes the focus, and the focus change
    // would save and fail again.
    if (saveFailureShown_) return false;
    saveFailureShown_ = true;
    online_->StopStatusPoll();
    ShowWriteFailure(prompts_, path, result);
    return true;
}

void TMainForm::ShowSaveWarnings(const WriteResult& result) {
    if (result.long_values.empty()) return;
    const auto file = StationFile::Load(CurrentPath());
    if (!file) return;
    const std::string text = LongLinesText(LongLinesOf(*file, result.long_values));
    if (!text.empty()) prompts_.message(MessageKind::Warning, WarningCaption(), Qs(text));
}

void TMainForm::RimtollNeuClick() {
    NewStation(StationType::Rimtoll);
}

void TMainForm::KalvosNeuClick() {
    NewStation(StationType::K2);
}

void TMainForm::NewStation(StationType type) {
    SaveClick(false);
    if (saveCancelled_) return;
    const QString chosen = prompts_.saveFile(browser_->NewStationRequest());
    if (chosen.isEmpty()) return;
    const std::filesystem::path path = ToPath(chosen);
    std::error_code error;
    // "Yes" deletes nothing: the new file replaces the old one in one rename.
    if (std::filesystem::exists(path, error) && !prompts_.ask(Lang(448), Lang(447))) return;
    const std::filesystem::path folder = path.parent_path();
    if (type == StationType::K2 || !HasMarkerFile(folder)) WriteMarkerFile(folder);
    if (!CreateStationFile(path, type)) {
        ShowWriteFailure(prompts_, path, WriteResult{.error = WriteError::StoreFailed});
        return;
    }
    editor_->SetCurrentType(type);
    const QString caption = Qs(StationCaption(path));
    QTreeWidgetItem* item = browser_->FindOrAddItem(path, caption, type);
    browser_->ShowType(item, type);
    browser_->SetCurrentFile(path, caption);
    browser_->SetCurrentItem(item);
    saveFailureShown_ = false;
    // The new file holds only its type: the fields shown go into it at the next save.
    editor_->MarkUnsaved();
    editor_->RememberDisk();
    // The new item gets the focus, not the selection: the fields keep what
    // they show, so the next save writes them into the new file.
    browser_->FocusWithoutSelection(item);
}

void TMainForm::ClrStationClick() {
    QTreeWidgetItem* item = browser_->ChosenItem();
    if (item == nullptr) return;
    if (!prompts_.ask(Lang(451), Lang(452))) return;
    editor_->ClearGrids();
    if (item != browser_->CurrentItem()) browser_->SelectQuietly(item);
    DeleteStation();
}

void TMainForm::DeleteStation() {
    QTreeWidgetItem* item = browser_->ChosenItem();
    if (item == nullptr) return;
    const std::filesystem::path path = ProjectBrowser::ItemPath(item);
    std::error_code error;
    if (std::filesystem::exists(path, error) && !std::filesystem::remove(path, error)) {
        prompts_.message(MessageKind::Error, Lang(451), Qs(error.message()));
        return;
    }
    if (SamePath(path, browser_->CurrentPath())) browser_->ForgetCurrent();
    QTreeWidgetItem* next = browser_->RemoveItem(item);
    if (next == nullptr) {
        // The last station is gone.
        StationTitle->clear();
        StationTitle->setStyleSheet(QString());
        editor_->ResetGrids();
        editor_->SetPanelsVisible(false);
        online_->SetStationShown(false);
        Save->setEnabled(false);
        Print->setEnabled(false);
        return;
    }
    browser_->SelectQuietly(next);
    browser_->FocusList();
    ListViewSelectItem(next);
}

}  // namespace vanrix::qox
