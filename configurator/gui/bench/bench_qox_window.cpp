// The window's work at every focus change and every status tick: an
// implicit save of a station with 128 lines per table (goal below 20 ms),
// and one status poll of 256 records into tables of 256 rows (goal below
// 5 ms on the GUI thread).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>

#include "configurator/gui/main_form.h"
#include "configurator/gui/text_grid.h"
#include "configurator/stationfile/station_record.h"
#include "testing/temp_dir.h"

namespace vanrix::qox {
namespace {

// Nothing in the measured paths asks anything; a call would be a fault.
class NoPrompts : public UserPrompts {
public:
    void message(MessageKind, const QString&, const QString& text) override {
        std::fprintf(stderr, "unexpected message: %s\n", text.toStdString().c_str());
    }
    bool ask(const QString&, const QString&) override { return false; }
    int choose(const QString&, const QString&, const QStringList&, int cancelIndex) override { return cancelIndex; }
    QString saveFile(const FileRequest&) override { return {}; }
    QString openFile(const FileRequest&) override { return {}; }
    int exec(QDialog&) override { return 0; }
};

struct Window {
    explicit Window(int rows) {
        const std::filesystem::path folder = dir.path() / "project";
        std::filesystem::create_directories(folder);
        WriteMarkerFile(folder);
        CreateStationFile(folder / "station.prj", StationType::K2);
        MainFormOptions options;
        options.settingsPath = dir.path() / "QOXProject.ini";
        form = std::make_unique<TMainForm>(prompts, options);
        form->SelectFolder(QString::fromStdString(folder.string()));
        auto* list = form->findChild<QTreeWidget*>(QStringLiteral("ListView"));
        QTreeWidgetItem* item = list->topLevelItem(0);
        list->setCurrentItem(item);
        item->setSelected(true);
        for (const ConnectionTable table : {ConnectionTable::Tcp, ConnectionTable::Serial, ConnectionTable::EMail,
                                            ConnectionTable::Tp4}) {
            form->Grid(table)->SetRowCount(rows + 1);
        }
        for (int row = 1; row <= rows; ++row) {
            form->TcpDefaultLine(row);
            form->Grid(ConnectionTable::Tcp)->SetCell(3, row, QString::number(row));
            form->TP4DefaultLine(row);
            form->SerDefaultLine(row);
            form->Grid(ConnectionTable::Serial)->SetCell(2, row, QString::number(row));
            form->EMailDefaultLine(row);
        }
    }
    testing::TempDir dir;
    NoPrompts prompts;
    std::unique_ptr<TMainForm> form;
};

void BM_ImplicitSave128LinesPerTable(benchmark::State& state) {
    Window window(128);
    for (auto _ : state) {
        if (!window.form->SaveClick(false)) state.SkipWithError("save failed");
    }
    state.SetLabel("goal below 20 ms");
}
BENCHMARK(BM_ImplicitSave128LinesPerTable)->Unit(benchmark::kMillisecond);

void BM_StatusPoll256Records(benchmark::State& state) {
    Window window(256);
    std::vector<ConnectionStatusRecord> records;
    for (int32_t id = 1; id <= 256; ++id) records.push_back({id % 2 == 0 ? 13 : 50, id, id % 3 - 1});
    for (auto _ : state) window.form->ConnStatusReceived(records, 0);
    state.SetLabel("goal below 5 ms");
}
BENCHMARK(BM_StatusPoll256Records)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanrix::qox

// The application lives on main's stack: a static one would be destroyed
// in the exit handlers, after Qt's own globals are gone.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
