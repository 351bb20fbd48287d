// TMainForm: construction, layout, languages, settings, help and ending.
#include "configurator/gui/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "configurator/core/flat_tables.h"
#include "configurator/gui/artwork.h"
#include "configurator/gui/dns_form.h"
#include "configurator/gui/grid_delegate.h"
#include "configurator/gui/history_box.h"
#include "configurator/gui/info_form.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/option_forms.h"
#include "configurator/gui/print_header_form.h"
#include "configurator/gui/report.h"
#include "configurator/gui/start_form.h"
#include "configurator/gui/station_io.h"
#include "configurator/gui/text_grid.h"
#include "configurator/gui/text_input.h"

namespace vanrix::qox {
namespace {

QAction* Action(QObject* parent, const char* name, const QString& text = {}) {
    auto* action = new QAction(text, parent);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

QAction* Tool(QToolBar* bar, const char* name, ToolImage image) {
    QAction* action = Action(bar, name);
    action->setIcon(ToolIcon(image));
    bar->addAction(action);
    return action;
}

QAction* TextTool(QToolBar* bar, const char* name, const QString& text) {
    QAction* action = Action(bar, name, text);
    bar->addAction(action);
    return action;
}

void Titles(TextGrid* grid, std::initializer_list<std::pair<int, int>> columns) {
    for (const auto& [col, number] : columns) grid->SetCell(col, 0, Lang(number));
}

}  // namespace

TMainForm::TMainForm(UserPrompts& prompts, MainFormOptions options, QWidget* parent)
    : QMainWindow(parent), prompts_(prompts), options_(std::move(options)) {
    setObjectName(QStringLiteral("MainForm"));
    BuildMenu();
    BuildLeftPanel();
    QWidget* right = BuildRightPanel();

    LeftRightSplitter = Named(new QSplitter(Qt::Horizontal, this), "LeftRightSplitter");
    LeftRightSplitter->addWidget(LeftSplitter);
    LeftRightSplitter->addWidget(right);
    LeftRightSplitter->setStretchFactor(1, 1);
    LeftRightSplitter->setSizes({270, 630});
    setCentralWidget(LeftRightSplitter);

    StatusPanel0 = Named(new QLabel(this), "StatusPanel0");
    StatusPanel1 = Named(new QLabel(QStringLiteral("Verbindung:"), this), "StatusPanel1");
    statusBar()->addWidget(StatusPanel0);
    statusBar()->addWidget(StatusPanel1, 1);

    StatusTimer = Named(new QTimer(this), "StatusTimer");
    StatusTimer->setInterval(options_.statusInterval);

    // The program's windows in the order the program creates them.
    QuerForm_ = std::make_unique<TQuerForm>();
    DruckkopfForm = std::make_unique<TDruckkopfForm>(prompts_, options_.settingsPath, this);
    InfoForm = std::make_unique<TInfoForm>(this);
    TcpOptionenForm = std::make_unique<TTcpOptionenForm>(this);
    SerialParaForm = std::make_unique<TSerialParaForm>(this);
    SerialTimeForm = std::make_unique<TSerialTimeForm>(this);
    OnlineModule_ = std::make_unique<TOnlineModule>(*this, options_.port, options_.timeouts);
    DNSForm = std::make_unique<TDNSForm>(prompts_, this);
    StartForm = std::make_unique<TStartForm>(this);

    ConnectHandlers();
    FormCreate();
}

TMainForm::~TMainForm() {
    StatusTimer->stop();
    if (OnlineModule_) OnlineModule_->OnlineDisconnect();
}

void TMainForm::BuildMenu() {
    Datei = Named(menuBar()->addMenu(QString()), "Datei");
    RiNeu = Action(this, "RiNeu");
    KaNeu = Action(this, "KaNeu");
    Speichern = Action(this, "Speichern");
    Beenden = Action(this, "Beenden");
    Datei->addActions({RiNeu, KaNeu, Speichern});
    Datei->addSeparator();
    Datei->addAction(Beenden);
    Bearbeiten = Named(menuBar()->addMenu(QString()), "Bearbeiten");
    Druckkopf = Action(this, "Druckkopf");
    Bearbeiten->addAction(Druckkopf);
    Extras = Named(menuBar()->addMenu(QString()), "Extras");
    Deutsch = Action(this, "Deutsch");
    Englisch = Action(this, "Englisch");
    Extras->addActions({Deutsch, Englisch});
    HilfeMenuRoot = Named(menuBar()->addMenu(QStringLiteral("?")), "HilfeMenuRoot");
    HilfeMenu = Action(this, "HilfeMenu");
    Ueber = Action(this, "Ueber");
    HilfeMenuRoot->addActions({HilfeMenu, Ueber});
}

void TMainForm::BuildLeftPanel() {
    LeftSplitter = Named(new QSplitter(Qt::Vertical, this), "LeftSplitter");
    DirTree = Named(new QTreeView(LeftSplitter), "DirTree");
    DirModel = Named(new QFileSystemModel(this), "DirModel");
    DirModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    DirModel->setReadOnly(true);
    DirTree->setModel(DirModel);
    for (int c = 1; c < DirModel->columnCount(); ++c) DirTree->hideColumn(c);
    DirTree->setHeaderHidden(true);

    auto* listPanel = Named(new QWidget(LeftSplitter), "ListPanel");
    ListViewMenu = Named(new QToolBar(listPanel), "ListViewMenu");
    ListViewMenu->setIconSize(QSize(24, 24));
    RimtollNeu = Tool(ListViewMenu, "RimtollNeu", ToolImage::NewRimtoll);
    KalvosNeu = Tool(ListViewMenu, "KalvosNeu", ToolImage::NewK2);
    ClrStation = Tool(ListViewMenu, "ClrStation", ToolImage::ClearStation);
    ListView = Named(new QTreeWidget(listPanel), "ListView");
    ListView->setColumnCount(2);
    ListView->setHeaderLabels({QStringLiteral("Type"), QStringLiteral("Name")});
    ListView->setColumnWidth(0, 80);
    ListView->setColumnWidth(1, 180);
    ListView->setRootIsDecorated(false);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setContextMenuPolicy(Qt::NoContextMenu);
    auto* layout = new QVBoxLayout(listPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ListViewMenu);
    layout->addWidget(ListView, 1);
    LeftSplitter->addWidget(DirTree);
    LeftSplitter->addWidget(listPanel);
    LeftSplitter->setSizes({300, 300});
}

QWidget* TMainForm::BuildRightPanel() {
    RightSplitter = Named(new QSplitter(Qt::Vertical, this), "RightSplitter");
    auto* upper = Named(new QWidget(RightSplitter), "UpperPanel");
    StationBar = Named(new QToolBar(upper), "StationBar");
    StationBar->setIconSize(QSize(24, 24));
    Save = Tool(StationBar, "Save", ToolImage::Save);
    Print = Tool(StationBar, "Print", ToolImage::Print);
    StationBar->addSeparator();
    Connect = Tool(StationBar, "Connect", ToolImage::Connect);
    Connect->setCheckable(true);
    Status = Tool(StationBar, "Status", ToolImage::Status);
    Info = Tool(StationBar, "Info", ToolImage::Info);
    Upload = Tool(StationBar, "Upload", ToolImage::Upload);
    Download = Tool(StationBar, "Download", ToolImage::Download);
    Clr = Tool(StationBar, "Clr", ToolImage::Clear);
    StatusVerbindungen = Tool(StationBar, "StatusVerbindungen", ToolImage::ConnectionStatus);
    StatusVerbindungen->setCheckable(true);
    StationBar->addSeparator();
    Hilfe = Tool(StationBar, "Hilfe", ToolImage::Help);

    RemotePanel = Named(new QGroupBox(upper), "RemotePanel");
    RemoteAdrLabel = Named(new QLabel(RemotePanel), "RemoteAdrLabel");
    RemoteAdrBox = Named(new THistoryBox(RemotePanel), "RemoteAdrBox");
    RemoteAdrBox->setMinimumWidth(160);
    RemoteAdrLabel->setBuddy(RemoteAdrBox);
    auto* remote = new QHBoxLayout(RemotePanel);
    remote->addWidget(RemoteAdrLabel);
    remote->addWidget(RemoteAdrBox);
    remote->addStretch(1);

    StationMessage = Named(new QLabel(upper), "StationMessage");
    StationMessage->setAutoFillBackground(true);
    StationMessage->setMinimumHeight(20);
    StationTitle = Named(new QLabel(upper), "StationTitle");
    QFont titleFont = StationTitle->font();
    titleFont.setBold(true);
    StationTitle->setFont(titleFont);

    StationPanel = BuildStationPanel();
    StationPanel->setParent(upper);

    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(2, 0, 2, 0);
    upperLayout->addWidget(StationBar);
    upperLayout->addWidget(RemotePanel);
    upperLayout->addWidget(StationMessage);
    upperLayout->addWidget(StationTitle);
    upperLayout->addWidget(StationPanel, 1);

    auto* lower = Named(new QWidget(RightSplitter), "LowerPanel");
    ConnectBar = Named(new QToolBar(lower), "ConnectBar");
    DefaultLine = TextTool(ConnectBar, "DefaultLine", QStringLiteral("D"));
    CopyLine = TextTool(ConnectBar, "CopyLine", QStringLiteral("K"));
    PasteLine = TextTool(ConnectBar, "PasteLine", QStringLiteral("  E  "));
    ConnectBar->addSeparator();
    Export = Tool(ConnectBar, "Export", ToolImage::Export);
    Export->setToolTip(QStringLiteral("Excel Export"));
    Import = Tool(ConnectBar, "Import", ToolImage::Import);
    Import->setToolTip(QStringLiteral("Excel Import"));
    ConnectionsPageControl = Named(new QTabWidget(lower), "ConnectionsPageControl");
    BuildGrids();
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(2, 0, 2, 0);
    lowerLayout->setSpacing(0);
    lowerLayout->addWidget(ConnectBar);
    lowerLayout->addWidget(ConnectionsPageControl, 1);

    RightSplitter->addWidget(upper);
    RightSplitter->addWidget(lower);
    RightSplitter->setStretchFactor(1, 1);
    for (QSplitter* splitter : {RightSplitter, LeftSplitter}) splitter->setChildrenCollapsible(false);
    return RightSplitter;
}

QWidget* TMainForm::BuildStationPanel() {
    auto* panel = Named(new QWidget(this), "StationPanel");
    StationPageControl = Named(new QTabWidget(panel), "StationPageControl");
    AdressenSheet = Named(new QWidget, "AdressenSheet");
    ZV3Para = Named(new QWidget, "ZV3Para");
    StationPageControl->addTab(AdressenSheet, QStringLiteral("Adressen"));
    StationPageControl->addTab(ZV3Para, QStringLiteral("Extensions"));

    NameLabel = Named(new QLabel(AdressenSheet), "NameLabel");
    Name = Named(new QLineEdit(AdressenSheet), "Name");
    RefuseUnstorable(Name);
    StationAdrLabel = Named(new QLabel(AdressenSheet), "StationAdrLabel");
    IPAdrBox = Named(new THistoryBox(AdressenSheet), "IPAdrBox");
    MacAdrBox = Named(new THistoryBox(AdressenSheet), "MacAdrBox");
    SubnetLabel = Named(new QLabel(QStringLiteral("Subnet:"), AdressenSheet), "SubnetLabel");
    SubnetBox = Named(new THistoryBox(AdressenSheet), "SubnetBox");
    GatewayLabel = Named(new QLabel(QStringLiteral("Gateway:"), AdressenSheet), "GatewayLabel");
    GatewayBox = Named(new THistoryBox(AdressenSheet), "GatewayBox");
    ServerAdrLabel = Named(new QLabel(AdressenSheet), "ServerAdrLabel");
    EMailServerAdrBox = Named(new THistoryBox(AdressenSheet), "EMailServerAdrBox");
    DHCPaktiv = Named(new QCheckBox(QStringLiteral("DHCP aktiv"), AdressenSheet), "DHCPaktiv");
    DNSaktiv = Named(new QCheckBox(QStringLiteral("DNS aktiv"), AdressenSheet), "DNSaktiv");
    DNSPara = Named(new QPushButton(QStringLiteral("DNS..."), AdressenSheet), "DNSPara");
    NameLabel->setBuddy(Name);
    StationAdrLabel->setBuddy(IPAdrBox);
    ServerAdrLabel->setBuddy(EMailServerAdrBox);

    auto* grid = new QGridLayout(AdressenSheet);
    grid->addWidget(NameLabel, 0, 0);
    grid->addWidget(Name, 0, 1);
    grid->addWidget(StationAdrLabel, 1, 0);
    grid->addWidget(IPAdrBox, 1, 1);
    grid->addWidget(MacAdrBox, 1, 1);
    grid->addWidget(SubnetLabel, 2, 0);
    grid->addWidget(SubnetBox, 2, 1);
    grid->addWidget(GatewayLabel, 3, 0);
    grid->addWidget(GatewayBox, 3, 1);
    grid->addWidget(ServerAdrLabel, 4, 0);
    grid->addWidget(EMailServerAdrBox, 4, 1);
    grid->addWidget(DHCPaktiv, 1, 2);
    grid->addWidget(DNSaktiv, 2, 2);
    grid->addWidget(DNSPara, 3, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    GUIaktiv = Named(new QCheckBox(QStringLiteral("GUI"), ZV3Para), "GUIaktiv");
    HTTPaktiv = Named(new QCheckBox(QStringLiteral("HTTP Server "), ZV3Para), "HTTPaktiv");
    FTPaktiv = Named(new QCheckBox(QStringLiteral("FTP Server"), ZV3Para), "FTPaktiv");
    auto* extensions = new QVBoxLayout(ZV3Para);
    extensions->addWidget(GUIaktiv);
    extensions->addWidget(HTTPaktiv);
    extensions->addWidget(FTPaktiv);
    extensions->addStretch(1);

    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(StationPageControl);
    return panel;
}

void TMainForm::BuildGrids() {
    struct Sheet {
        ConnectionTable table;
        const char* sheet;
        const char* caption;
        const char* grid;
        const char* cells;
        const char* flat;
    };
    const Sheet sheets[] = {
        {ConnectionTable::Tcp, "TcpSheet", "TCP/IP", "TcpGrid", "TcpGridCells", "TcpGridUnpacked"},
        {ConnectionTable::Tp4, "H1TabSheet", "TP4", "TP4Grid", "TP4GridCells", "TP4GridUnpacked"},
        {ConnectionTable::Serial, "SerialTabSheet", "SERIAL", "SerGrid", "SerGridCells", "SerGridUnpacked"},
        {ConnectionTable::EMail, "EMailSheet", "EMAIL CLIENT", "EMailGrid", "EMailGridCells", "EMailGridUnpacked"},
    };
    for (const Sheet& sheet : sheets) {
        const auto t = static_cast<size_t>(sheet.table);
        auto* page = Named(new QWidget, sheet.sheet);
        auto* cells = Named(new TextGrid(static_cast<int>(GridColumnCount(sheet.table)) + 1, this), sheet.cells);
        auto* view = Named(new QTableView(page), sheet.grid);
        auto* delegate = new GridDelegate(sheet.table, cells, view);
        view->setModel(cells);
        view->setItemDelegate(delegate);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed);
        view->verticalHeader()->setDefaultSectionSize(20);
        view->horizontalHeader()->setDefaultSectionSize(90);
        view->horizontalHeader()->setMinimumSectionSize(16);
        view->setColumnWidth(0, 20);
        for (int col = 1; col < cells->ColCount(); ++col) {
            const int button = delegate->ButtonWidth(col);
            if (button > 0) {
                cells->SetEditable(col, false);
                view->setColumnWidth(col, button + 80);
            }
        }
        view->installEventFilter(this);
        connect(delegate, &GridDelegate::buttonClicked, this, [this, table = sheet.table](int col, int row) {
            if (table == ConnectionTable::Tcp) {
                TcpGridButtonClick(col, row);
            } else {
                SerGridButtonClick(col, row);
            }
        });
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this] { UpdateConnectionCounter(); });
        connect(cells, &QAbstractItemModel::rowsInserted, this, [this] { UpdateConnectionCounter(); });
        connect(cells, &QAbstractItemModel::rowsRemoved, this, [this] { UpdateConnectionCounter(); });
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        ConnectionsPageControl->addTab(page, QString::fromLatin1(sheet.caption));
        grids_[t] = cells;
        views_[t] = view;
        delegates_[t] = delegate;
        flats_[t] = Named(new TextGrid(static_cast<int>(FlatColumnCount(sheet.table)), this), sheet.flat);
        flats_[t]->SetCell(0, 0, QStringLiteral("S"));
    }
    TcpSheet = ConnectionsPageControl->widget(0);
    H1TabSheet = ConnectionsPageControl->widget(1);
    SerialTabSheet = ConnectionsPageControl->widget(2);
    EMailSheet = ConnectionsPageControl->widget(3);
    TcpGrid = views_[0];
    TP4Grid = views_[1];
    SerGrid = views_[2];
    EMailGrid = views_[3];
    grids_[0]->SetCell(10, 0, QStringLiteral("Opt."));
    grids_[2]->SetCell(8, 0, QStringLiteral("Start Sign"));
    grids_[2]->SetCell(9, 0, QStringLiteral("End Sign"));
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
    connect(RimtollNeu, &QAction::triggered, this, &TMainForm::RimtollNeuClick);
    connect(KalvosNeu, &QAction::triggered, this, &TMainForm::KalvosNeuClick);
    connect(ClrStation, &QAction::triggered, this, &TMainForm::ClrStationClick);
    connect(Save, &QAction::triggered, this, [this] { SaveClick(true); });
    connect(Print, &QAction::triggered, this, &TMainForm::PrintClick);
    connect(Connect, &QAction::triggered, this, &TMainForm::ConnectClick);
    connect(Status, &QAction::triggered, this, &TMainForm::StatusClick);
    connect(Info, &QAction::triggered, this, &TMainForm::InfoClick);
    connect(Upload, &QAction::triggered, this, &TMainForm::UploadClick);
    connect(Download, &QAction::triggered, this, &TMainForm::DownloadClick);
    connect(Clr, &QAction::triggered, this, &TMainForm::ClrClick);
    connect(StatusVerbindungen, &QAction::triggered, this, &TMainForm::StatusVerbindungenClick);
    connect(Hilfe, &QAction::triggered, this, &TMainForm::HilfeClick);
    connect(DefaultLine, &QAction::triggered, this, &TMainForm::DefaultLineClick);
    connect(CopyLine, &QAction::triggered, this, &TMainForm::CopyLineClick);
    connect(PasteLine, &QAction::triggered, this, &TMainForm::PasteLineClick);
    connect(Export, &QAction::triggered, this, &TMainForm::ExportClick);
    connect(Import, &QAction::triggered, this, &TMainForm::ImportClick);
    connect(StatusTimer, &QTimer::timeout, this, &TMainForm::StatusTimerTick);
    connect(ConnectionsPageControl, &QTabWidget::currentChanged, this, [this] {
        ConnectionsPageControlChange();
        UpdateConnectionCounter();
    });
    connect(DNSaktiv, &QCheckBox::clicked, this, &TMainForm::DNSaktivClick);
    connect(DNSPara, &QPushButton::clicked, this, &TMainForm::DNSParaClick);
    connect(ListView, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = ListView->selectedItems();
        if (!selected.isEmpty()) ListViewSelectItem(selected.first());
    });
    connect(DirTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) DirTreeChange(DirNodePath(current));
            });
    InfoForm->SetOnShow([this] { InfoFormShow(); });

    // Help contexts and the implicit saves on focus.
    DirTree->installEventFilter(this);
    ListView->installEventFilter(this);
    RemoteAdrBox->installEventFilter(this);
    StationBar->installEventFilter(this);
    for (QWidget* field : std::initializer_list<QWidget*>{Name, IPAdrBox, MacAdrBox, SubnetBox, GatewayBox,
                                                         EMailServerAdrBox, DHCPaktiv, DNSaktiv, DNSPara, GUIaktiv,
                                                         HTTPaktiv, FTPaktiv, StationPageControl}) {
        field->installEventFilter(this);
    }
}

void TMainForm::FormCreate() {
    for (QAction* action : {Save, Print, Status, Info, Upload, Download, Clr, StatusVerbindungen}) {
        action->setEnabled(false);
    }
    SetStationPanelsVisible(false);
    SetupK2Station();
    ConnectionsPageControlChange();
    ApplyLanguage();
}

void TMainForm::FormShow() {
    LoadSettings();
    BuildDriveTree();
    move(0, 0);
    resize(900, 600);
    setWindowTitle(Qs(std::string(kBanner)));
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        if (watched == DirTree || watched == ListView) {
            SetHelpContext(watched == DirTree ? 13 : 14);
            SaveClick(false);
        } else if (watched == RemoteAdrBox || watched == StationBar) {
            SetHelpContext(42);
        } else if (watched == TcpGrid) {
            SetHelpContext(31);
        } else if (watched == TP4Grid) {
            SetHelpContext(32);
        } else if (watched == SerGrid) {
            SetHelpContext(33);
        } else if (watched == EMailGrid) {
            SetHelpContext(34);
        } else {
            SetHelpContext(21);
        }
    } else if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (watched == ListView && key->key() == Qt::Key_Delete) {
            ClrStationClick();
            return true;
        }
        for (size_t t = 0; t < kConnectionTableCount; ++t) {
            if (watched != views_[t]) continue;
            const int row = views_[t]->currentIndex().isValid() ? views_[t]->currentIndex().row() + 1 : 1;
            if (key->key() == Qt::Key_Insert) {
                InsertGridRow(static_cast<ConnectionTable>(t), row);
                return true;
            }
            if (key->key() == Qt::Key_Delete) {
                DeleteGridRow(static_cast<ConnectionTable>(t), row);
                return true;
            }
        }
    } else if (event->type() == QEvent::Resize && watched == ListView) {
        // ListViewResize
        StatusPanel0->setMinimumWidth(ListView->width());
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!closing_) FormCloseQuery();
    event->accept();
}

bool TMainForm::FormCloseQuery() {
    closing_ = true;
    SaveClick(false);
    BeendenClick();
    return true;
}

void TMainForm::BeendenClick() {
    if (StatusDisplayOn()) {
        StatusVerbindungen->setChecked(false);
        StatusVerbindungenClick(false);
    }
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
    RemoteAdrBox->setEditText(Qs(settings_.remote_address));
    DruckkopfForm->SetHeader(settings_.print);
    SetLanguageOffset(settings_.language);
    ApplyLanguage();
}

FileResult TMainForm::SaveSettings() {
    settings_.remote_address = RemoteAdrBox->currentText().toStdString();
    settings_.print = DruckkopfForm->Header();
    settings_.language = LanguageOffset();
    return qox::SaveSettings(options_.settingsPath, settings_);
}

void TMainForm::ApplyLanguage() {
    const std::pair<QAction*, int> menu[] = {
        {RiNeu, 501}, {KaNeu, 502},    {Speichern, 503}, {Beenden, 504},   {Druckkopf, 506},
        {Deutsch, 508}, {Englisch, 509}, {HilfeMenu, 510}, {Ueber, 511}};
    for (const auto& [action, number] : menu) action->setText(Lang(number));
    Datei->setTitle(Lang(500));
    Bearbeiten->setTitle(Lang(505));
    Extras->setTitle(Lang(507));

    const std::pair<QAction*, int> hints[] = {
        {RimtollNeu, 520}, {KalvosNeu, 521}, {ClrStation, 522}, {Save, 524},        {Print, 525},
        {Connect, 526},    {Status, 527},    {Info, 528},       {Upload, 529},      {Download, 530},
        {Clr, 531},        {Hilfe, 532},     {DefaultLine, 533}, {CopyLine, 534},   {PasteLine, 535}};
    for (const auto& [action, number] : hints) action->setToolTip(Lang(number));

    RemoteAdrLabel->setText(Lang(440));
    NameLabel->setText(Lang(441));
    StationAdrLabel->setText(Lang(442));
    ServerAdrLabel->setText(Lang(443));
    RemotePanel->setTitle(Lang(444));
    const std::pair<QWidget*, int> fieldHints[] = {{RemoteAdrBox, 540}, {Name, 541},        {IPAdrBox, 542},
                                                   {SubnetBox, 543},    {GatewayBox, 544},  {EMailServerAdrBox, 545},
                                                   {MacAdrBox, 546}};
    for (const auto& [field, number] : fieldHints) field->setToolTip(Lang(number));

    Titles(grids_[0], {{1, 601}, {2, 602}, {3, 603}, {4, 604}, {5, 605}, {6, 606}, {7, 607}, {8, 608}, {9, 609},
                       {11, 611}});
    Titles(grids_[1], {{1, 601}, {2, 602}, {3, 603}, {4, 604}, {5, 605}, {6, 606}, {7, 621}, {8, 620}, {9, 622},
                       {10, 610}, {11, 611}});
    Titles(grids_[2], {{1, 602}, {2, 603}, {3, 632}, {4, 605}, {7, 611}});
    Titles(grids_[3], {{1, 602}, {2, 603}, {3, 640}, {4, 641}, {5, 642}, {6, 643}, {7, 644}, {8, 645}});
    ConnectionsPageControl->setTabText(ConnectionsPageControl->indexOf(SerialTabSheet), Lang(630));
    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        const std::vector<std::string> titles = FlatTitles(static_cast<ConnectionTable>(t));
        for (size_t c = 0; c < titles.size(); ++c) flats_[t]->SetCell(static_cast<int>(c), 0, Qs(titles[c]));
    }
    if (StatusDisplayOn()) SetGridStatusColumns(true);

    DruckkopfForm->ProjektLabel->setText(Lang(460));
    DruckkopfForm->BearbeiterLabel->setText(Lang(461));
    DruckkopfForm->ThemaLabel->setText(Lang(462));
    DruckkopfForm->setWindowTitle(Lang(463));
    TInfoForm::SetCellText(InfoForm->IdentGrid, 0, 0, Lang(470));
    TInfoForm::SetCellText(InfoForm->IdentGrid, 1, 0, Lang(471));
    for (int r = 1; r <= 5; ++r) TInfoForm::SetCellText(InfoForm->IdentGrid, 0, r, Lang(471 + r));
    TInfoForm::SetCellText(InfoForm->LocalGrid, 0, 0, Lang(477));
    TInfoForm::SetCellText(InfoForm->LocalGrid, 1, 0, Lang(478));
    for (int r = 1; r <= 3; ++r) TInfoForm::SetCellText(InfoForm->LocalGrid, 0, r, Lang(478 + r));
    UpdateConnectionCounter();
}

ConnectionTable TMainForm::VisibleTable() const {
    const QWidget* page = ConnectionsPageControl->currentWidget();
    if (page == H1TabSheet) return ConnectionTable::Tp4;
    if (page == SerialTabSheet) return ConnectionTable::Serial;
    if (page == EMailSheet) return ConnectionTable::EMail;
    return ConnectionTable::Tcp;
}

TextGrid* TMainForm::Grid(ConnectionTable table) const {
    return grids_[static_cast<size_t>(table)];
}

QTableView* TMainForm::GridView(ConnectionTable table) const {
    return views_[static_cast<size_t>(table)];
}

TextGrid* TMainForm::FlatGrid(ConnectionTable table) const {
    return flats_[static_cast<size_t>(table)];
}

void TMainForm::SetStationPanelsVisible(bool visible) {
    ConnectionsPageControl->setVisible(visible);
    ConnectBar->setVisible(visible);
    StationPanel->setVisible(visible);
}

void TMainForm::UpdateConnectionCounter() {
    const ConnectionTable table = VisibleTable();
    const QTableView* view = GridView(table);
    const int row = view->currentIndex().isValid() ? view->currentIndex().row() + 1 : 1;
    StatusPanel1->setText(Qs(ConnectionCounterText(row, Grid(table)->RowCount() - 1)) + QStringLiteral(" - ") +
                          PathText(currentPath_));
}

}  // namespace vanrix::qox
