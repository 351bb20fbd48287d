// TMainForm: the online buttons over the maintenance client, and what the
// window does with its replies.
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include <cstring>

#include "configurator/core/checks.h"
#include "configurator/core/project_folder.h"
#include "configurator/gui/grid_delegate.h"
#include "configurator/gui/history_box.h"
#include "configurator/gui/info_form.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/main_form.h"
#include "configurator/gui/station_io.h"
#include "configurator/gui/text_grid.h"

namespace vanrix::qox {
namespace {

// Only these three tables get the status column and are matched against status records.
constexpr ConnectionTable kStatusTables[] = {ConnectionTable::Tcp, ConnectionTable::Serial, ConnectionTable::EMail};

// Yellow marks a connection in progress, green a connection or a state reply, and red an error.
const QColor kYellow(255, 255, 0);
const QColor kGreen(0, 200, 0);
const QColor kRed(255, 0, 0);

// A transaction or prompt in progress: status ticks are skipped meanwhile.
class Busy {
public:
    // Depth is a counter, not a flag, so nested transactions work. The destructor restores it on
    // every return path, and StatusTimerTick does nothing while it is above zero.
    explicit Busy(int& depth) : depth_(depth) { ++depth_; }
    ~Busy() { --depth_; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    // Refers to the form's counter, so a Busy must not outlive the form.
    int& depth_;
};

}  // namespace

// Builds a new module for the new port; the unique_ptr destroys the old one.
void TMainForm::SetOnlinePort(uint16_t port) {
    if (connected_) return;
    options_.port = port;
    OnlineModule_ = std::make_unique<TOnlineModule>(*this, options_.port, options_.timeouts);
}

// The toggle's checked state is the only record that the status display is on.
bool TMainForm::StatusDisplayOn() const {
    return StatusVerbindungen->isChecked();
}

// An invalid colour restores the window background. repaint() draws at once instead of at the next
// event-loop pass, so the text shows before the call that follows.
void TMainForm::SetMessage(const QString& text, const QColor& colour) {
    StationMessage->setText(text);
    QPalette palette = StationMessage->palette();
    palette.setColor(QPalette::Window, colour.isValid() ? colour : this->palette().color(QPalette::Window));
    StationMessage->setPalette(palette);
    StationMessage->repaint();
}

// Returns true after showing the error; every online button returns when it does.
bool TMainForm::RefuseOffline() {
    if (connected_) return false;
    prompts_.message(MessageKind::Error, ErrorCaption(), Lang(text::kNotConnected));
    return true;
}

// Connect is not one of these five actions, so it stays usable.
void TMainForm::SetOnlineButtons(bool enabled) {
    for (QAction* action : {Status, Info, Upload, Download, Clr}) action->setEnabled(enabled);
}

// Pressing only starts connecting; connected_ is set by OnlineConnected. On release, the status
// display ends while connected_ is still true, which re-enables the request actions, and
// SetOnlineButtons(false) then turns them off.
void TMainForm::ConnectClick(bool down) {
    Busy busy(busy_);
    if (down) {
        SetMessage(Lang(213), kYellow);
        OnlineModule_->OnlineConnect(RemoteAdrBox->currentText().toStdString());
        return;
    }
    if (StatusDisplayOn()) EndStatusDisplay();
    OnlineModule_->OnlineDisconnect();
    connected_ = false;
    SetMessage(QString(), QColor());
    SetOnlineButtons(false);
    StatusVerbindungen->setChecked(false);
    StatusVerbindungen->setEnabled(false);
    RemoteAdrBox->setEnabled(true);
}

void TMainForm::OnlineConnected() {
    SetMessage(Lang(210) + RemoteAdrBox->currentText().trimmed(), kGreen);
    connected_ = true;
    Connect->setChecked(true);
    RemoteAdrBox->setEnabled(false);
    SetOnlineButtons(true);
    // The status toggle is enabled only while the connection tables are visible, that is, while a
    // station is shown.
    StatusVerbindungen->setEnabled(ConnectionsPageControl->isVisibleTo(this));
}

void TMainForm::OnlineError(int code) {
    // The timer stops before any message, or a modal box would keep polling.
    StatusTimer->stop();
    SetMessage(Qs(ErrorText(code)), kRed);
    Connect->setChecked(false);
    Connect->setEnabled(true);
    // connected_ is cleared before EndStatusDisplay, so that call leaves the request actions
    // disabled. Connect is re-enabled because a running status display had disabled it.
    connected_ = false;
    RemoteAdrBox->setEnabled(true);
    SetOnlineButtons(false);
    if (StatusDisplayOn()) EndStatusDisplay();
    StatusVerbindungen->setChecked(false);
    StatusVerbindungen->setEnabled(false);
    OnlineModule_->OnlineDisconnect();
}

void TMainForm::StatusClick() {
    if (RefuseOffline()) return;
    Busy busy(busy_);
    OnlineModule_->RequestState();
}

void TMainForm::ShowStationState(int state) {
    // The state display ignores the result field.
    SetMessage(Qs(StateText(state)), kGreen);
}

void TMainForm::InfoClick() {
    if (RefuseOffline()) return;
    Busy busy(busy_);
    InfoForm->ClearValues();
    // The old values are cleared first. Busy covers the whole modal dialog, so status ticks pause
    // while it is open.
    prompts_.exec(*InfoForm);
}

// The local identification is always shown; the remote one is requested only when connected.
void TMainForm::InfoFormShow() {
    InfoForm->ShowLocal(LocalIdentification());
    if (connected_) OnlineModule_->RequestIdent();
}

void TMainForm::ShowIdent(const IdentInfo& ident) {
    InfoForm->ShowIdent(ident);
}

void TMainForm::UploadClick() {
    if (RefuseOffline()) return;
    Busy busy(busy_);
    const QString chosen = prompts_.saveFile(NewStationRequest());
    if (chosen.isEmpty()) return;
    const std::filesystem::path path = ToPath(chosen);
    std::error_code error;
    // "Yes" deletes nothing: the upload replaces the file in one rename.
    if (std::filesystem::exists(path, error) && !prompts_.ask(Lang(448), Lang(447))) return;
    // The shown station is saved before the upload, so its edits are not lost.
    SaveClick(false);
    if (!HasMarkerFile(path.parent_path())) WriteMarkerFile(path.parent_path());
    // The target is set only for the duration of RequestUpload, so UploadReceived acts only on a
    // reply handled within that call and ignores any other.
    uploadTarget_ = path;
    OnlineModule_->RequestUpload();
    uploadTarget_.clear();
}

void TMainForm::UploadReceived(std::span<const uint8_t> data, int result) {
    if (uploadTarget_.empty()) return;
    const std::filesystem::path path = uploadTarget_;
    if (result != 0) {
        prompts_.message(MessageKind::Error, QStringLiteral("Upload Error"), Qs(ErrorText(result)));
        return;
    }
    const UploadStore stored = StoreUploadedStation(path, data);
    if (stored.status == UploadStore::Status::NotStation) {
        prompts_.message(MessageKind::Error, QStringLiteral("Upload Error"), Lang(text::kFileMissing));
        return;
    }
    if (stored.status == UploadStore::Status::WriteFailed) {
        prompts_.message(MessageKind::Error, ErrorCaption(),
                         Lang(text::kWriteFailed) + QStringLiteral(" IOResult= ") +
                             QString::number(stored.error_number));
        return;
    }
    // The byte count is the size of the data received.
    prompts_.message(MessageKind::Information, QStringLiteral("Remote"),
                     QStringLiteral("Uploading ") + QString::number(data.size()) + QStringLiteral(" Bytes"));
    // The shown station must not be saved over the file just received.
    if (path.lexically_normal() == currentPath_.lexically_normal()) {
        currentPath_.clear();
        currentItem_ = nullptr;
    }
    QTreeWidgetItem* item = FindItem(path);
    if (item == nullptr) item = AddItem(Qs(StationCaption(path)), path, stored.type);
    ListView->clearSelection();
    ListView->setCurrentItem(item);
    item->setSelected(true);
}

void TMainForm::DownloadClick() {
    if (RefuseOffline()) return;
    Busy busy(busy_);
    if (!prompts_.ask(Lang(448), QStringLiteral("Remote \u00FCberschreiben ?"))) return;
    // A download without the edits would be worse than none.
    if (!SaveClick(false)) return;
    // SaveClick returns true when no station is shown, so the missing path is checked separately.
    if (currentPath_.empty()) {
        prompts_.message(MessageKind::Error, ErrorCaption(), Lang(text::kFileMissing));
        return;
    }
    const StationView view = CollectView();
    ShowLocalIdWarnings(view);
    if (const auto file = StationFile::Load(currentPath_)) {
        const std::string text = LongLinesText(FindLongLines(*file));
        if (!text.empty()) prompts_.message(MessageKind::Warning, WarningCaption(), Qs(text));
    }
    // The bytes sent are the file as read from disk after the save, not the fields on screen.
    const DownloadFile file = ReadDownloadFile(currentPath_);
    if (file.status == DownloadFile::Status::Missing) {
        prompts_.message(MessageKind::Error, ErrorCaption(), Lang(text::kFileMissing));
        return;
    }
    if (file.status == DownloadFile::Status::TooLarge) {
        prompts_.message(MessageKind::Error, ErrorCaption(), Qs(TooLargeText(file.size, kMaxTransferData)));
        return;
    }
    OnlineModule_->RequestDownload(file.bytes);
}

void TMainForm::DownloadDone(int result) {
    if (result == 0) {
        prompts_.message(MessageKind::Information, QStringLiteral("Remote"), QStringLiteral("Downloaded"));
    } else {
        prompts_.message(MessageKind::Error, ErrorCaption(), Qs(ErrorText(result)));
    }
}

void TMainForm::ClrClick() {
    if (RefuseOffline()) return;
    Busy busy(busy_);
    if (!prompts_.ask(Lang(451), Lang(212))) return;
    OnlineModule_->RequestClear();
}

void TMainForm::ClearDone(int result) {
    if (result == 0) {
        prompts_.message(MessageKind::Information, Lang(451), Lang(211));
    } else {
        prompts_.message(MessageKind::Error, ErrorCaption(), Qs(ErrorText(result)));
    }
}

// Row 0 of column 0 gets the column title or is blanked, and the column is 70 or 20 pixels wide.
// Each table's delegate, indexed by the table value, is told the mode, and the viewport redraws.
void TMainForm::SetGridStatusColumns(bool on) {
    for (const ConnectionTable table : kStatusTables) {
        Grid(table)->SetCell(0, 0, on ? Lang(600) : QString());
        GridView(table)->setColumnWidth(0, on ? 70 : 20);
        delegates_[static_cast<size_t>(table)]->SetStatusDisplay(on);
        GridView(table)->viewport()->update();
    }
}

// The timer stops first. The request actions follow connected_, and Connect is always re-enabled.
void TMainForm::EndStatusDisplay() {
    StatusTimer->stop();
    SetGridStatusColumns(false);
    StatusVerbindungen->setChecked(false);
    const bool online = connected_;
    for (QAction* action : {Status, Info, Clr, Download, Upload}) action->setEnabled(online);
    Connect->setEnabled(true);
}

void TMainForm::StatusVerbindungenClick(bool down) {
    if (!down) {
        EndStatusDisplay();
        return;
    }
    if (RefuseOffline()) {
        StatusVerbindungen->setChecked(false);
        return;
    }
    Busy busy(busy_);
    // Any non-zero check unchecks the toggle; only kConnectionsInvalid gets its own message here.
    const int check = OnlineModule_->RequestIdentCheck(Name->text().toStdString());
    if (check != 0) {
        StatusVerbindungen->setChecked(false);
        // A transport failure was shown by OnlineError already.
        if (check == text::kConnectionsInvalid) {
            prompts_.message(MessageKind::Error, ErrorCaption(), Lang(text::kConnectionsInvalid));
        }
        return;
    }
    // connected_ is read again after the request, as it may have been cleared meanwhile.
    if (OnlineModule_->RequestConnStatus(true) != 0 || !connected_) {
        StatusVerbindungen->setChecked(false);
        return;
    }
    SetGridStatusColumns(true);
    StatusTimer->start();
    // Connect is disabled too while the display runs; EndStatusDisplay re-enables it.
    for (QAction* action : {Status, Info, Clr, Download, Upload, Connect}) action->setEnabled(false);
    OnlineModule_->RequestConnStatus(false);
}

void TMainForm::StatusTimerTick() {
    // A tick during a transaction or prompt, while the display is off, or while offline is
    // dropped, not queued.
    if (busy_ > 0 || !StatusDisplayOn() || !connected_) return;
    Busy busy(busy_);
    OnlineModule_->RequestConnStatus(false);
}

void TMainForm::ConnStatusReceived(std::span<const ConnectionStatusRecord> records, int result) {
    if (result != 0) {
        StatusTimer->stop();
        if (StatusDisplayOn()) EndStatusDisplay();
        prompts_.message(MessageKind::Error, ErrorCaption(), Qs(ErrorText(result)));
        return;
    }
    StatusMatcher matcher;
    for (const ConnectionTable table : kStatusTables) {
        const TextGrid* grid = Grid(table);
        // The local IDs are in column 3 of the TCP grid and in column 2 of the serial and e-mail
        // grids. Row 0 is the header, so rows start at 1.
        const int idColumn = table == ConnectionTable::Tcp ? 3 : 2;
        std::vector<std::string> ids;
        ids.reserve(static_cast<size_t>(grid->RowCount()));
        for (int r = 1; r < grid->RowCount(); ++r) ids.push_back(grid->Cell(idColumn, r).toStdString());
        matcher.SetLocalIds(table, ids);
    }
    for (const StatusCell& cell : matcher.Match(records)) {
        // Matcher rows count the data rows from 0, so record row 0 is written to grid row 1, in
        // the status column 0.
        Grid(cell.table)->SetCell(0, static_cast<int>(cell.row) + 1, Qs(cell.text));
    }
}

}  // namespace vanrix::qox
