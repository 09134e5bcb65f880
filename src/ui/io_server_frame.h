#pragma once
// The panel of one module in the main window's scroll box: its name, the settings of its ports,
// the state of its session with traffic figures, and the buttons that ask the main window to
// start, stop, edit or close it. It only reads the session; every change goes through the host.
#include <QFrame>
#include <array>

class QGroupBox;
class QLabel;
class QWidget;

namespace murvik {
class TChanel;
class TClient;
}  // namespace murvik

namespace murvik::ui {

class TImageButton;
class TfraIOServer;

// What a frame asks of the main window.
class IIOServerFrameHost {
 public:
  virtual ~IIOServerFrameHost() = default;
  // Handled before the call returns; the frame reads the session's running flag right after.
  virtual void IOServerRun(TfraIOServer* frame, TClient* session) = 0;
  virtual void IOServerStop(TfraIOServer* frame, TClient* session) = 0;
  // The host queues these and handles them after the frame's handler has returned: handling them
  // may destroy the frame.
  virtual void IOServerEdit(TfraIOServer* frame, TClient* session) = 0;
  virtual void IOServerClose(TfraIOServer* frame, TClient* session) = 0;
  // The debug dialog for the session, modal: returns when it closes.
  virtual void IOServerTest(TfraIOServer* frame, TClient* session) = 0;
  // Stack the frames again after this one changed its height.
  virtual void IOServerRelayout(TClient* session) = 0;
};

class TfraIOServer : public QFrame {
  Q_OBJECT
 public:
  static constexpr int kFullHeight = 249;
  static constexpr int kTitleBarHeight = 38;

  TfraIOServer(IIOServerFrameHost& host, TClient* session, QWidget* parent = nullptr);

  TClient* Session() const { return session_; }
  bool Expanded() const { return expanded_; }
  int FullHeight() const { return fullHeight_; }
  int CollapsedHeight() const;

  // The module's name and the settings of its ports; after creation and after every change of them.
  void FillStaticTexts();
  // The session's state, the run/stop button and the traffic figures; the main window's timer.
  void RefreshLiveStatus();

  void BtnRunClick();
  void BtnModClick();
  void BtnTestClick();
  void BtnDelClick();
  void btnExpandClick();
  void imgBtnRunMouseEnter(TImageButton* button);
  void imgBtnRunMouseLeave(TImageButton* button);
  void imgBtnRunMouseDown(TImageButton* button);
  void imgBtnRunMouseUp(TImageButton* button);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct ChannelBox {
    QGroupBox* box = nullptr;
    QLabel* enable = nullptr;   // "未启用"
    QLabel* config = nullptr;   // port and mode, or adapter and addresses
    QLabel* traffic = nullptr;  // bytes each way
  };
  enum { kCom1, kCom2, kCom3, kNet, kBoxes };

  QWidget* BuildTitleBar();
  QWidget* BuildBody();
  TImageButton* AddImageButton(QWidget* bar, const char* name, int tag, const QString& hint);
  // The channel shown in box i, or nullptr.
  TChanel* ChannelOfBox(int i) const;
  void ShowEnabled(ChannelBox& b, bool enabled);
  // Keeps keyboard focus on the pair when the focused one of run/stop is hidden.
  void ShowRunButton(bool run);
  void ShowExpandImage();

  IIOServerFrameHost& host_;
  TClient* const session_;
  bool expanded_ = true;
  int fullHeight_ = kFullHeight;

  QWidget* titleBar_ = nullptr;
  QWidget* body_ = nullptr;
  TImageButton* Image1 = nullptr;
  QLabel* labelMainTitle = nullptr;
  TImageButton* imgBtnRun = nullptr;
  TImageButton* imgBtnStop = nullptr;
  TImageButton* imgBtnEdit = nullptr;
  TImageButton* imgBtnTest = nullptr;
  TImageButton* imgBtnDel = nullptr;
  QLabel* labelConnState = nullptr;
  std::array<ChannelBox, kBoxes> boxes_{};
};

}  // namespace murvik::ui
