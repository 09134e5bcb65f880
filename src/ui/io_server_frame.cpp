/*
 * Builds and updates the panel of one module session: a title bar with an expand toggle, the
 * module's name and five image buttons, and a body with three COM boxes, a NET box and a status
 * line. FillStaticTexts copies the configured port settings from the session into the boxes.
 * RefreshLiveStatus updates the state text, chooses between the run and stop buttons and writes
 * the traffic figures. Button clicks are forwarded to the host interface; the frame changes only
 * its own widgets. An event filter on the image buttons switches each one between its normal,
 * hover and pressed pictures, and collapsing hides the body, shrinks the frame to its title bar
 * and asks the host to restack.
 */
#include "ui/io_server_frame.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "config/module_tables.h"
#include "platform/net.h"
#include "tunnel/client.h"
#include "tunnel/client_state_text.h"
#include "tunnel/com_chanel.h"
#include "tunnel/net_chanel.h"
#include "ui/image_button.h"
#include "widgets/ui_font.h"

namespace murvik::ui {

namespace {

// Text colours through the palette: a style sheet per label made each frame slow to build.
const QColor kRed(0xd0, 0x00, 0x00);
const QColor kBlue(0x00, 0x30, 0xc0);

void Colour(QLabel* label, const QColor& colour) {
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, colour);
  label->setPalette(pal);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The title bar's picture, stretched over its whole width.
class TitleBar : public QWidget {
 public:
  // The picture is loaded once per title bar; if the resource is missing, image_ is null and
  // paintEvent falls back to the gradient.
  explicit TitleBar(QWidget* parent) : QWidget(parent), image_(":/TITLE_BAR") {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!image_.isNull()) {
      p.drawImage(rect(), image_);
      return;
    }
    // The gradient runs top to bottom over the bar's current height, so it stretches with the bar
    // just as the picture does.
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0xe4, 0xf1, 0xfc));
    g.setColorAt(1, QColor(0xb6, 0xd6, 0xf2));
    p.fillRect(rect(), g);
  }

 private:
  QImage image_;
};

// The expand image: a triangle pointing down while expanded, right while collapsed.
QImage ExpandImage(bool expanded) {
  // Each call paints a new image on a transparent background, so only the triangle is opaque over
  // the title bar.
  QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  if (expanded) {
    // Expanded: a flat edge from (5,8) to (19,8) with its point at (12,17), pointing down;
    // collapsed: an upright edge at x 8 with its point at (17,12), pointing right.
    path.moveTo(5, 8);
    path.lineTo(19, 8);
    path.lineTo(12, 17);
  } else {
    path.moveTo(8, 5);
    path.lineTo(17, 12);
    path.lineTo(8, 19);
  }
  path.closeSubpath();
  p.fillPath(path, QColor(0x1f, 0x4a, 0x86));
  return image;
}

// Every channel label starts hidden; ShowEnabled later decides which of a box's labels appear.
QLabel* ColouredLabel(const QString& text, const QColor& colour, const QString& name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  Colour(label, colour);
  // The two columns share the width evenly whatever the texts' lengths.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // With the Ignored policy and no minimum width, a long text is clipped instead of widening its
  // box.
  label->setMinimumWidth(0);
  label->hide();
  return label;
}

}  // namespace

// The title bar and body are built first, because FillStaticTexts and RefreshLiveStatus write to
// the labels and buttons made there.
TfraIOServer::TfraIOServer(IIOServerFrameHost& host, TClient* session, QWidget* parent)
    : QFrame(parent), host_(host), session_(session) {
  setFont(UiFont());
  setFrameShape(QFrame::Box);
  setLineWidth(1);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xf4, 0xf9, 0xfe));
  setPalette(pal);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(titleBar_ = BuildTitleBar());
  outer->addWidget(body_ = BuildBody(), 1);
  outer->addStretch(0);  // keeps the title bar at the top while the body is hidden

  // fullHeight_ takes the height the frame actually got, which btnExpandClick restores when the
  // frame is expanded again.
  resize(width(), kFullHeight);
  fullHeight_ = height();
  FillStaticTexts();
  for (TImageButton* b : {imgBtnRun, imgBtnStop, imgBtnEdit, imgBtnTest, imgBtnDel}) b->ShowImage(1);
  // The first refresh sets the state text and the run/stop choice before the frame is first shown.
  RefreshLiveStatus();
}

QWidget* TfraIOServer::BuildTitleBar() {
  auto* bar = new TitleBar(this);
  bar->setObjectName("titleBar");
  bar->setFixedHeight(kTitleBarHeight);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(6, 2, 6, 2);
  row->setSpacing(4);

  // The expand button is created with no hint; ShowExpandImage gives it a tooltip and an
  // accessible name straight after.
  Image1 = new TImageButton(QString(), bar);
  Image1->setObjectName("Image1");
  Image1->setFixedSize(24, 24);
  Image1->setCursor(Qt::PointingHandCursor);
  connect(Image1, &QAbstractButton::clicked, this, &TfraIOServer::btnExpandClick);
  ShowExpandImage();
  row->addWidget(Image1);

  auto* caption = new QLabel("模块:", bar);
  row->addWidget(caption);
  labelMainTitle = new QLabel(bar);
  labelMainTitle->setObjectName("labelMainTitle");
  // With the Ignored policy a long name cannot widen the title bar; FillStaticTexts puts the full
  // text into the tooltip.
  labelMainTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont bold = labelMainTitle->font();
  bold.setBold(true);
  labelMainTitle->setFont(bold);
  row->addWidget(labelMainTitle, 1);

  imgBtnRun = AddImageButton(bar, "imgBtnRun", kBtnRun, "启动模块连接");
  imgBtnStop = AddImageButton(bar, "imgBtnStop", kBtnStop, "断开模块连接");
  imgBtnEdit = AddImageButton(bar, "imgBtnEdit", kBtnSet, "编辑模块");
  imgBtnTest = AddImageButton(bar, "imgBtnTest", kBtnGauge, "调试");
  imgBtnDel = AddImageButton(bar, "imgBtnDel", kBtnClose, "关闭模块");
  // Run and stop share one place: only one of them is ever shown.
  for (TImageButton* b : {imgBtnRun, imgBtnStop, imgBtnEdit, imgBtnTest, imgBtnDel}) row->addWidget(b);
  // Stop starts hidden; ShowRunButton swaps the pair as the session's registration state changes.
  imgBtnStop->hide();
  // Both buttons go to one handler, which acts on the session's running flag, not on which of the
  // two was pressed.
  connect(imgBtnRun, &QAbstractButton::clicked, this, &TfraIOServer::BtnRunClick);
  connect(imgBtnStop, &QAbstractButton::clicked, this, &TfraIOServer::BtnRunClick);
  connect(imgBtnEdit, &QAbstractButton::clicked, this, &TfraIOServer::BtnModClick);
  connect(imgBtnTest, &QAbstractButton::clicked, this, &TfraIOServer::BtnTestClick);
  connect(imgBtnDel, &QAbstractButton::clicked, this, &TfraIOServer::BtnDelClick);
  return bar;
}

TImageButton* TfraIOServer::AddImageButton(QWidget* bar, const char* name, int tag, const QString& hint) {
  auto* b = new TImageButton(hint, bar);
  b->setObjectName(name);
  b->Tag = tag;
  // The frame filters each image button's events, and that filter drives its hover and pressed
  // pictures.
  b->installEventFilter(this);
  return b;
}

QWidget* TfraIOServer::BuildBody() {
  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(6, 4, 6, 4);
  column->setSpacing(4);

  auto* grid = new QGridLayout;
  grid->setSpacing(6);
  // The titles follow the order of kCom1 to kNet, and each box's label names end in its index i.
  const char* titles[kBoxes] = {"COM1", "COM2", "COM3", "NET"};
  for (int i = 0; i < kBoxes; ++i) {
    ChannelBox& b = boxes_[static_cast<std::size_t>(i)];
    b.box = new QGroupBox(titles[i], body);
    b.box->setObjectName(QString("gb") + titles[i]);
    auto* lines = new QVBoxLayout(b.box);
    lines->setContentsMargins(8, 2, 8, 2);
    lines->setSpacing(2);
    const QString n = QString::number(i);
    b.enable = ColouredLabel("未启用", kRed, "labelEnable" + n, b.box);
    b.config = ColouredLabel(i == kNet ? "0.0.0.0--0.0.0.0" : "本地串口COM5，PLC默认,下载模式", kBlue,
                             "labelConfig" + n, b.box);
    b.traffic = ColouredLabel("R:0.00Kb/T:0.00Kb", kBlue, "labelTraffic" + n, b.box);
    for (QLabel* l : {b.enable, b.config, b.traffic}) lines->addWidget(l);
    lines->addStretch(1);
    // Row i / 2 and column i % 2 place COM1 at (0,0), COM2 at (0,1), COM3 at (1,0) and NET at
    // (1,1).
    grid->addWidget(b.box, i / 2, i % 2);
  }
  // NET stays hidden until FillStaticTexts finds a network channel in the session.
  boxes_[kNet].box->hide();
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(0, 1);
  grid->setRowStretch(1, 1);
  column->addLayout(grid, 1);

  auto* status = new QHBoxLayout;
  status->setSpacing(0);
  auto* caption = new QLabel("模块状态：", body);
  status->addWidget(caption);
  labelConnState = new QLabel("未连接", body);
  labelConnState->setObjectName("labelConnState");
  Colour(labelConnState, kRed);
  labelConnState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The buddy ties the caption to the state label, so the two are announced together.
  caption->setBuddy(labelConnState);
  status->addWidget(labelConnState, 1);
  column->addLayout(status);
  return body;
}

// Frame inset plus the fixed 38-pixel title bar plus 2; with a one-pixel inset that is 1 + 38 + 2
// = 41.
int TfraIOServer::CollapsedHeight() const { return contentsRect().top() + titleBar_->height() + 2; }

// Boxes 0 to 2 look their channel up by number. The NET box takes the first network-kind channel
// in the session's list. Without a session every box gets nullptr.
TChanel* TfraIOServer::ChannelOfBox(int i) const {
  if (session_ == nullptr) return nullptr;
  if (i != kNet) return session_->ComChanelByNumber(i);
  for (const auto& c : session_->channels)
    if (c->kind == TChanel::kNetwork) return c.get();
  return nullptr;
}

void TfraIOServer::ShowEnabled(ChannelBox& b, bool enabled) {
  // An enabled channel shows its settings and traffic; a disabled one shows only the not-enabled
  // label.
  b.enable->setVisible(!enabled);
  b.config->setVisible(enabled);
  b.traffic->setVisible(enabled);
}

void TfraIOServer::FillStaticTexts() {
  if (session_ == nullptr) return;
  labelMainTitle->setText(QString("%1 (SN:%2)").arg(Q(session_->NAME), Q(session_->SN)));
  labelMainTitle->setToolTip(labelMainTitle->text());
  // Every frame has the same buttons: a screen reader tells them apart by the frame's name.
  setAccessibleName(labelMainTitle->text());

  ChannelBox& nb = boxes_[kNet];
  // The cast relies on ChannelOfBox(kNet) returning only channels of kind kNetwork.
  if (auto* net = static_cast<TNetChanel*>(ChannelOfBox(kNet))) {
    std::string text = net->NETNAME;
    // A selection past the end of the list counts as none.
    if (const TNetDevice* dev = net->SelectedDevice())
      text += "(" + dev->name + "=>" + platform::Ipv4ToText(dev->IP) + ")";
    else if (net->IPMIN != 0 && net->IPMAX != 0)
      text += "(" + platform::Ipv4ToText(net->IPMIN) + "--" + platform::Ipv4ToText(net->IPMAX) + ")";
    // The text is NETNAME plus either the selected device's name and address, or the address range
    // when both of its ends are nonzero, or else nothing more.
    nb.config->setText(Q(text));
    nb.config->setToolTip(nb.config->text());
    ShowEnabled(nb, net->USE != 0);
    nb.box->show();
  } else {
    // Without a network channel the whole NET box is hidden, while a COM box with no channel stays
    // visible and shows only its not-enabled label.
    nb.box->hide();
  }

  for (int i = kCom1; i <= kCom3; ++i) {
    ChannelBox& b = boxes_[static_cast<std::size_t>(i)];
    auto* com = static_cast<TComChanel*>(ChannelOfBox(i));
    if (com == nullptr) {
      b.config->clear();
      ShowEnabled(b, false);
      continue;
    }
    b.config->setText(
        Q("本地串口" + com->VPORT + "," + PlcTypeName(com->PlcType) + "," + TransModeName(com->TransMode)));
    b.config->setToolTip(b.config->text());
    ShowEnabled(b, com->USE != 0);
  }
}

void TfraIOServer::RefreshLiveStatus() {
  if (session_ == nullptr) return;
  labelConnState->setText(Q(ClientStateText(*session_, labelConnState->text().toStdString())));
  const int reg = session_->RegState();
  // A registration state of 0 shows the run button; any other value shows stop.
  ShowRunButton(reg == 0);
  // Traffic labels are rewritten only when the registration state is above 2; below that they keep
  // their last text.
  if (reg <= 2) return;
  for (int i = 0; i < kBoxes; ++i) {
    const TChanel* c = ChannelOfBox(i);
    if (c == nullptr || c->USE == 0) continue;
    boxes_[static_cast<std::size_t>(i)].traffic->setText(
        QString::asprintf("R:%.2fKB/T:%.2fKB", c->bytesFromModule.load() / 1024.0, c->bytesToModule.load() / 1024.0));
  }
}

void TfraIOServer::ShowRunButton(bool run) {
  TImageButton* shown = run ? imgBtnRun : imgBtnStop;
  TImageButton* hidden = run ? imgBtnStop : imgBtnRun;
  // The swap happens only when the visible pair is wrong, so a timer tick with no change costs no
  // show or hide.
  if (!hidden->isHidden() || shown->isHidden()) {
    // Focus is read before the hide, because hiding the focused button moves focus elsewhere.
    const bool hadFocus = hidden->hasFocus();
    shown->show();
    hidden->hide();
    if (hadFocus) shown->setFocus();
  }
}

void TfraIOServer::BtnRunClick() {
  if (session_ == nullptr) return;
  if (session_->IsRunning())
    host_.IOServerStop(this, session_);
  else
    host_.IOServerRun(this, session_);
  // The flag is read after the host returns, so a start that failed leaves the run button showing.
  ShowRunButton(!session_->IsRunning());
}

void TfraIOServer::BtnModClick() { host_.IOServerEdit(this, session_); }

void TfraIOServer::BtnTestClick() {
  // The guarded pointer clears if the frame is destroyed while the modal dialog is open; the
  // picture reset is then skipped.
  QPointer<TfraIOServer> self(this);
  host_.IOServerTest(this, session_);
  // The release and leave events may have gone to the dialog, so the test button is put back to
  // its normal picture by hand.
  if (self) imgBtnTest->ShowImage(1);
}

void TfraIOServer::BtnDelClick() { host_.IOServerClose(this, session_); }

void TfraIOServer::btnExpandClick() {
  expanded_ = !expanded_;
  // Collapsed, the body is hidden rather than squeezed into the title bar's margin.
  body_->setVisible(expanded_);
  // Expanding restores the height recorded at construction; collapsing uses CollapsedHeight.
  resize(width(), expanded_ ? fullHeight_ : CollapsedHeight());
  ShowExpandImage();
  // The host has to restack because this frame's height has just changed.
  host_.IOServerRelayout(session_);
}

void TfraIOServer::ShowExpandImage() {
  // Each toggle paints a new triangle, and the tooltip and accessible name follow the new state.
  Image1->SetImage(ExpandImage(expanded_));
  const QString hint = expanded_ ? "收起" : "展开";
  Image1->setToolTip(hint);
  Image1->setAccessibleName(hint);
}

void TfraIOServer::imgBtnRunMouseEnter(TImageButton* button) { button->ShowImage(3); }
void TfraIOServer::imgBtnRunMouseLeave(TImageButton* button) { button->ShowImage(1); }
void TfraIOServer::imgBtnRunMouseDown(TImageButton* button) { button->ShowImage(2); }
// After a release the pointer is still over the button, so it goes back to the hover picture, not
// the normal one.
void TfraIOServer::imgBtnRunMouseUp(TImageButton* button) { button->ShowImage(3); }

bool TfraIOServer::eventFilter(QObject* watched, QEvent* event) {
  auto* button = qobject_cast<TImageButton*>(watched);
  // Disabled buttons and any other watched object keep whatever picture they have; their events
  // pass straight on.
  if (button == nullptr || !button->isEnabled()) return QFrame::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Enter: imgBtnRunMouseEnter(button); break;
    case QEvent::Leave: imgBtnRunMouseLeave(button); break;
    case QEvent::MouseButtonPress: imgBtnRunMouseDown(button); break;
    case QEvent::MouseButtonRelease: imgBtnRunMouseUp(button); break;
    // A hidden button is under no pointer; shown again it starts from its normal picture.
    case QEvent::Hide: button->ShowImage(1); break;
    default: break;
  }
  // The event is never consumed, so the button still gets its own clicks and hover handling.
  return QFrame::eventFilter(watched, event);
}

}  // namespace murvik::ui
