// OnlinePanel: the online buttons over the maintenance client, and what the
// window does with its replies.
#include "configurator/gui/online_panel.h"

#include <QAction>
#include <QColor>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "configurator/core/checks.h"
#include "configurator/core/project_folder.h"
#include "configurator/core/value_checks.h"
#include "configurator/gui/form_parts.h"
#include "configurator/gui/history_box.h"
#include "configurator/gui/info_form.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/project_browser.h"
#include "configurator/gui/station_editor.h"
#include "configurator/gui/station_io.h"

namespace vanrix::qox {
namespace {

// Yellow marks a connection attempt, green a connection or a shown station state, and red going
// offline after an error.
const QColor kYellow(255, 255, 0);
const QColor kGreen(0, 200, 0);
const QColor kRed(255, 0, 0);
// Neither working nor failed: the station closed the idle connection.
const QColor kSilver(192, 192, 192);

// A transaction or prompt in progress: status ticks are skipped meanwhile.
class Busy {
public:
    // Counts nested transactions and prompts through a reference to the panel's depth. The count
    // drops when the guard leaves scope, including early returns. `StatusTimerTick` skips its poll
    // while the count is above 0.
    explicit Busy(int& depth) : depth_(depth) { ++depth_; }
    ~Busy() { --depth_; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    int& depth_;
};

}  // namespace

// Creates the seven toolbar actions, the address box and the coloured message line. It then builds
// the status timer, the info dialog and the online module, which is given this panel and the port
// and timeouts. The signals are connected last. The panel starts offline with only Connect
// enabled.
OnlinePanel::OnlinePanel(UserPrompts& prompts, ProjectBrowser& browser, StationEditor& editor,
                         std::function<bool()> save, uint16_t port, OnlineTimeouts timeouts, int statusInterval,
                         QWidget* parent)
    : QWidget(parent),
      prompts_(prompts),
      browser_(browser),
      editor_(editor),
      save_(std::move(save)),
      port_(port),
      timeouts_(timeouts) {
    setObjectName(QStringLiteral("OnlinePanel"));
    Connect = ToolAction(this, "Connect", ToolImage::Connect);
    Connect->setCheckable(true);
    Status = ToolAction(this, "Status", ToolImage::Status);
    Info = ToolAction(this, "Info", ToolImage::Info);
    Upload = ToolAction(this, "Upload", ToolImage::Upload);
    Download = ToolAction(this, "Download", ToolImage::Download);
    Clr = ToolAction(this, "Clr", ToolImage::Clear);
    StatusVerbindungen = ToolAction(this, "StatusVerbindungen", ToolImage::ConnectionStatus);
    StatusVerbindungen->setCheckable(true);
    // Each action gets a fixed shortcut, and Clr needs Shift as well as Ctrl.
    const std::pair<QAction*, QKeySequence> shortcuts[] = {
        {Connect, QKeySequence(Qt::CTRL | Qt::Key_R)},  {Status, QKeySequence(Qt::CTRL | Qt::Key_T)},
        {Info, QKeySequence(Qt::CTRL | Qt::Key_I)},     {Upload, QKeySequence(Qt::CTRL | Qt::Key_U)},
        {Download, QKeySequence(Qt::CTRL | Qt::Key_D)}, {Clr, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X)},
        {StatusVerbindungen, QKeySequence(Qt::CTRL | Qt::Key_L)}};
    for (const auto& [action, keys] : shortcuts) action->setShortcut(keys);

    RemotePanel = Named(new QGroupBox(this), "RemotePanel");
    RemoteAdrLabel = Named(new QLabel(RemotePanel), "RemoteAdrLabel");
    RemoteAdrBox = Named(new THistoryBox(RemotePanel), "RemoteAdrBox");
    RemoteAdrBox->setMinimumWidth(160);
    RemoteAdrLabel->setBuddy(RemoteAdrBox);
    auto* remote = new QHBoxLayout(RemotePanel);
    remote->addWidget(RemoteAdrLabel);
    remote->addWidget(RemoteAdrBox);
    remote->addStretch(1);

    StationMessage = Named(new QLabel(this), "StationMessage");
    StationMessage->setAutoFillBackground(true);
    StationMessage->setMinimumHeight(20);
    // The text keeps the style's distance from the coloured edge.
    const int horizontal = StationMessage->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    const int vertical = StationMessage->style()->pixelMetric(QStyle::PM_LayoutTopMargin) / 3;
    StationMessage->setContentsMargins(horizontal, vertical, horizontal, vertical);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(RemotePanel);
    layout->addWidget(StationMessage);

    StatusTimer = Named(new QTimer(this), "StatusTimer");
    StatusTimer->setInterval(statusInterval);
    InfoForm = std::make_unique<TInfoForm>(this);
    // The module is given this panel itself, along with the port and timeouts.
    OnlineModule_ = std::make_unique<TOnlineModule>(*this, port_, timeouts_);

    connect(Connect, &QAction::triggered, this, &OnlinePanel::ConnectClick);
    connect(Status, &QAction::triggered, this, &OnlinePanel::StatusClick);
    connect(Info, &QAction::triggered, this, &OnlinePanel::InfoClick);
    connect(Upload, &QAction::triggered, this, &OnlinePanel::UploadClick);
    connect(Download, &QAction::triggered, this, &OnlinePanel::DownloadClick);
    connect(Clr, &QAction::triggered, this, &OnlinePanel::ClrClick);
    connect(StatusVerbindungen, &QAction::triggered, this, &OnlinePanel::StatusVerbindungenClick);
    connect(StatusTimer, &QTimer::timeout, this, &OnlinePanel::StatusTimerTick);
    // Enter in the address connects, as the Connect button does.
    connect(RemoteAdrBox->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        // Enter does nothing while connected or while Connect is disabled, which is the case
        // during the status display.
        if (connected_ || !Connect->isEnabled()) return;
        Connect->setChecked(true);
        ConnectClick(true);
    });
    InfoForm->SetOnShow([this] { InfoFormShow(); });
    RemoteAdrBox->installEventFilter(this);

    // Offline: only Connect works.
    SetOnlineButtons(false);
    StatusVerbindungen->setEnabled(false);
}

// The timer stops before anything else. The socket watch is removed before the module disconnects,
// so no notifier remains on a closed descriptor.
OnlinePanel::~OnlinePanel() {
    StatusTimer->stop();
    StopWatching();
    if (OnlineModule_) OnlineModule_->OnlineDisconnect();
}

// Returns the actions in toolbar order.
QList<QAction*> OnlinePanel::Tools() const {
    return {Connect, Status, Info, Upload, Download, Clr, StatusVerbindungen};
}

// Looks up every text again in the current language. The message line is rebuilt from its stored
// text function, so a shown message also changes language. The info dialog's header and
// first-column texts come from consecutive numbers: 472 to 476 for the identification rows and 479
// to 481 for the local rows.
void OnlinePanel::ApplyLanguage() {
    const std::pair<QAction*, int> hints[] = {{Connect, 526},  {Status, 527},   {Info, 528},
                                              {Upload, 529},   {Download, 530}, {Clr, 531},
                                              {StatusVerbindungen, text::kConnectionStatus}};
    for (const auto& [action, number] : hints) {
        // The hint is also the entry of the "Online" menu.
        action->setText(Lang(number));
        SetHint(action, Lang(number));
    }
    RemoteAdrLabel->setText(Lang(440));
    RemotePanel->setTitle(Lang(444));
    RemoteAdrBox->setToolTip(Lang(540));
    StationMessage->setText(message_ ? message_() : QString());
    // While the connection status display is on, it is switched on again in the editor.
    if (StatusDisplayOn()) editor_.SetStatusDisplay(true);
    TInfoForm::SetCellText(InfoForm->IdentGrid, 0, 0, Lang(470));
    TInfoForm::SetCellText(InfoForm->IdentGrid, 1, 0, Lang(471));
    for (int r = 1; r <= 5; ++r) TInfoForm::SetCellText(InfoForm->IdentGrid, 0, r, Lang(471 + r));
    TInfoForm::SetCellText(InfoForm->LocalGrid, 0, 0, Lang(477));
    TInfoForm::SetCellText(InfoForm->LocalGrid, 1, 0, Lang(478));
    for (int r = 1; r <= 3; ++r) TInfoForm::SetCellText(InfoForm->LocalGrid, 0, r, Lang(478 + r));
}

bool OnlinePanel::eventFilter(QObject* watched, QEvent* event) {
    // The address box's focus sets help context 42. The event is still passed on, not consumed.
    if (event->type() == QEvent::FocusIn && watched == RemoteAdrBox) emit helpContextChanged(42);
    return QWidget::eventFilter(watched, event);
}

QString OnlinePanel::RemoteAddress() const {
    return RemoteAdrBox->currentText();
}

void OnlinePanel::SetRemoteAddress(const QString& address) {
    RemoteAdrBox->setEditText(address);
}

void OnlinePanel::SetStationShown(bool shown) {
    // Connection status needs both a shown station and a live connection.
    StatusVerbindungen->setEnabled(shown && connected_);
}

void OnlinePanel::SetOnlinePort(uint16_t port) {
    // Ignored while connected. Otherwise the module is replaced by a new one on the new port.
    if (connected_) return;
    port_ = port;
    OnlineModule_ = std::make_unique<TOnlineModule>(*this, port_, timeouts_);
}

bool OnlinePanel::StatusDisplayOn() const {
    return StatusVerbindungen->isChecked();
}

// Does nothing when the display is off. Otherwise it unchecks the button and runs the same path as
// the user releasing it.
void OnlinePanel::ReleaseStatusDisplay() {
    if (!StatusDisplayOn()) return;
    StatusVerbindungen->setChecked(false);
    StatusVerbindungenClick(false);
}

void OnlinePanel::StopStatusPoll() {
    StatusTimer->stop();
}

// Stores a function rather than a string, so `ApplyLanguage` can rebuild the text later. An
// invalid colour puts back the panel's own window colour. `repaint` paints at once instead of at
// the next pass of the event loop.
void OnlinePanel::SetMessage(MessageText text, const QColor& colour) {
    message_ = std::move(text);
    StationMessage->setText(message_ ? message_() : QString());
    QPalette palette = StationMessage->palette();
    palette.setColor(QPalette::Window, colour.isValid() ? colour : this->palette().color(QPalette::Window));
    StationMessage->setPalette(palette);
    StationMessage->repaint();
}

// Returns true, after showing an error, when there is no connection. Callers return at once in
// that case.
bool OnlinePanel::RefuseOffline() {
    if (connected_) return false;
    prompts_.message(MessageKind::Error, ErrorCaption(), Lang(text::kNotConnected));
    return true;
}

// Covers the five transfer actions only. Connect and connection status are handled separately.
void OnlinePanel::SetOnlineButtons(bool enabled) {
    for (QAction* action : {Status, Info, Upload, Download, Clr}) action->setEnabled(enabled);
}

// Pressed: shows the yellow connecting text, then points the module at the parsed target's port
// and connects. This method does not set `connected_`. Released: ends any status display, removes
// the socket watch before disconnecting, then resets the state, the message, the buttons and the
// address box.
void OnlinePanel::ConnectClick(bool down) {
    Busy busy(busy_);
    if (down) {
        SetMessage([] { return Lang(213); }, kYellow);
        // "address:port" reaches a station on another maintenance port.
        const RemoteTarget target = ParseRemoteTarget(RemoteAdrBox->currentText().toStdString(), port_);
        StopWatching();
        OnlineModule_->SetPort(target.port);
        OnlineModule_->OnlineConnect(target.address);
        return;
    }
    if (StatusDisplayOn()) EndStatusDisplay();
    StopWatching();
    OnlineModule_->OnlineDisconnect();
    connected_ = false;
    SetMessage({}, QColor());
    SetOnlineButtons(false);
    StatusVerbindungen->setChecked(false);
    StatusVerbindungen->setEnabled(false);
    RemoteAdrBox->setEnabled(true);
}

void OnlinePanel::OnlineConnected() {
    // `address_` is stored trimmed before `ShowConnected` puts it into the message.
    address_ = RemoteAdrBox->currentText().trimmed();
    ShowConnected();
    connected_ = true;
    Connect->setChecked(true);
    RemoteAdrBox->setEnabled(false);
    SetOnlineButtons(true);
    // Connection status becomes available only if the editor's panels, and so a station, are
    // shown.
    StatusVerbindungen->setEnabled(editor_.PanelsVisible());
}

void OnlinePanel::OnlineError(int code) {
    // The error text is built when the message is shown, so it follows a later language change.
    GoOffline([code] { return Qs(ErrorText(code)); });
}

void OnlinePanel::OnlineUnreachable(int code) {
    GoOffline([code] { return Lang(text::kUnreachable) + Qs(ErrorText(code)); });
}

void OnlinePanel::OnlineReconnected() { ShowConnected(); }

void OnlinePanel::ShowConnected() {
    // The message function keeps its own copy of the address, so a later change of `address_` does
    // not alter it.
    SetMessage([address = address_] { return Lang(210) + address; }, kGreen);
    WatchConnection();
}

// Drops any earlier notifier and watches the module's socket for readability only while the module
// reports a connection.
void OnlinePanel::WatchConnection() {
    StopWatching();
    if (!OnlineModule_->Connected()) return;
    ConnectionWatch = Named(new QSocketNotifier(OnlineModule_->Socket(), QSocketNotifier::Read, this),
                            "ConnectionWatch");
    connect(ConnectionWatch, &QSocketNotifier::activated, this, &OnlinePanel::ConnectionReadable);
}

void OnlinePanel::StopWatching() {
    // Before the module closes the socket: a notifier must not outlive its descriptor.
    delete ConnectionWatch;
    ConnectionWatch = nullptr;
}

void OnlinePanel::ConnectionReadable() {
    // Between requests the station sends nothing: the socket turns readable
    // when it closes the connection, or with stray bytes the next request
    // finds out of step. Either way there is nothing more to watch.
    ConnectionWatch->setEnabled(false);
    // Stray bytes, or a call after going offline, leave the message as it is. Only a confirmed
    // close turns it silver with the address.
    if (!connected_ || !OnlineModule_->PeerClosed()) return;
    SetMessage([address = address_.toStdString()] {
        return Qs(FormatText(GetLangText(text::kConnectionIdle), {address}));
    }, kSilver);
}

void OnlinePanel::GoOffline(MessageText text) {
    // The timer stops before any message, or a modal box would keep polling.
    StatusTimer->stop();
    StopWatching();
    // The red message is set before the buttons change. The module disconnects last, after the
    // notifier is gone.
    SetMessage(std::move(text), kRed);
    Connect->setChecked(false);
    Connect->setEnabled(true);
    connected_ = false;
    RemoteAdrBox->setEnabled(true);
    SetOnlineButtons(false);
    if (StatusDisplayOn()) EndStatusDisplay();
    StatusVerbindungen->setChecked(false);
    StatusVerbindungen->setEnabled(false);
    OnlineModule_->OnlineDisconnect();
}

void OnlinePanel::StatusClick() {
    if (RefuseOffline()) return;
    // The busy guard stays up for the whole request, so no status tick is sent in between.
    Busy busy(busy_);
    OnlineModule_->RequestState();
}

void OnlinePanel::ShowStationState(int state) {
    // The state display ignores the result field.
    SetMessage([state] { return Qs(StateText(state)); }, kGreen);
}

void OnlinePanel::InfoClick() {
    if (RefuseOffline()) return;
    Busy busy(busy_);
    // Old values are cleared before the dialog runs. `InfoFormShow`, registered as the dialog's
    // show hook, fills them in.
    InfoForm->ClearValues();
    prompts_.exec(*InfoForm);
}

void OnlinePanel::InfoFormShow() {
    InfoForm->ShowLocal(LocalIdentification());
    // The local identification is always shown, and the station's is requested only while
    // connected.
    if (connected_) OnlineModule_->RequestIdent();
}

void OnlinePanel::ShowIdent(const IdentInfo& ident) {
    InfoForm->ShowIdent(ident);
}

// Asks for a target file and confirms overwriting an existing one. The shown station is saved
// first, and any failed step ends the upload. `uploadTarget_` is set only for the duration of
// `RequestUpload`. Since `UploadReceived` ignores data while the target is empty, only a reply
// that arrives during that call is stored.
void OnlinePanel::UploadClick() {
    if (RefuseOffline()) return;
    Busy busy(busy_);
    const QString chosen = prompts_.saveFile(browser_.NewStationRequest());
    if (chosen.isEmpty()) return;
    const std::filesystem::path path = ToPath(chosen);
    std::error_code error;
    // "Yes" deletes nothing: the upload replaces the file in one rename.
    if (std::filesystem::exists(path, error) && !prompts_.ask(Lang(448), Lang(447))) return;
    // The upload shows the new station: the edits of this one are kept
    // first, or it does not start.
    if (!save_()) return;
    if (!HasMarkerFile(path.parent_path())) WriteMarkerFile(path.parent_path());
    uploadTarget_ = path;
    OnlineModule_->RequestUpload();
    uploadTarget_.clear();
}

void OnlinePanel::UploadReceived(std::span<const uint8_t> data, int result) {
    if (uploadTarget_.empty()) return;
    const std::filesystem::path path = uploadTarget_;
    // A nonzero result shows the error and leaves the target file as it was.
    if (result != 0) {
        prompts_.message(MessageKind::Error, Lang(text::kUploadError), Qs(ErrorText(result)));
        return;
    }
    const UploadStore stored = StoreUploadedStation(path, data);
    if (stored.status == UploadStore::Status::NotStation) {
        prompts_.message(MessageKind::Error, Lang(text::kUploadError), Lang(text::kFileMissing));
        return;
    }
    if (stored.status == UploadStore::Status::WriteFailed) {
        prompts_.message(MessageKind::Error, ErrorCaption(),
                         Lang(text::kWriteFailed) + QStringLiteral(" IOResult= ") +
                             QString::number(stored.error_number));
        return;
    }
    // The message gives the number of bytes received.
    prompts_.message(MessageKind::Information, QStringLiteral("Remote"),
                     Qs(FormatText(GetLangText(text::kUploading), {std::to_string(data.size())})));
    // The shown station must not be saved over the file just received.
    if (SamePath(path, browser_.CurrentPath())) browser_.ForgetCurrent();
    // The stored file is added to the list if it is new, with the type found in the data, and then
    // selected.
    browser_.SelectItem(browser_.FindOrAddItem(path, Qs(StationCaption(path)), stored.type));
}

// Checks run in order: the download size, then refused values, then left-out rows, then the
// overwrite question. Only after that is the station saved and its file read back from disk. That
// file is checked for size again, and its bytes are what is sent. Local ID and long-line warnings
// come after all refusals, just before the request.
void OnlinePanel::DownloadClick() {
    if (RefuseOffline()) return;
    Busy busy(busy_);
    const StationView view = editor_.CollectView();
    // Refusals first, the shortest first: a file too large for the station
    // is refused before any list of its lines.
    if (const uint64_t size = DownloadSize(view); size > kMaxTransferData) {
        prompts_.message(MessageKind::Error, ErrorCaption(), Qs(TooLargeText(size, kMaxTransferData)));
        return;
    }
    // The station would skip or misread these values: nothing leaves.
    const std::string refused = DownloadRefusalText(CheckValues(view));
    if (!refused.empty()) {
        prompts_.message(MessageKind::Error, ErrorCaption(), Qs(refused));
        return;
    }
    // Rows shown but not in the file would not reach the station either.
    const std::vector<LeftOutRow> leftOut = FindLeftOutRows(view);
    if (!leftOut.empty() && !prompts_.ask(Lang(503), Qs(LeftOutQuestion(view, leftOut, true)))) return;
    if (!prompts_.ask(Lang(448), Lang(text::kOverwriteRemote))) return;
    // A download without the edits would be worse than none.
    editor_.AgreeToLeaveOut(!leftOut.empty());
    const bool saved = save_();
    editor_.AgreeToLeaveOut(false);
    if (!saved) return;
    const std::filesystem::path& path = browser_.CurrentPath();
    if (path.empty()) {
        prompts_.message(MessageKind::Error, ErrorCaption(), Lang(text::kFileMissing));
        return;
    }
    // The file is read back after the save, so the bytes sent are the ones on disk.
    const DownloadFile file = ReadDownloadFile(path);
    if (file.status == DownloadFile::Status::Missing) {
        prompts_.message(MessageKind::Error, ErrorCaption(), Lang(text::kFileMissing));
        return;
    }
    if (file.status == DownloadFile::Status::TooLarge) {
        prompts_.message(MessageKind::Error, ErrorCaption(), Qs(TooLargeText(file.size, kMaxTransferData)));
        return;
    }
    ShowLocalIdWarnings(prompts_, editor_.CollectView());
    // Long lines are found in the bytes about to be sent. A warning about them does not stop the
    // download.
    const std::string longLines = LongLinesText(FindLongLines(StationFile::Parse(
        std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()))));
    if (!longLines.empty()) prompts_.message(MessageKind::Warning, WarningCaption(), Qs(longLines));
    OnlineModule_->RequestDownload(file.bytes);
}

// An unchanged station is measured on disk, and an unreadable file counts as 0. A changed station
// is measured as the save would write it, or 0 if that size is unknown. A size of 0 always passes
// the size check in `DownloadClick`.
uint64_t OnlinePanel::DownloadSize(const StationView& view) const {
    const std::filesystem::path& path = browser_.CurrentPath();
    // Unchanged, the file goes as it is; changed, as the save will write it.
    if (!editor_.IsModified()) {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(path, error);
        return error ? 0 : static_cast<uint64_t>(size);
    }
    return SavedSize(path, view).value_or(0);
}

// Result 0 means success. Any other code is shown through `ErrorText`.
void OnlinePanel::DownloadDone(int result) {
    if (result == 0) {
        prompts_.message(MessageKind::Information, QStringLiteral("Remote"), Lang(text::kDownloaded));
    } else {
        prompts_.message(MessageKind::Error, ErrorCaption(), Qs(ErrorText(result)));
    }
}

void OnlinePanel::ClrClick() {
    if (RefuseOffline()) return;
    Busy busy(busy_);
    // The clear request is sent only after confirmation.
    if (!prompts_.ask(Lang(451), Lang(212))) return;
    OnlineModule_->RequestClear();
}

void OnlinePanel::ClearDone(int result) {
    if (result == 0) {
        prompts_.message(MessageKind::Information, Lang(451), Lang(211));
    } else {
        prompts_.message(MessageKind::Error, ErrorCaption(), Qs(ErrorText(result)));
    }
}

// Stops the poll and turns off the editor's status display. The transfer actions follow
// `connected_`, and Connect is always enabled again.
void OnlinePanel::EndStatusDisplay() {
    StatusTimer->stop();
    editor_.SetStatusDisplay(false);
    StatusVerbindungen->setChecked(false);
    const bool online = connected_;
    for (QAction* action : {Status, Info, Clr, Download, Upload}) action->setEnabled(online);
    Connect->setEnabled(true);
}

// Released: ends the display. Pressed offline: the button is unchecked again. Online, the
// station's connection tables must first pass an identity check against the shown station's name.
// Then a first status request with `true` must succeed with the connection still up. Only then do
// the display and the timer start and the other actions, Connect included, get disabled. The first
// `false` request follows immediately.
void OnlinePanel::StatusVerbindungenClick(bool down) {
    if (!down) {
        EndStatusDisplay();
        return;
    }
    if (RefuseOffline()) {
        StatusVerbindungen->setChecked(false);
        return;
    }
    Busy busy(busy_);
    const int check = OnlineModule_->RequestIdentCheck(editor_.StationName().toStdString());
    if (check != 0) {
        StatusVerbindungen->setChecked(false);
        // A transport failure was shown by OnlineError already.
        if (check == text::kConnectionsInvalid) {
            prompts_.message(MessageKind::Error, ErrorCaption(), Lang(text::kConnectionsInvalid));
        }
        return;
    }
    if (OnlineModule_->RequestConnStatus(true) != 0 || !connected_) {
        StatusVerbindungen->setChecked(false);
        return;
    }
    editor_.SetStatusDisplay(true);
    StatusTimer->start();
    for (QAction* action : {Status, Info, Clr, Download, Upload, Connect}) action->setEnabled(false);
    OnlineModule_->RequestConnStatus(false);
}

void OnlinePanel::StatusTimerTick() {
    // A tick is skipped while a transaction or prompt is running, so two requests never overlap.
    // It is also skipped once the display is off or the connection is gone.
    if (busy_ > 0 || !StatusDisplayOn() || !connected_) return;
    Busy busy(busy_);
    OnlineModule_->RequestConnStatus(false);
}

void OnlinePanel::ConnStatusReceived(std::span<const ConnectionStatusRecord> records, int result) {
    if (result != 0) {
        // The timer stops before the error box, so no tick fires while it is shown.
        StatusTimer->stop();
        if (StatusDisplayOn()) EndStatusDisplay();
        prompts_.message(MessageKind::Error, ErrorCaption(), Qs(ErrorText(result)));
        return;
    }
    // On success the records go straight to the editor's connection tables.
    editor_.ShowConnectionStatus(records);
}

}  // namespace vanrix::qox
