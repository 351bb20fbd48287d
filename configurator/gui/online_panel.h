#pragma once
// The window's side of the maintenance client: the remote address, the
// online tool buttons (connect, state, identification, upload, download,
// clear and the connection-status display), the message line and the
// status poll. The panel is the client's OnlineView. Transfers work on the
// station file the browser names and the editor shows.
#include <QList>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "configurator/core/online_module.h"

class QAction;
class QColor;
class QGroupBox;
class QLabel;
class QSocketNotifier;
class QTimer;

namespace vanrix::qox {

class ProjectBrowser;
class StationEditor;
class TInfoForm;
class THistoryBox;
class UserPrompts;

class OnlinePanel : public QWidget, public OnlineView {
    Q_OBJECT
public:
    // `save` is the window's implicit save, which transfers need first; true
    // when nothing failed. `statusInterval`: ms between status polls.
    OnlinePanel(UserPrompts& prompts, ProjectBrowser& browser, StationEditor& editor, std::function<bool()> save,
                uint16_t port, OnlineTimeouts timeouts, int statusInterval, QWidget* parent = nullptr);
    ~OnlinePanel() override;

    // The online buttons, for the window's tool bar.
    QList<QAction*> Tools() const;
    void ApplyLanguage();
    QString RemoteAddress() const;
    void SetRemoteAddress(const QString& address);
    // The status display needs a station's tables: offered while one is
    // shown and the window is online.
    void SetStationShown(bool shown);
    bool IsConnected() const { return connected_; }
    bool StatusDisplayOn() const;
    // Ends the status display as releasing its button does; for the exit.
    void ReleaseStatusDisplay();
    // Stops the poll before a modal message, which would keep it running.
    void StopStatusPoll();
    TOnlineModule& OnlineModule() { return *OnlineModule_; }
    // Another maintenance port for the next connection; ignored while connected.
    void SetOnlinePort(uint16_t port);

    void ConnectClick(bool down);
    void StatusClick();
    void InfoClick();
    void UploadClick();
    void DownloadClick();
    void ClrClick();
    void StatusVerbindungenClick(bool down);
    void StatusTimerTick();
    void InfoFormShow();

    void OnlineConnected() override;
    void OnlineError(int code) override;
    void OnlineUnreachable(int code) override;
    void OnlineReconnected() override;
    void ShowStationState(int state) override;
    void ShowIdent(const IdentInfo& ident) override;
    void UploadReceived(std::span<const uint8_t> data, int result) override;
    void DownloadDone(int result) override;
    void ClearDone(int result) override;
    void ConnStatusReceived(std::span<const ConnectionStatusRecord> records, int result) override;

signals:
    void helpContextChanged(int context);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The message line's text, made anew in the language of the moment.
    using MessageText = std::function<QString()>;

    void EndStatusDisplay();
    // Ends the online state after an error, showing `text` on red.
    void GoOffline(MessageText text);
    void SetOnlineButtons(bool enabled);
    // Shows `text` on `colour` (invalid: the panel's own) and keeps it for
    // ApplyLanguage.
    void SetMessage(MessageText text, const QColor& colour);
    // "Verbindung ist aufgebaut mit" the address, on green, and the watch.
    void ShowConnected();
    // Watches the connection's socket while no request runs, so that the
    // line tells when the station has closed it.
    void WatchConnection();
    void StopWatching();
    void ConnectionReadable();
    bool RefuseOffline();
    // The bytes a download of `view` sends (0 when unknown).
    uint64_t DownloadSize(const StationView& view) const;

    UserPrompts& prompts_;
    ProjectBrowser& browser_;
    StationEditor& editor_;
    std::function<bool()> save_;
    uint16_t port_;
    OnlineTimeouts timeouts_;

    QAction* Connect;
    QAction* Status;
    QAction* Info;
    QAction* Upload;
    QAction* Download;
    QAction* Clr;
    QAction* StatusVerbindungen;
    QGroupBox* RemotePanel;
    QLabel* RemoteAdrLabel;
    THistoryBox* RemoteAdrBox;
    QLabel* StationMessage;
    QTimer* StatusTimer;
    QSocketNotifier* ConnectionWatch = nullptr;
    std::unique_ptr<TInfoForm> InfoForm;
    std::unique_ptr<TOnlineModule> OnlineModule_;

    std::filesystem::path uploadTarget_;
    MessageText message_;
    // The remote address of the connection, as the line names it.
    QString address_;
    bool connected_ = false;
    int busy_ = 0;
};

}  // namespace vanrix::qox
