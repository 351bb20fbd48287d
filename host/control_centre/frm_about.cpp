#include "host/control_centre/frm_about.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "host/control_centre/artwork.h"
#include "host/control_centre/form_support.h"
#include "host/cpu_host/cpu_control.h"

namespace vanrix::Mirtel {

frmAbout::frmAbout(Brosel::ctlMirtel* cpu, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::MSWindowsFixedSizeDialogHint),
      m_ctlBrosel(cpu),
      pnlControl(Named(new QWidget(this), "pnlControl")),
      btnOK(Named(new QPushButton(QStringLiteral("OK"), pnlControl), "btnOK")),
      lblInfo(Named(new QLabel(this), "lblInfo")),
      pbCI(Named(new QLabel(this), "pbCI")),
      lblCopyright(Named(new QLabel(QStringLiteral("Copyright \u00A9 2026 Vanrix developers.\nAll rights reserved."), this),
                         "lblCopyright")),
      lblHTTP(Named(new QLabel(QStringLiteral("<a href=\"https://tessaroviel.example/\">https://tessaroviel.example/</a>"),
                              this),
                    "lblHTTP")) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About - Tessaroviel"));
    setFixedSize(440, 220);

    // The logo is drawn at 64 pixels and the label is fixed at 64, so the pixmap fills it exactly.
    pbCI->setPixmap(QPixmap::fromImage(DrawLogo(64)));
    pbCI->setFixedSize(64, 64);
    lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblInfo->setWordWrap(true);
    lblHTTP->setOpenExternalLinks(true);

    auto* text = new QVBoxLayout;
    text->addWidget(lblInfo, 1);
    text->addWidget(lblCopyright);
    text->addWidget(lblHTTP);
    auto* body = new QHBoxLayout;
    body->addWidget(pbCI, 0, Qt::AlignTop);
    body->addSpacing(12);
    body->addLayout(text, 1);

    auto* control = new QHBoxLayout(pnlControl);
    control->setContentsMargins(0, 0, 0, 0);
    control->addStretch(1);
    control->addWidget(btnOK);

    // The layout set on the dialog holds the body above the button row, where a stretch pushes OK
    // to the right.
    auto* window = new QVBoxLayout(this);
    window->addLayout(body, 1);
    window->addWidget(pnlControl);

    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &frmAbout::btnOK_Click);
}

void frmAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // m_loaded makes the version load run once, however often the dialog is shown.
    if (!m_loaded) frmAbout_Load();
}

void frmAbout::frmAbout_Load() {
    m_loaded = true;
    DropExceptions([this] {
        const char* version = m_ctlBrosel->getVersion();
        // A null version becomes empty text, and three line breaks come before it in the
        // top-aligned label.
        lblInfo->setText(QStringLiteral("\n") + QStringLiteral("\n\n") + QString::fromUtf8(version ? version : ""));
    });
}

void frmAbout::btnOK_Click() {
    DropExceptions([this] { accept(); });
}

}  // namespace vanrix::Mirtel
