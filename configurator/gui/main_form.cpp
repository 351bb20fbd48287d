// TMainForm: construction, layout, languages, settings, help, printing and
// ending.
#include "configurator/gui/main_form.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <cstdlib>

#include "configurator/gui/form_parts.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/print_header_form.h"
#include "configurator/gui/qt_texts.h"
#include "configurator/gui/report.h"
#include "configurator/gui/start_form.h"
#include "configurator/gui/status_text.h"
#include "configurator/gui/station_io.h"

namespace vanrix::qox {
namespace {

// How long the status bar names a bad value just typed.
constexpr int kBadValueMessageMs = 15000;

}  // namespace

TMainForm::TMainForm(UserPrompts& prompts, MainFormOptions options, QWidget* parent)
    : QMainWindow(parent), prompts_(prompts), options_(std::move(options)) {
    setObjectName(QStringLiteral("MainForm"));
    BuildMenu();
    const auto save = [this] { return SaveClick(false); };
    browser_ = new ProjectBrowser(this);
    editor_ = new StationEditor(prompts_, *browser_, save, this);
    online_ = new OnlinePanel(prompts_, *browser_, *editor_, save, options_.port != 0 ? options_.port : kMaintenancePort,
                              options_.timeouts, options_.statusInterval, this);

    LeftRightSplitter = Named(new QSplitter(Qt::Horizontal, this), "LeftRightSplitter");
    LeftRightSplitter->addWidget(browser_);
    LeftRightSplitter->addWidget(BuildRightPanel());
    LeftRightSplitter->setStretchFactor(1, 1);
    LeftRightSplitter->setSizes({270, 630});
    setCentralWidget(LeftRightSplitter);

    // Panels that give way: a long path must not widen the window past the
    // screen (150 % scaling on a small screen).
    StatusPanel0 = Named(new StatusText(this), "StatusPanel0");
    StatusPanel1 = Named(new StatusText(this), "StatusPanel1");
    statusBar()->addWidget(StatusPanel0);
    statusBar()->addWidget(StatusPanel1, 1);

    QuerForm_ = std::make_unique<TQuerForm>();
    DruckkopfForm = std::make_unique<TDruckkopfForm>(prompts_, options_.settingsPath, this);
    StartForm = std::make_unique<TStartForm>(this);

    ConnectHandlers();
    FormCreate();
}

TMainForm::~TMainForm() {
    // The pieces outlive this destructor as child widgets; nothing of theirs
    // may call back into a window that is half gone.
    for (QObject* piece : std::initializer_list<QObject*>{browser_, editor_, online_}) piece->disconnect(this);
}

void TMainForm::ShowStartForm() {
    StartForm->ShowAtStart();
}

void TMainForm::BuildMenu() {
    Datei = Named(menuBar()->addMenu(QString()), "Datei");
    RiNeu = NamedAction(this, "RiNeu");
    KaNeu = NamedAction(this, "KaNeu");
    Speichern = NamedAction(this, "Speichern");
    Beenden = NamedAction(this, "Beenden");
    Datei->addActions({RiNeu, KaNeu, Speichern});
    Datei->addSeparator();
    Datei->addAction(Beenden);
    Bearbeiten = Named(menuBar()->addMenu(QString()), "Bearbeiten");
    Druckkopf = NamedAction(this, "Druckkopf");
    Bearbeiten->addAction(Druckkopf);
    Extras = Named(menuBar()->addMenu(QString()), "Extras");
    Deutsch = NamedAction(this, "Deutsch");
    Englisch = NamedAction(this, "Englisch");
    Extras->addActions({Deutsch, Englisch});
    HilfeMenuRoot = Named(menuBar()->addMenu(QStringLiteral("?")), "HilfeMenuRoot");
    HilfeMenu = NamedAction(this, "HilfeMenu");
    Ueber = NamedAction(this, "Ueber");
    HilfeMenuRoot->addActions({HilfeMenu, Ueber});
    Speichern->setShortcut(QKeySequence::Save);
    Beenden->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    HilfeMenu->setShortcut(QKeySequence(Qt::Key_F1));
}

// The station tool bar holds the online panel's buttons between its own; the
// station's title sits between the online panel and the editor.
QWidget* TMainForm::BuildRightPanel() {
    auto* right = Named(new QWidget(this), "RightPanel");
    StationBar = Named(new QToolBar(right), "StationBar");
    StationBar->setIconSize(QSize(24, 24));
    Save = AddTool(StationBar, "Save", ToolImage::Save);
    Print = AddTool(StationBar, "Print", ToolImage::Print);
    StationBar->addSeparator();
    StationBar->addActions(online_->Tools());
    StationBar->addSeparator();
    Hilfe = AddTool(StationBar, "Hilfe", ToolImage::Help);
    Print->setShortcut(QKeySequence::Print);
    // The functions of the tool buttons are in the menus too, so the
    // keyboard reaches them: printing and the CSV exchange under "Datei",
    // the online functions in a menu of their own.
    Datei->insertActions(Beenden, {Print});
    Datei->insertActions(Beenden, editor_->ExchangeTools());
    Datei->insertSeparator(Beenden);
    OnlineMenu = Named(new QMenu(this), "OnlineMenu");
    menuBar()->insertMenu(Extras->menuAction(), OnlineMenu);
    OnlineMenu->addActions(online_->Tools());
    for (QToolBar* bar : {StationBar}) TakeTabFocus(bar);

    StationTitle = Named(new QLabel(right), "StationTitle");
    QFont titleFont = StationTitle->font();
    titleFont.setBold(true);
    StationTitle->setFont(titleFont);

    // A window lower than the station's fields and tables (150 % scaling on
    // a small screen) scrolls them instead of growing past the screen's
    // bottom, where the status bar would be out of sight.
    auto* editorArea = Named(new QScrollArea(right), "EditorArea");
    editorArea->setWidget(editor_);
    editorArea->setWidgetResizable(true);
    editorArea->setFrameShape(QFrame::NoFrame);

    auto* layout = new QVBoxLayout(right);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->addWidget(StationBar);
    layout->addWidget(online_);
    layout->addWidget(StationTitle);
    layout->addWidget(editorArea, 1);
    return right;
}

void TMainForm::ConnectHandlers() {
    connect(RiNeu, &QAction::triggered, this, &TMainForm::RimtollNeuClick);
    connect(KaNeu, &QAction::triggered, this, &TMainForm::KalvosNeuClick);
    connect(Speichern, &QAction::triggered, this, [this] { SaveClick(true); });
    connect(Beenden, &QAction::triggered, this, &QWidget::close);
    connect(Druckkopf, &QAction::triggered, this, &TMainForm::DruckkopfClick);
    connect(Deutsch, &QAction::triggered, this, &TMainForm::DeutschClick);
    connect(Englisch, &QAction::triggered, this, &TMainForm::EnglischClick);
    connect(HilfeMenu, &QAction::triggered, this, &TMainForm::HilfeMenuClick);
    connect(Ueber, &QAction::triggered, this, &TMainForm::UeberClick);
    connect(Save, &QAction::triggered, this, [this] { SaveClick(true); });
    connect(Print, &QAction::triggered, this, &TMainForm::PrintClick);
    connect(Hilfe, &QAction::triggered, this, &TMainForm::HilfeClick);

    connect(browser_, &ProjectBrowser::folderChosen, this, &TMainForm::DirTreeChange);
    connect(browser_, &ProjectBrowser::stationChosen, this, &TMainForm::ListViewSelectItem);
    connect(browser_, &ProjectBrowser::newStationRequested, this, &TMainForm::NewStation);
    connect(browser_, &ProjectBrowser::deleteRequested, this, &TMainForm::ClrStationClick);
    // Turning to the tree or the list saves the station shown.
    connect(browser_, &ProjectBrowser::entered, this, [this](int context) {
        SetHelpContext(context);
        SaveOnFocus();
    });
    connect(browser_, &ProjectBrowser::listWidthChanged, this,
            [this](int width) { StatusPanel0->setHintWidth(width); });
    connect(editor_, &StationEditor::currentConnectionChanged, this, &TMainForm::UpdateConnectionCounter);
    connect(editor_, &StationEditor::helpContextChanged, this, &TMainForm::SetHelpContext);
    connect(editor_, &StationEditor::badValueEntered, this,
            [this](const QString& text) { statusBar()->showMessage(text, kBadValueMessageMs); });
    connect(online_, &OnlinePanel::helpContextChanged, this, &TMainForm::SetHelpContext);
    StationBar->installEventFilter(this);
}

void TMainForm::FormCreate() {
    // The browser, the editor and the online panel start without a station
    // and offline.
    Save->setEnabled(false);
    Print->setEnabled(false);
    ApplyLanguage();
}

void TMainForm::FormShow() {
    LoadSettings();
    BuildDriveTree();
    // The engineer goes on where the last session ended.
    const QString folder = Qs(settings_.project_folder);
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) SelectFolder(QDir::cleanPath(folder));
    PlaceWindow();
    setWindowTitle(Qs(std::string(kBanner)));
}

// The remembered place when it is on a screen, else 900 x 600 in the middle
// of the screen; never more than 90 % of the screen, so that a large font or
// scaling still shows the whole window.
void TMainForm::PlaceWindow() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1000, 700);
    const QSize largest(available.width() * 9 / 10, available.height() * 9 / 10);
    QRect place;
    const QStringList parts = Qs(settings_.window_geometry).split(QLatin1Char(','));
    if (parts.size() == 4) {
        bool ok[4] = {};
        place = QRect(parts[0].toInt(&ok[0]), parts[1].toInt(&ok[1]), parts[2].toInt(&ok[2]), parts[3].toInt(&ok[3]));
        if (!(ok[0] && ok[1] && ok[2] && ok[3]) || place.width() < 100 || place.height() < 100 ||
            !available.intersects(place)) {
            place = QRect();
        }
    }
    if (place.isNull()) place = QRect(QPoint(), QSize(900, 600));
    place.setSize(place.size().boundedTo(largest));
    if (settings_.window_geometry.empty() || !available.contains(place)) place.moveCenter(available.center());
    if (!available.contains(place)) place.moveTopLeft(available.topLeft());
    resize(place.size());
    move(place.topLeft());
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched == StationBar) SetHelpContext(42);
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!closing_ && !FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
}

bool TMainForm::FormCloseQuery() {
    SaveClick(false);
    // Cancelled at the question about a changed file: the window stays.
    if (saveCancelled_) return false;
    closing_ = true;
    BeendenClick();
    return true;
}

void TMainForm::BeendenClick() {
    online_->ReleaseStatusDisplay();
    const FileResult result = SaveSettings();
    if (!result.ok) ShowWriteFailure(prompts_, options_.settingsPath, result);
    if (!closing_) {
        closing_ = true;
        close();
    }
}

void TMainForm::UeberClick() {
    StartForm->ShowAgain();
}

void TMainForm::HilfeClick() {
    SetHelpContext(1);
    prompts_.message(MessageKind::Information, Lang(510), Lang(text::kHelp));
}

void TMainForm::HilfeMenuClick() {
    HilfeClick();
}

void TMainForm::DeutschClick() {
    SetLanguageOffset(kLanguageGerman);
    ApplyLanguage();
}

void TMainForm::EnglischClick() {
    SetLanguageOffset(kLanguageEnglish);
    ApplyLanguage();
}

void TMainForm::LoadSettings() {
    settings_ = qox::LoadSettings(options_.settingsPath);
    online_->SetRemoteAddress(Qs(settings_.remote_address));
    if (options_.port == 0) {
        online_->SetOnlinePort(ResolveMaintenancePort(std::getenv("VANRIX_MAINT_PORT"), settings_.online_port));
    }
    DruckkopfForm->SetHeader(settings_.print);
    SetLanguageOffset(settings_.language);
    ApplyLanguage();
}

FileResult TMainForm::SaveSettings() {
    settings_.remote_address = online_->RemoteAddress().toStdString();
    settings_.print = DruckkopfForm->Header();
    settings_.language = LanguageOffset();
    settings_.project_folder = CurrentFolder().toStdString();
    // x and y of the frame, which is what move() places, and the size inside
    // it, which is what resize() sets: the next start puts the window where
    // this one was.
    QRect place = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    place.moveTopLeft(place.topLeft() - (geometry().topLeft() - frameGeometry().topLeft()));
    if (place.isValid()) {
        settings_.window_geometry = QStringLiteral("%1,%2,%3,%4")
                                        .arg(place.x())
                                        .arg(place.y())
                                        .arg(place.width())
                                        .arg(place.height())
                                        .toStdString();
    }
    return qox::SaveSettings(options_.settingsPath, settings_);
}

void TMainForm::ApplyLanguage() {
    // First, so that key names in the hints below come in the language too.
    UseQtTexts(LanguageOffset());
    const std::pair<QAction*, int> menu[] = {
        {RiNeu, 501}, {KaNeu, 502},    {Speichern, 503}, {Beenden, 504},   {Druckkopf, 506},
        {Deutsch, 508}, {Englisch, 509}, {HilfeMenu, 510}, {Ueber, 511}};
    for (const auto& [action, number] : menu) action->setText(Lang(number));
    Datei->setTitle(Lang(500));
    Bearbeiten->setTitle(Lang(505));
    Extras->setTitle(Lang(507));
    OnlineMenu->setTitle(Lang(text::kOnlineMenu));
    Print->setText(Lang(525));
    // The shortcuts sit on the menu entries; the tool buttons name them.
    SetHint(Save, Lang(524), Speichern->shortcut());
    SetHint(Print, Lang(525));
    SetHint(Hilfe, Lang(532), HilfeMenu->shortcut());

    browser_->ApplyLanguage();
    editor_->ApplyLanguage();
    online_->ApplyLanguage();
    ApplyMnemonics();

    DruckkopfForm->ProjektLabel->setText(Lang(460));
    DruckkopfForm->BearbeiterLabel->setText(Lang(text::kEditorLabel));
    DruckkopfForm->ThemaLabel->setText(Lang(462));
    DruckkopfForm->setWindowTitle(Lang(463));
    DruckkopfForm->BAbbrechen->setText(Lang(text::kCancel));
    StartForm->ApplyLanguage();
    UpdateConnectionCounter();
    // A bad value still named in the status bar is named in the new language.
    if (!statusBar()->currentMessage().isEmpty()) {
        const QString again = editor_->LastReport();
        if (again.isEmpty()) {
            statusBar()->clearMessage();
        } else {
            statusBar()->showMessage(again, kBadValueMessageMs);
        }
    }
}

void TMainForm::ApplyMnemonics() {
    QList<QAction*> titles;
    for (QAction* action : menuBar()->actions()) {
        if (!action->isSeparator()) titles.append(action);
    }
    SetMnemonics(titles);
    for (QMenu* menu : {Datei, Bearbeiten, OnlineMenu, Extras, HilfeMenuRoot}) SetMnemonics(menu->actions());
}

void TMainForm::UpdateConnectionCounter() {
    StatusPanel1->setText(editor_->ConnectionCounter() + QStringLiteral(" - ") + PathText(browser_->CurrentPath()));
}

void TMainForm::PrintClick() {
    if (CurrentPath().empty()) return;
    QuerForm_->QRBeforePrint(editor_->VisibleTable(), editor_->CollectView(), editor_->StationName(),
                             DruckkopfForm->Header());
    QPrinter printer(QPrinter::HighResolution);
    TQuerForm::SetupPrinter(printer);
    QPrintPreviewDialog preview(&printer, this);
    preview.setObjectName(QStringLiteral("PrintPreview"));
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [this](QPrinter* target) { QuerForm_->Paint(*target); });
    prompts_.exec(preview);
}

void TMainForm::DruckkopfClick() {
    prompts_.exec(*DruckkopfForm);
}

}  // namespace vanrix::qox
