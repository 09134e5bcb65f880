// The module frames in the scroll box: opened, closed, stacked, refreshed every 200 ms.
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "app/core.h"
#include "tunnel/client.h"
#include "ui/dialogs_set.h"
#include "ui/main_window.h"

namespace murvik::ui {

namespace {
constexpr int kScrollBarReserve = 20;
}

const std::vector<TfraIOServer*>& TfrmMain::Frames() {
  CreatePendingFrames();
  return frames_;
}

TfraIOServer* TfrmMain::FrameOf(TClient* session) {
  CreatePendingFrames();
  for (TfraIOServer* f : frames_)
    if (f->Session() == session) return f;
  return nullptr;
}

TfraIOServer* TfrmMain::CreateFrame(TClient* session) {
  auto* frame = new TfraIOServer(*this, session, frameHolder_);
  // The new frame's controls join the end of the focus chain: the bottom bar's buttons go back
  // behind them, so Tab keeps the order of the screen.
  QWidget* last = nullptr;
  for (QWidget* w = frame->nextInFocusChain(); frame->isAncestorOf(w); w = w->nextInFocusChain())
    if (w->focusPolicy() & Qt::TabFocus) last = w;
  auto* btnNew = findChild<QPushButton*>("BtnNew");
  if (last && btnNew) {
    QWidget::setTabOrder(last, btnNew);
    QWidget::setTabOrder(btnNew, findChild<QPushButton*>("BtnExit"));
  }
  frame->FillStaticTexts();
  frame->show();
  frames_.push_back(frame);
  return frame;
}

void TfrmMain::OpenIOServerFrame(TClient* session) {
  CreateFrame(session);
  LayoutFrames();
  SaveConfiguration();
}

void TfrmMain::CloseIOServerFrame(TClient* session) {
  if (TfraIOServer* frame = FrameOf(session)) {
    frames_.erase(std::find(frames_.begin(), frames_.end(), frame));
    delete frame;
  }
  LayoutFrames();
  SaveConfiguration();
}

void TfrmMain::RefreshIOServerFrame(TClient* session) {
  if (TfraIOServer* frame = FrameOf(session)) frame->FillStaticTexts();
  LayoutFrames();
}

void TfrmMain::DestroyAllFrames() {
  for (TfraIOServer* f : frames_) delete f;
  frames_.clear();
  pendingFrames_.clear();
}

void TfrmMain::ReopenFrames() {
  DestroyAllFrames();
  LayoutFrames();
  TClientMgr& mgr = core_.Sessions();
  // Before the first paint only what can show on the first screen is built; a frame that starts
  // below the window cannot.
  int filled = 0;
  for (const std::string& sn : state_.openList) {
    TClient* session = mgr.FindBySN(sn);
    if (!session) continue;
    if (!painted_ && filled >= height())
      pendingFrames_.push_back(session);
    else
      filled += CreateFrame(session)->height();
  }
  LayoutFrames();
}

void TfrmMain::CreatePendingFrames() {
  if (pendingFrames_.empty()) return;
  const std::vector<TClient*> pending = std::move(pendingFrames_);
  pendingFrames_.clear();
  for (TClient* session : pending) CreateFrame(session);
  LayoutFrames();
}

void TfrmMain::LayoutFrames() {
  if (frames_.empty()) {
    frameHolder_->resize(scrollBox_->viewport()->width(), 0);
    return;
  }
  int total = 0;
  for (TfraIOServer* f : frames_) total += f->height();
  // The viewport already leaves out a scroll bar that shows; one about to show is reserved for.
  QWidget* viewport = scrollBox_->viewport();
  const bool barComing = total >= viewport->height() && !scrollBox_->verticalScrollBar()->isVisible();
  const int width = viewport->width() - (barComing ? kScrollBarReserve : 0);
  // The scroll area moves the holder; the frames stack inside it from the top.
  frameHolder_->resize(width, total);
  int y = 0;
  for (TfraIOServer* f : frames_) {
    f->setGeometry(0, y, width, f->height());
    y += f->height();
  }
}

void TfrmMain::IOServerRun(TfraIOServer*, TClient* session) {
  if (session->IsRunning()) return;
  if (!core_.Sessions().CheckConflicts(session)) return;
  core_.PrepareNames({session});
  session->Start();
}

void TfrmMain::IOServerStop(TfraIOServer*, TClient* session) {
  if (session->IsRunning()) session->Stop();
}

// These may destroy the frame that asks, so they run after its click handler has returned.
void TfrmMain::IOServerEdit(TfraIOServer*, TClient* session) {
  QTimer::singleShot(0, this, [this, session] { EditModule(session, true); });
}

void TfrmMain::IOServerClose(TfraIOServer*, TClient* session) {
  QTimer::singleShot(0, this, [this, session] { CloseIOServerFrame(session); });
}

void TfrmMain::IOServerTest(TfraIOServer*, TClient* session) { Dialogs().RunTest(session); }

void TfrmMain::IOServerRelayout(TClient*) {
  QTimer::singleShot(0, this, [this] { LayoutFrames(); });
}

}  // namespace murvik::ui
