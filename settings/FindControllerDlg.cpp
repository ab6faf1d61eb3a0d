/*
 * Builds the search window from a settings record it only reads, shows the worst-case duration of
 * a search, and on Start runs RunSearch on a std::thread over an MbusSearchLink made for the
 * socket or the serial line. The worker hands progress, each found device and the final result to
 * the window's thread as queued calls, so OnProgress, OnFound and OnFinished run there and are the
 * only code that touches the widgets and m_found. Cancel sets the shared atomic flag and
 * interrupts the link. StopWorker adds the join and drops the link, and runs before each Start, on
 * close, on reject and in the destructor. "Use these settings" copies the selected row into
 * m_chosen, and ApplyFoundSettings writes such a result into a settings record.
 */
#include "settings/FindControllerDlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "base/TextArgs.h"
#include "base/TextUtil.h"
#include "base/qt/HelpWindow.h"
#include "base/qt/QtText.h"
#include "link/Connection.h"

namespace {

QString Number(long long n) {
    return QString::number(n);
}

// The views point into texts, which lives until Substitute has returned. The arguments replace the
// placeholders of the language text for key, in the order given.
QString Fill(const char16_t* key, std::initializer_list<QString> args) {
    std::vector<std::u16string> texts;
    for (const QString& a : args) texts.push_back(U16(a));
    const std::vector<std::u16string_view> views(texts.begin(), texts.end());
    return Q(TextUtil::Substitute(CLanguage::GetText(key), views));
}

QString Duration(int64_t ms) {
    // Rounds up to whole seconds, so 1 ms shows as 0 min 1 s, and 61001 ms gives 62 s, shown as 1
    // min 2 s.
    const int64_t seconds = (ms + 999) / 1000;
    return Fill(u"TEXT_FIND_MIN_S", {Number(seconds / 60), Number(seconds % 60)});
}

QString ParityText(MBUS_COM_PARITY parity) {
    // Any parity other than odd or even reads as none.
    return Tr(parity == MBUS_COM_PARITY_ODD    ? u"TEXT_FIND_PARITY_ODD"
              : parity == MBUS_COM_PARITY_EVEN ? u"TEXT_FIND_PARITY_EVEN"
                                               : u"TEXT_FIND_PARITY_NONE");
}

SearchSetting CurrentSetting(const CAppSettings& s) {
    // Maps the stored list indexes to the link's framing, speed and parity values, in that order.
    return {MapProtocol(s.m_nProtocol), MapComBaud(s.m_nSpeed), MapComParity(s.m_nParity)};
}

}  // namespace

void ApplyFoundSettings(const FoundDevice& found, CAppSettings& settings) {
    // The unit is taken for both kinds of line; a socket keeps its own protocol, speed and parity.
    settings.m_nUnitId = found.probe.unit;
    if (settings.UsesSocket()) return;
    // Stored protocol index 1 is ASCII and 0 is RTU.
    settings.m_nProtocol = found.probe.setting.framing == MBUS_PROTOCOL_ASCII ? 1 : 0;
    // The stored speed is an index into kMbusLineSpeeds. A baud with no entry there leaves
    // m_nSpeed as it was.
    for (int i = 0; i < kMbusLineSpeedCount; ++i)
        if (kMbusLineSpeeds[i].baud == found.probe.setting.baud) settings.m_nSpeed = i;
    // The found parity value is stored unchanged as the setting.
    settings.m_nParity = found.probe.setting.parity;
}

FindControllerDlg::FindControllerDlg(const CAppSettings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings) {
    setObjectName(QStringLiteral("FindControllerDlg"));
    setWindowTitle(Tr(u"IDD_FIND_CONTROLLER"));
    HelpWindow::SetSection(this, "find");

    // The label names the address and TCP port for a socket, and otherwise the serial link text.
    const bool socket = settings.UsesSocket();
    m_where = new QLabel(this);
    m_where->setWordWrap(true);
    if (socket)
        m_where->setText(Fill(u"TEXT_FIND_WHERE_SOCKET",
                              {QString::fromStdString(IpAddressText(settings.m_dwIpAddress) + ":" +
                                                      std::to_string(settings.m_nTcpPort))}));
    else
        m_where->setText(Fill(u"TEXT_FIND_WHERE_SERIAL", {QString::fromStdString(LinkText(settings))}));
    m_estimate = new QLabel(this);
    m_estimate->setObjectName(QStringLiteral("FindEstimate"));
    m_estimate->setWordWrap(true);

    m_first = new QRadioButton(Tr(u"IDC_FIND_FIRST"), this);
    m_all = new QRadioButton(Tr(u"IDC_FIND_ALL"), this);
    // The "first" search is the default; m_all selects findAll in Start.
    m_first->setChecked(true);
    m_latency = new QSpinBox(this);
    m_latency->setObjectName(QStringLiteral("FindLatency"));
    // The device latency goes into Options(), and so into both the estimate and the search, in
    // milliseconds from 5 to 5000.
    m_latency->setRange(5, 5000);
    m_latency->setValue(kSearchDefaultLatencyMs);
    auto* latencyRow = new QHBoxLayout;
    latencyRow->addWidget(new QLabel(Tr(u"IDC_FIND_LATENCY"), this));
    latencyRow->addWidget(m_latency);
    latencyRow->addStretch(1);

    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("FindStatus"));

    m_results = new QTableWidget(0, 6, this);
    m_results->setObjectName(QStringLiteral("FindResults"));
    m_results->setHorizontalHeaderLabels({Tr(u"IDC_FIND_COL_FRAMING"), Tr(u"IDC_FIND_COL_SPEED"),
                                          Tr(u"IDC_FIND_COL_PARITY"), Tr(u"IDC_FIND_COL_UNIT"),
                                          Tr(u"IDC_FIND_COL_DEVICE"), Tr(u"IDC_FIND_COL_FIRMWARE")});
    m_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_results->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_results->setSelectionMode(QAbstractItemView::SingleSelection);
    m_results->verticalHeader()->hide();
    m_results->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_results->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);

    m_start = new QPushButton(Tr(u"IDC_FIND_START"), this);
    m_start->setObjectName(QStringLiteral("FindStart"));
    m_use = new QPushButton(Tr(u"IDC_FIND_USE"), this);
    m_use->setObjectName(QStringLiteral("FindUse"));
    m_use->setEnabled(false);
    m_close = new QPushButton(Tr(u"IDC_FIND_CLOSE"), this);
    m_close->setObjectName(QStringLiteral("FindClose"));
    // With no auto-default button, Enter in the latency field does not start, use or close.
    for (QPushButton* b : {m_start, m_use, m_close}) b->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_use);
    buttons->addStretch(1);
    buttons->addWidget(m_close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_where);
    layout->addWidget(m_estimate);
    layout->addWidget(m_first);
    layout->addWidget(m_all);
    layout->addLayout(latencyRow);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addWidget(m_results, 1);
    layout->addLayout(buttons);

    connect(m_latency, &QSpinBox::valueChanged, this, [this] { UpdateEstimate(); });
    // One button both starts and cancels. Running() is true from Start until OnFinished sets
    // m_finished.
    connect(m_start, &QPushButton::clicked, this, [this] { Running() ? Cancel() : Start(); });
    connect(m_results, &QTableWidget::itemSelectionChanged, this, [this] {
        const int row = m_results->currentRow();
        // Only rows found as a controller can be used. A row of another device leaves the button
        // disabled.
        m_use->setEnabled(row >= 0 && row < static_cast<int>(m_found.size()) &&
                          m_found[static_cast<size_t>(row)].controller);
    });
    connect(m_use, &QPushButton::clicked, this, [this] {
        const int row = m_results->currentRow();
        if (row < 0 || row >= static_cast<int>(m_found.size())) return;
        // Table rows and m_found share indexes, because OnFound appends to both and Start clears
        // both.
        m_chosen = m_found[static_cast<size_t>(row)];
        // Cancel only asks the worker to stop. The join follows in the next StopWorker or in the
        // destructor.
        Cancel();
        accept();
    });
    connect(m_close, &QPushButton::clicked, this, [this] { reject(); });
    UpdateEstimate();
    resize(560, 460);
}

FindControllerDlg::~FindControllerDlg() {
    StopWorker();
}

// The unit is clamped to 1..247, so a stored 0 searches from unit 1 and 300 from unit 247. Two
// stop bits are used only when the stored stop setting maps to MBUS_COM_STOP_2.
SearchOptions FindControllerDlg::Options() const {
    SearchOptions o;
    o.socket = m_settings.UsesSocket();
    o.current = CurrentSetting(m_settings);
    o.currentUnit = std::clamp<int>(m_settings.m_nUnitId, 1, 247);
    o.stopBits = MapComStop(m_settings.m_nStopBits) == MBUS_COM_STOP_2 ? 2 : 1;
    o.deviceLatencyMs = m_latency->value();
    return o;
}

void FindControllerDlg::UpdateEstimate() {
    m_estimate->setText(Fill(u"TEXT_FIND_ESTIMATE", {Duration(SearchWorstCaseMs(Options()))}));
}

void FindControllerDlg::Start() {
    // Joins any earlier search and releases its link before m_link is replaced. m_cancel is
    // cleared only afterwards, because StopWorker sets it and would otherwise end the new search
    // at once.
    StopWorker();
    m_found.clear();
    m_results->setRowCount(0);
    m_use->setEnabled(false);
    m_cancel = false;
    m_finished = false;
    const SearchOptions options = Options();
    if (options.socket)
        m_link = std::make_unique<MbusSearchLink>(MbusSearchLink::Socket(
            IpAddressText(m_settings.m_dwIpAddress), m_settings.m_nTcpPort, m_settings.IsRtuOverTcp()));
    else
        m_link = std::make_unique<MbusSearchLink>(
            MbusSearchLink::Serial(LinkText(m_settings), MapComStop(m_settings.m_nStopBits)));
    m_start->setText(Tr(u"IDC_FIND_CANCEL"));
    for (QWidget* w : std::initializer_list<QWidget*>{m_first, m_all, m_latency}) w->setEnabled(false);
    // The bar counts the settings in the search order; OnProgress sets how many of them are done.
    m_progress->setRange(0, static_cast<int>(SearchOrder(options).size()));
    m_progress->setValue(0);
    const bool findAll = m_all->isChecked();
    // The worker uses this raw pointer. m_link keeps the link alive until the thread has been
    // joined, by StopWorker or in OnFinished.
    MbusSearchLink* link = m_link.get();
    // Results travel to the window's thread; the window outlives the worker.
    m_worker = std::thread([this, link, options, findAll] {
        const SearchResult result = RunSearch(
            *link, options, findAll, m_cancel,
            [this](const SearchProgress& p) {
                // p is copied into the queued call, so the window's thread gets its own copy after
                // the worker moves on.
                QMetaObject::invokeMethod(
                    this, [this, p] { OnProgress(p); }, Qt::QueuedConnection);
            },
            [this](const FoundDevice& d) {
                QMetaObject::invokeMethod(
                    this, [this, d] { OnFound(d); }, Qt::QueuedConnection);
            });
        // Posted as the worker's last act, so OnFinished runs after the progress and found calls
        // posted before it.
        QMetaObject::invokeMethod(
            this, [this, result] { OnFinished(result); }, Qt::QueuedConnection);
    });
}

void FindControllerDlg::Cancel() {
    m_cancel = true;
    // The flag is passed to RunSearch; Interrupt acts on the link itself.
    if (m_link) m_link->Interrupt();
}

void FindControllerDlg::StopWorker() {
    Cancel();
    // The join comes before the reset because the worker still holds the raw link pointer. With no
    // worker, only the reset happens.
    if (m_worker.joinable()) m_worker.join();
    m_link.reset();
}

void FindControllerDlg::OnProgress(const SearchProgress& p) {
    m_progress->setValue(static_cast<int>(p.done));
    m_status->setText(Fill(u"TEXT_FIND_LEFT", {Number(static_cast<long long>(p.done)),
                                               Number(static_cast<long long>(p.total)), Duration(p.msLeft)}));
}

void FindControllerDlg::OnFound(const FoundDevice& d) {
    m_found.push_back(d);
    const int row = m_results->rowCount();
    m_results->insertRow(row);
    const bool socket = m_settings.UsesSocket();
    // On a socket the framing column shows TCP or RTU / TCP, and speed and parity stay blank. A
    // device that is not the controller gets its nonzero device code appended, e.g. code 12 gives
    // the "other" text followed by " (12)".
    const QString cells[] = {
        socket ? (m_settings.IsRtuOverTcp() ? QStringLiteral("RTU / TCP") : QStringLiteral("TCP"))
               : (d.probe.setting.framing == MBUS_PROTOCOL_ASCII ? QStringLiteral("ASCII")
                                                                 : QStringLiteral("RTU")),
        socket ? QString() : Number(d.probe.setting.baud),
        socket ? QString() : ParityText(d.probe.setting.parity),
        Number(d.probe.unit),
        d.controller ? Tr(u"TEXT_FIND_CONTROLLER")
                     : Tr(u"TEXT_FIND_OTHER") +
                           (d.deviceCode ? QStringLiteral(" (") + Number(d.deviceCode) + QStringLiteral(")")
                                         : QString()),
        d.controller
            ? QString::fromStdU16String(FirmwareText(d.firmware, socket && !m_settings.IsRtuOverTcp()))
            : QString()};
    for (int c = 0; c < 6; ++c) m_results->setItem(row, c, new QTableWidgetItem(cells[c]));
    // The first controller found is selected when nothing is selected yet, which enables the Use
    // button through the selection handler.
    if (d.controller && m_results->currentRow() < 0) m_results->selectRow(row);
}

void FindControllerDlg::OnFinished(const SearchResult& result) {
    // The worker posted this call as its last step, so the join waits at most for the thread to
    // return. If StopWorker already joined it, the join is skipped.
    if (m_worker.joinable()) m_worker.join();
    m_finished = true;
    m_start->setText(Tr(u"IDC_FIND_START"));
    for (QWidget* w : std::initializer_list<QWidget*>{m_first, m_all, m_latency}) w->setEnabled(true);
    int controllers = 0;
    for (const FoundDevice& d : m_found) controllers += d.controller ? 1 : 0;
    // A search stopped at its controller is done as well.
    if (!result.cancelled && !result.lineFailed) m_progress->setValue(m_progress->maximum());
    // The most specific text wins: a refused line setting, then the serial port's open error
    // (errno 0 without a link), then the general line error, then cancel, none found, or the count
    // of controllers.
    if (result.lineFailed && m_link && m_link->Refused() != MBUS_LINE_OK)
        m_status->setText(Q(RefusedSettingText(m_settings, m_link->Refused())));
    else if (result.lineFailed && !m_settings.UsesSocket())
        m_status->setText(Q(SerialOpenErrorText(U16(QString::fromStdString(LinkText(m_settings))),
                                                m_link ? m_link->OpenErrno() : 0)));
    else if (result.lineFailed)
        m_status->setText(Tr(u"TEXT_FIND_LINE_ERR"));
    else if (result.cancelled)
        m_status->setText(Tr(u"TEXT_FIND_CANCELLED"));
    else if (controllers == 0)
        m_status->setText(Tr(u"TEXT_FIND_NONE"));
    else
        m_status->setText(Fill(u"TEXT_FIND_DONE", {Number(controllers)}));
    // Released only after the status text, which reads Refused and OpenErrno from the link.
    m_link.reset();
}

void FindControllerDlg::closeEvent(QCloseEvent* event) {
    // Closing the window stops and joins the search first.
    StopWorker();
    QDialog::closeEvent(event);
}

void FindControllerDlg::reject() {
    // Escape and the Close button both come here, so the search is stopped before the dialog ends.
    StopWorker();
    QDialog::reject();
}
