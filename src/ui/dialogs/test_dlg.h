#pragma once
// "调试": the debug dialog over one module's session. The work (test stages, information
// query, device scan) is the core's TDebugTest; this window shows its lines and drives it.
#include <QDialog>
#include <memory>

class QPlainTextEdit;
class QPushButton;

namespace murvik {
class TClient;
class TDebugTest;
namespace platform {
class EventLoop;
}
}  // namespace murvik

namespace murvik::ui {

class TIpDlg;

class TfrmTestDlg : public QDialog {
  Q_OBJECT
 public:
  TfrmTestDlg(platform::EventLoop& loop, TIpDlg& ipDlg, QWidget* parent = nullptr);
  ~TfrmTestDlg() override;

  // Before each show.
  void SetSession(TClient* session);
  TDebugTest& Work() { return *work_; }

  QPlainTextEdit* Memo1() const { return memo_; }

  // Closing (退出, Esc, the title bar) stops a running test; a scan goes on.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void WriteLine(const std::string& line);
  void ShowState();

  TIpDlg& ipDlg_;
  QPlainTextEdit* memo_;
  QPushButton* btnQueryConf_;
  QPushButton* btnScanDevice_;
  QPushButton* btnTest_;
  std::unique_ptr<TDebugTest> work_;
};

}  // namespace murvik::ui
