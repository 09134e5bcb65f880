/*
 * Builds the debug window around a TDebugTest that does the work. The dialog hands it a Host of
 * callbacks: lines go to the read-only memo, address requests open the shared IP dialog modally,
 * errors go to a message box and state changes update the buttons. The query, scan and test
 * buttons forward to the worker, and every way of closing the dialog goes through done, which
 * closes the worker first.
 */
#include "ui/dialogs/test_dlg.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/message_box.h"
#include "probe/debug_test.h"
#include "ui/dialogs/ip_dlg.h"
#include "widgets/modal.h"
#include "widgets/ui_font.h"

namespace murvik::ui {

namespace {
QPushButton* Button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  // Not auto-default, so a focused button does not become the default and Enter does not press it.
  b->setAutoDefault(false);
  return b;
}
}  // namespace

TfrmTestDlg::TfrmTestDlg(platform::EventLoop& loop, TIpDlg& ipDlg, QWidget* parent) : QDialog(parent), ipDlg_(ipDlg) {
  setObjectName("TfrmTestDlg");
  setWindowTitle("调试");
  setFont(UiFont());
  resize(760, 520);
  auto* outer = new QVBoxLayout(this);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo1");
  memo_->setReadOnly(true);
  memo_->setTabChangesFocus(true);  // Tab goes on to the buttons
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setAccessibleName("调试结果");
  outer->addWidget(memo_, 1);

  auto* row = new QHBoxLayout;
  btnQueryConf_ = Button("模块信息", "btnQueryConf", this);
  btnScanDevice_ = Button("搜索设备", "btnScanDevice", this);
  btnTest_ = Button("启动测试", "btnTest", this);
  auto* btnClear = Button("清除显示", "btnClear", this);
  auto* btnExit = Button("退出", "btnDlgCancel", this);
  row->addStretch();
  for (QPushButton* b : {btnQueryConf_, btnScanDevice_, btnTest_, btnClear, btnExit}) row->addWidget(b);
  outer->addLayout(row);

  TDebugTest::Host host;
  host.writeLine = [this](const std::string& line) { WriteLine(line); };
  // The proposed address seeds the IP dialog; cancel answers nullopt, OK the address entered.
  host.askDeviceAddress = [this](std::uint32_t proposed) -> std::optional<std::uint32_t> {
    ipDlg_.IP = proposed;
    if (ExecModal(ipDlg_) != QDialog::Accepted) return std::nullopt;
    return ipDlg_.IP;
  };
  host.showError = [](const std::string& text) { ShowError(text); };
  host.stateChanged = [this] { ShowState(); };
  // Made after every callback of host is set, so the worker receives a complete host.
  work_ = std::make_unique<TDebugTest>(loop, host);

  connect(btnQueryConf_, &QPushButton::clicked, this, [this] { work_->btnQueryConfClick(); });
  connect(btnScanDevice_, &QPushButton::clicked, this, [this] { work_->btnScanDeviceClick(); });
  connect(btnTest_, &QPushButton::clicked, this, [this] { work_->btnTestClick(); });
  connect(btnClear, &QPushButton::clicked, memo_, &QPlainTextEdit::clear);
  connect(btnExit, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmTestDlg::~TfrmTestDlg() = default;

void TfrmTestDlg::SetSession(TClient* session) { work_->SetSession(session); }

void TfrmTestDlg::WriteLine(const std::string& line) {
  memo_->appendPlainText(QString::fromStdString(line));
  // Scrolls to the end after each line so the newest output stays in view.
  memo_->verticalScrollBar()->setValue(memo_->verticalScrollBar()->maximum());
}

void TfrmTestDlg::ShowState() {
  btnTest_->setText(work_->TestRunning() ? "停止测试" : "启动测试");
  // While a query is pending the test button is disabled; while a test runs the module-information
  // button is.
  btnTest_->setEnabled(!work_->QueryPending());
  btnQueryConf_->setEnabled(!work_->TestRunning());
}

void TfrmTestDlg::showEvent(QShowEvent* event) {
  // The buttons are set before the base show, so they first appear in the worker's current state.
  ShowState();
  QDialog::showEvent(event);
}

void TfrmTestDlg::done(int result) {
  // Esc, the title bar and 退出 all end here, so the worker is closed before the dialog finishes in
  // each case.
  work_->Close();
  QDialog::done(result);
}

}  // namespace murvik::ui
