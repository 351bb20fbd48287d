// StationEditor: its layout, the address fields and extensions, loading the
// station into them and collecting it back.
#include "configurator/gui/station_editor.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "configurator/gui/dns_form.h"
#include "configurator/gui/grid_delegate.h"
#include "configurator/gui/history_box.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/option_forms.h"
#include "configurator/gui/project_browser.h"
#include "configurator/gui/text_grid.h"
#include "configurator/gui/user_prompts.h"
#include "configurator/gui/text_input.h"

namespace vanrix::qox {
namespace {

// The help context of the address fields; each table has its own.
constexpr int kFieldsHelpContext = 21;

void SetBox(THistoryBox* box, const std::string& text) {
    // setEditText changes only the edit field and leaves the history entries as they are.
    box->setEditText(Qs(text));
}

std::string BoxText(const THistoryBox* box) {
    // For an editable combo box, currentText is the edit field's text, typed or picked.
    return box->currentText().toStdString();
}

}  // namespace

StationEditor::StationEditor(UserPrompts& prompts, const ProjectBrowser& browser, std::function<bool()> save,
                             QWidget* parent)
    : QWidget(parent), prompts_(prompts), browser_(browser), save_(std::move(save)) {
    setObjectName(QStringLiteral("StationEditor"));
    RightSplitter = Named(new QSplitter(Qt::Vertical, this), "RightSplitter");
    auto* upper = Named(new QWidget(RightSplitter), "UpperPanel");
    // Both panels are built before any connect below, since the connects use their widgets.
    StationPanel = BuildStationPanel(upper);
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->addWidget(StationPanel, 1);
    QWidget* lower = BuildTables();
    RightSplitter->addWidget(upper);
    RightSplitter->addWidget(lower);
    // Index 1 is the lower, table part, which takes the extra height when the splitter grows.
    RightSplitter->setStretchFactor(1, 1);
    RightSplitter->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(RightSplitter);

    TcpOptionenForm = std::make_unique<TTcpOptionenForm>(this);
    SerialParaForm = std::make_unique<TSerialParaForm>(this);
    SerialTimeForm = std::make_unique<TSerialTimeForm>(this);
    DNSForm = std::make_unique<TDNSForm>(prompts_, this);

    connect(DefaultLine, &QAction::triggered, this, &StationEditor::DefaultLineClick);
    connect(CopyLine, &QAction::triggered, this, &StationEditor::CopyLineClick);
    connect(PasteLine, &QAction::triggered, this, &StationEditor::PasteLineClick);
    connect(Export, &QAction::triggered, this, &StationEditor::ExportClick);
    connect(Import, &QAction::triggered, this, &StationEditor::ImportClick);
    connect(ConnectionsPageControl, &QTabWidget::currentChanged, this, [this] {
        // The address fields are rearranged for the new table before listeners hear of the change.
        ConnectionsPageControlChange();
        emit currentConnectionChanged();
    });
    connect(DNSaktiv, &QCheckBox::clicked, this, &StationEditor::DNSaktivClick);
    // Host names are addresses only with DNS, so the marks follow the box.
    connect(DNSaktiv, &QCheckBox::toggled, this, [this] {
        // toggled also fires when ShowStationFields sets the box in code, so the tables are
        // repainted after a load too.
        for (QTableView* view : views_) view->viewport()->update();
    });
    for (THistoryBox* box : {IPAdrBox, SubnetBox, GatewayBox, EMailServerAdrBox, MacAdrBox}) {
        // Each keystroke re-marks all five fields without reporting; leaving a field also reports
        // its problem, so the message comes once per edit rather than once per key.
        connect(box, &QComboBox::editTextChanged, this, [this] { MarkFields(); });
        connect(box->lineEdit(), &QLineEdit::editingFinished, this, [this, box] { MarkFields(box); });
    }
    connect(DNSPara, &QPushButton::clicked, this, &StationEditor::DNSParaClick);
    // Help contexts; the tables' filters are installed with the tables.
    for (QWidget* field : std::initializer_list<QWidget*>{Name, IPAdrBox, MacAdrBox, SubnetBox, GatewayBox,
                                                         EMailServerAdrBox, DHCPaktiv, DNSaktiv, DNSPara, GUIaktiv,
                                                         HTTPaktiv, FTPaktiv, StationPageControl}) {
        // Focus in any of these fields gives help context 21 through eventFilter.
        field->installEventFilter(this);
    }

    // No station yet; the tabs of a K2 station.
    SetPanelsVisible(false);
    // Until a station is loaded, the editor is hidden and laid out as for a K2 station.
    SetupK2Station();
    ConnectionsPageControlChange();
}

StationEditor::~StationEditor() = default;

QWidget* StationEditor::BuildStationPanel(QWidget* parent) {
    auto* panel = Named(new QWidget(parent), "StationPanel");
    StationPageControl = Named(new QTabWidget(panel), "StationPageControl");
    // The sheets are made without a parent; addTab gives them to the tab widget.
    AdressenSheet = Named(new QWidget, "AdressenSheet");
    ZV3Para = Named(new QWidget, "ZV3Para");
    StationPageControl->addTab(AdressenSheet, QString());
    StationPageControl->addTab(ZV3Para, QString());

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
    DHCPaktiv = Named(new QCheckBox(AdressenSheet), "DHCPaktiv");
    DNSaktiv = Named(new QCheckBox(AdressenSheet), "DNSaktiv");
    DNSPara = Named(new QPushButton(QStringLiteral("DNS..."), AdressenSheet), "DNSPara");
    NameLabel->setBuddy(Name);
    StationAdrLabel->setBuddy(IPAdrBox);
    ServerAdrLabel->setBuddy(EMailServerAdrBox);

    auto* grid = new QGridLayout(AdressenSheet);
    grid->addWidget(NameLabel, 0, 0);
    grid->addWidget(Name, 0, 1);
    grid->addWidget(StationAdrLabel, 1, 0);
    grid->addWidget(IPAdrBox, 1, 1);
    // The IP and MAC boxes share one cell; ConnectionsPageControlChange never shows both at once,
    // since Tp4 shows the MAC box and TCP and e-mail show the IP box.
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
    // Column 3 holds no widget; it shares the spare width with column 1, so the check box column 2
    // sits between them.
    grid->setColumnStretch(3, 1);
    // Each tab shows other fields; hidden ones keep their room, so the panel
    // and the tables below it stay where they are.
    for (QWidget* field : std::initializer_list<QWidget*>{StationAdrLabel, IPAdrBox, MacAdrBox, SubnetLabel, SubnetBox,
                                                         GatewayLabel, GatewayBox, ServerAdrLabel, EMailServerAdrBox,
                                                         DHCPaktiv, DNSaktiv, DNSPara}) {
        QSizePolicy policy = field->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        field->setSizePolicy(policy);
    }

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

void StationEditor::ApplyLanguage() {
    StationPageControl->setTabText(StationPageControl->indexOf(AdressenSheet), Lang(text::kAddressesTab));
    StationPageControl->setTabText(StationPageControl->indexOf(ZV3Para), Lang(text::kExtensionsTab));
    DHCPaktiv->setText(Lang(text::kDhcpActive));
    DNSaktiv->setText(Lang(text::kDnsActive));
    NameLabel->setText(Lang(441));
    StationAdrLabel->setText(Lang(442));
    ServerAdrLabel->setText(Lang(443));
    const std::pair<QWidget*, int> fieldHints[] = {{Name, 541},       {IPAdrBox, 542},          {SubnetBox, 543},
                                                   {GatewayBox, 544}, {EMailServerAdrBox, 545}, {MacAdrBox, 546}};
    hints_.clear();
    for (const auto& [field, number] : fieldHints) {
        field->setToolTip(Lang(number));
        // The hints are kept as well, because MarkFields rebuilds each tooltip from its hint plus
        // any problem.
        hints_.emplace_back(field, Lang(number));
    }
    ApplyTableLanguage();
    // MarkFields runs after hints_ is refilled, so the tooltips of bad fields also get the new
    // language's hint.
    MarkFields();
    for (TOptionForm* form : std::initializer_list<TOptionForm*>{TcpOptionenForm.get(), SerialParaForm.get(),
                                                                SerialTimeForm.get()}) {
        form->ApplyLanguage();
    }
    DNSForm->ApplyLanguage();
}

void StationEditor::SetPanelsVisible(bool visible) {
    ConnectionsPageControl->setVisible(visible);
    ConnectBar->setVisible(visible);
    StationPanel->setVisible(visible);
}

bool StationEditor::PanelsVisible() const {
    // isVisibleTo(this) reports the state set by SetPanelsVisible even while the editor itself is
    // hidden.
    return ConnectionsPageControl->isVisibleTo(this);
}

bool StationEditor::eventFilter(QObject* watched, QEvent* event) {
    const auto view = std::find(views_.begin(), views_.end(), watched);
    const bool inTable = view != views_.end();
    // views_, helpContexts_ and grids_ are indexed in ConnectionTable order; for any other watched
    // object `t` is views_.size() and is used only when inTable is true.
    const auto t = static_cast<size_t>(view - views_.begin());
    if (event->type() == QEvent::FocusIn) {
        emit helpContextChanged(inTable ? helpContexts_[t] : kFieldsHelpContext);
    } else if (event->type() == QEvent::KeyPress && inTable) {
        const auto table = static_cast<ConnectionTable>(t);
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Insert and Delete are consumed, so the table view does not handle them itself.
        if (key == Qt::Key_Insert) {
            InsertGridRow(table, CurrentRow(table));
            return true;
        }
        if (key == Qt::Key_Delete) {
            DeleteGridRow(table, CurrentRow(table));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

StationView StationEditor::CollectView() const {
    StationView view = CollectFields();
    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        const TextGrid* grid = grids_[t];
        std::vector<GridRow>& rows = view.grids[t];
        rows.reserve(static_cast<size_t>(grid->RowCount() - 1));
        // Row 0 and column 0 are skipped; example: a grid with RowCount 4 and ColCount 6 gives 3
        // rows of 5 cells, read as Cell(column, row).
        for (int r = 1; r < grid->RowCount(); ++r) {
            GridRow row;
            row.reserve(static_cast<size_t>(grid->ColCount() - 1));
            for (int c = 1; c < grid->ColCount(); ++c) row.push_back(grid->Cell(c, r).toStdString());
            rows.push_back(std::move(row));
        }
    }
    return view;
}

StationView StationEditor::CollectFields() const {
    StationView view;
    // The type comes from the last load, not from any field.
    view.type = currentType_;
    view.name = Name->text().toStdString();
    view.ip_addr = BoxText(IPAdrBox);
    view.ip_mask = BoxText(SubnetBox);
    view.ip_rout = BoxText(GatewayBox);
    view.mac_adr = BoxText(MacAdrBox);
    view.email_server_adr = BoxText(EMailServerAdrBox);
    view.gui = GUIaktiv->isChecked();
    view.http = HTTPaktiv->isChecked();
    view.ftp = FTPaktiv->isChecked();
    view.dhcp = DHCPaktiv->isChecked();
    view.dns = DNSaktiv->isChecked();
    // Domain and server are read from the DNS dialog's fields, which ShowStationFields keeps in
    // step with the station.
    view.domain_name = DNSForm->DomainName->text().toStdString();
    view.dns_server = DNSForm->DNSServer->text().toStdString();
    return view;
}

void StationEditor::MarkSaved() {
    // The snapshot covers the fields and every grid; IsModified compares the current view against
    // it.
    saved_ = CollectView();
}

void StationEditor::MarkUnsaved() {
    saved_.reset();
}

bool StationEditor::IsModified() const {
    // Without a snapshot, as after MarkUnsaved, the station counts as modified; with one, edits
    // undone by hand count as unmodified.
    return !saved_ || CollectView() != *saved_;
}

void StationEditor::AgreeToLeaveOut(bool agreed) {
    if (agreed) {
        // This records the view that the user agreed to leave unsaved; LeaveOutAgreed holds only
        // while nothing has changed since.
        leaveOutAgreed_ = CollectView();
    } else {
        leaveOutAgreed_.reset();
    }
}

bool StationEditor::LeaveOutAgreed() const {
    return leaveOutAgreed_ && CollectView() == *leaveOutAgreed_;
}

void StationEditor::RememberDisk() {
    // The stamp belongs to the browser's current path; DiskChanged compares the file's present
    // stamp against it.
    disk_ = StampOf(browser_.CurrentPath());
}

bool StationEditor::DiskChanged() const {
    return StampOf(browser_.CurrentPath()) != disk_;
}

void StationEditor::MarkFields(QWidget* reported) {
    // The fields are collected once and passed to each check, rather than once per widget.
    const StationView fields = CollectFields();
    for (QWidget* widget : {IPAdrBox, SubnetBox, GatewayBox, EMailServerAdrBox, MacAdrBox}) {
        const QString problem = FieldProblem(widget, fields);
        QString hint;
        // A widget without a hint gets an empty one, so its tooltip shows only the problem, if
        // any.
        for (const auto& [hinted, text] : hints_) {
            if (hinted == widget) hint = text;
        }
        widget->setStyleSheet(problem.isEmpty()
                                  ? QString()
                                  : QStringLiteral("QComboBox { color: rgb(176, 0, 0); background: rgb(255, 224, 224); }"));
        widget->setToolTip(problem.isEmpty() ? hint : hint + QLatin1Char('\n') + problem);
        // Report gets a check rather than its text, so LastReport re-checks the field's current
        // value later; a field fixed since then gives an empty text.
        if (!problem.isEmpty() && widget == reported) Report([this, widget] { return FieldProblem(widget); });
    }
}

QString StationEditor::FieldProblem(QWidget* field) const { return FieldProblem(field, CollectFields()); }

QString StationEditor::FieldProblem(QWidget* field, const StationView& fields) const {
    // Only these five widgets are checked; any other widget gives an empty text.
    const std::pair<QWidget*, StationField> checked[] = {
        {IPAdrBox, StationField::IpAddr},     {SubnetBox, StationField::IpMask},
        {GatewayBox, StationField::IpRout},   {EMailServerAdrBox, StationField::EMailServerAdr},
        {MacAdrBox, StationField::MacAdr}};
    for (const auto& [widget, which] : checked) {
        if (widget != field) continue;
        const auto bad = CheckStationField(fields, which);
        return bad ? Qs(BadValueText(*bad)) : QString();
    }
    return {};
}

void StationEditor::Report(std::function<QString()> report) {
    const QString problem = report();
    // An empty problem keeps the previous lastReport_ and emits nothing.
    if (problem.isEmpty()) return;
    lastReport_ = std::move(report);
    emit badValueEntered(problem);
}

QString StationEditor::LastReport() const {
    return lastReport_ ? lastReport_() : QString();
}

QString StationEditor::StationName() const {
    return Name->text();
}

void StationEditor::LoadStation(QTreeWidgetItem* item) {
    // Corrections and the last report are cleared first, so a failed load leaves neither from the
    // previous station.
    corrections_.clear();
    lastReport_ = nullptr;
    const auto file = StationFile::Load(browser_.CurrentPath());
    // An unreadable file returns here, and the previous station's fields stay on screen.
    if (!file) return;
    corrections_ = FindCountCorrections(*file);
    // The caption is the list item's text, or the browser's current name for a file that is not
    // listed.
    const std::string caption = item != nullptr ? item->text(0).toStdString() : browser_.CurrentName().toStdString();
    const auto view = LoadStationView(*file, caption);
    if (!view) return;
    // The name field is set only when the station came from a list item; otherwise Name keeps its
    // text.
    ShowStationFields(*view, item != nullptr);
    // The type is set before the tab setup, because hiding tabs can switch the current tab, and
    // ConnectionsPageControlChange reads currentType_.
    currentType_ = view->type;
    if (currentType_ == StationType::Rimtoll) {
        SetupRimtollStation();
    } else {
        SetupK2Station();
    }
    FillGrids(*view);
    SizeColumns();
}

void StationEditor::ShowStationFields(const StationView& view, bool withName) {
    if (withName) Name->setText(Qs(view.name));
    SetBox(IPAdrBox, view.ip_addr);
    SetBox(SubnetBox, view.ip_mask);
    SetBox(GatewayBox, view.ip_rout);
    SetBox(EMailServerAdrBox, view.email_server_adr);
    SetBox(MacAdrBox, view.mac_adr);
    GUIaktiv->setChecked(view.gui);
    HTTPaktiv->setChecked(view.http);
    FTPaktiv->setChecked(view.ftp);
    DHCPaktiv->setChecked(view.dhcp);
    DNSaktiv->setChecked(view.dns);
    // The DNS dialog's values follow the station, so that a save never
    // writes another station's (or no) domain and server.
    DNSForm->DomainName->setText(Qs(view.domain_name));
    DNSForm->DNSServer->setText(Qs(view.dns_server));
}

void StationEditor::SetupRimtollStation() {
    // A Rimtoll station shows the H1 tab in place of the serial tab.
    ConnectionsPageControl->setTabVisible(ConnectionsPageControl->indexOf(H1TabSheet), true);
    ConnectionsPageControl->setTabVisible(ConnectionsPageControl->indexOf(SerialTabSheet), false);
    // These fields are hidden; a later tab change shows, for a Rimtoll station, only the MAC box
    // on the Tp4 tab.
    for (QWidget* field : std::initializer_list<QWidget*>{IPAdrBox, SubnetBox, MacAdrBox, GatewayBox, DHCPaktiv,
                                                         DNSaktiv, DNSPara}) {
        field->hide();
    }
    for (GridDelegate* delegate : delegates_) delegate->SetStationType(StationType::Rimtoll);
}

void StationEditor::SetupK2Station() {
    ConnectionsPageControl->setTabVisible(ConnectionsPageControl->indexOf(H1TabSheet), false);
    ConnectionsPageControl->setTabVisible(ConnectionsPageControl->indexOf(SerialTabSheet), true);
    for (QWidget* field : std::initializer_list<QWidget*>{IPAdrBox, GatewayBox, SubnetBox, DHCPaktiv, DNSaktiv}) {
        field->show();
    }
    // The DNS button follows the DNS box, as it does in DNSaktivClick.
    DNSPara->setVisible(DNSaktiv->isChecked());
    MacAdrBox->hide();
    for (GridDelegate* delegate : delegates_) delegate->SetStationType(StationType::K2);
}

void StationEditor::ConnectionsPageControlChange() {
    // Every address field is hidden first, and only those of the visible table are shown again;
    // their retained size keeps the layout still.
    for (QWidget* field : std::initializer_list<QWidget*>{
             StationAdrLabel, IPAdrBox, SubnetLabel, SubnetBox, GatewayLabel, GatewayBox, MacAdrBox, ServerAdrLabel,
             EMailServerAdrBox, DHCPaktiv, DNSaktiv, DNSPara}) {
        field->hide();
    }
    // Example: a Rimtoll station on the TCP tab shows no address field, while on the Tp4 tab both
    // station types show the label with the MAC box.
    const bool k2 = currentType_ == StationType::K2;
    switch (VisibleTable()) {
        case ConnectionTable::Tcp:
            if (!k2) break;
            for (QWidget* field : std::initializer_list<QWidget*>{StationAdrLabel, IPAdrBox, SubnetLabel, SubnetBox,
                                                                 GatewayLabel, GatewayBox, DHCPaktiv, DNSaktiv}) {
                field->show();
            }
            DNSPara->setVisible(DNSaktiv->isChecked());
            break;
        case ConnectionTable::Tp4:
            StationAdrLabel->show();
            MacAdrBox->show();
            break;
        case ConnectionTable::EMail:
            if (!k2) break;
            for (QWidget* field : std::initializer_list<QWidget*>{StationAdrLabel, IPAdrBox, SubnetLabel, SubnetBox,
                                                                 GatewayLabel, GatewayBox, ServerAdrLabel,
                                                                 EMailServerAdrBox}) {
                field->show();
            }
            break;
        // The serial tab shows no address fields.
        case ConnectionTable::Serial: break;
    }
}

void StationEditor::IPAdrBoxDropDown(THistoryBox* box) {
    box->DropDown();
}

void StationEditor::DNSaktivClick() {
    // isVisibleTo(AdressenSheet) shows the button only while the tab shows the DNS box, even when
    // the editor itself is hidden.
    DNSPara->setVisible(DNSaktiv->isChecked() && DNSaktiv->isVisibleTo(AdressenSheet));
}

void StationEditor::DNSParaClick() {
    // The DNS dialog's fields have a help context of their own.
    emit helpContextChanged(41);
    DNSForm->Prepare(Name->text(), browser_.CurrentPath());
    // Its OK writes [DNS] into the file at once: that write is this window's own.
    const bool ours = !DiskChanged();
    // A cancelled dialog leaves the remembered stamp as it was.
    if (prompts_.exec(*DNSForm) == QDialog::Accepted && ours) RememberDisk();
}

}  // namespace vanrix::qox
